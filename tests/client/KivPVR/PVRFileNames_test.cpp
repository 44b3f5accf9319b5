// Recording file names, the channel MIME vocabulary, date wildcards and the
// tests made on recording files (a real database, no bus).

#include "kiv/pvr/Config.h"
#include "kiv/pvr/DVR.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/platform/Text.h"
#include "kiv/vek/VekException.h"

#include "LogCapture.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

/// 13 December 2009 20:00:00 in UTC.
constexpr int64_t kDecember13 = 1260734400;

// Opens a database for each test and points the two recording folders at directories under root;
// the DVR functions are called without a folder and find it through the settings. When an ASSERT
// in SetUp fails, gtest skips the test body but still runs TearDown, so Close is then called after
// a failed Initialize as well.
class PVRFileNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::wstring folder;
        PVRVek::GetAppDataPath(folder);
        ASSERT_TRUE(db.Initialize(folder));
        video = root.path() + "/video";
        audio = root.path() + "/audio";
        ::mkdir(video.c_str(), 0700);
        ::mkdir(audio.c_str(), 0700);
        Config::SetString(L"Video Recording Directory", utf8ToWide(video));
        Config::SetString(L"Audio Recording Directory", utf8ToWide(audio));
    }
    void TearDown() override { db.Close(); }

    std::wstring inVideo(const std::string& name) { return utf8ToWide(video + "/" + name); }

    TempRoot root;
    // File names carry the local time. With the zone fixed to UTC, kDecember13 reads 20-00-00 on
    // every machine.
    ScopedTimeZone utc{"UTC"};
    SQLite db;
    std::string video, audio;
};

} // namespace

TEST_F(PVRFileNames, MimeTypeVocabulary)
{
    struct Row {
        const wchar_t* mime;
        const wchar_t* extension; // null: refused
        const wchar_t* recording; // null: refused
        bool web;
    };
    // The lookups are independent of each other: audio/x-webreal has an extension but no recording
    // type, audio/x-videomail has a recording type but no extension. VIDEO/X-TV is refused by both
    // although video/x-tv is known, so the match is case-sensitive.
    const Row rows[] = {
        {L"video/x-tv", L"asf", L"video/x-ms-dvr", false},
        {L"video/x-tv-atsc", L"asf", L"video/x-ms-dvr", false},
        {L"video/x-tv-dvbt", L"asf", L"video/x-ms-dvr", false},
        {L"video/x-inputdevice", L"asf", L"video/x-ms-asf", false},
        {L"video/x-webwin", L"asf", L"video/x-ms-asf", true},
        {L"video/x-webreal", L"asf", L"video/vnd.rn-realvideo", true},
        {L"audio/x-webreal", L"asf", nullptr, true},
        {L"audio/x-real", L"asf", L"audio/x-pn-realaudio", true},
        {L"audio/x-win", L"wma", L"audio/x-ms-asx", true},
        {L"audio/x-webwin", L"wma", nullptr, true},
        {L"audio/x-ms-asf", L"wma", nullptr, true},
        {L"video/x-videomail", L"wmv", L"video/x-ms-wmv", false},
        {L"audio/x-videomail", nullptr, L"video/x-ms-wma", false},
        {L"VIDEO/X-TV", nullptr, nullptr, false},
        {L"text/plain", nullptr, nullptr, false},
    };
    LogCapture log;
    for (const Row& row : rows) {
        SCOPED_TRACE(wideToUtf8(row.mime));
        EXPECT_EQ(DVR::IsWebMimetype(row.mime), row.web);
        if (row.extension) {
            EXPECT_EQ(DVR::GetFileExtention(row.mime), row.extension);
        } else {
            // EXPECT_THROW would check only the exception's type; the catch also pins its text.
            // ADD_FAILURE does not end the test, so the remaining rows still run.
            try {
                DVR::GetFileExtention(row.mime);
                ADD_FAILURE() << "no exception";
            } catch (const VekException& e) {
                EXPECT_EQ(std::wstring(e.getMessage()), L"DVR::GetFileExtention; Don't know the file extension");
            }
        }
        if (row.recording)
            EXPECT_EQ(DVR::GetRecordingMimetype(row.mime), row.recording);
        else
            EXPECT_THROW(DVR::GetRecordingMimetype(row.mime), VekException);
    }
    // Three rows have a null extension: audio/x-videomail, VIDEO/X-TV and text/plain. The five
    // refusals by GetRecordingMimetype must not add to this message.
    EXPECT_EQ(log.count("Don't know the file extension for "), 3);
    EXPECT_EQ(DVR::GetRecordingDirectory(L"video/x-webwin"), utf8ToWide(video));
    EXPECT_EQ(DVR::GetRecordingDirectory(L"audio/x-win"), utf8ToWide(audio));
}

TEST_F(PVRFileNames, BuiltNamesAreCleanedJoinedWithSlashAndFitOneDirectoryEntry)
{
    // The parts are programme, channel, date, then Kiv; the colon is dropped, not replaced. Number
    // 0 leaves no mark in the name, while 1 adds " 1" before the extension.
    EXPECT_EQ(DVR::BuildRecordingFileName(L"video/x-tv", L"BBC One", L"News: Late", kDecember13, 0),
              inVideo("News Late_BBC One_12-13-2009 20-00-00 Kiv.asf"));
    EXPECT_EQ(DVR::BuildRecordingFileName(L"video/x-tv", L"BBC One", L"News: Late", kDecember13, 1),
              inVideo("News Late_BBC One_12-13-2009 20-00-00 Kiv 1.asf"));
    // Without a channel the programme is followed by a space, not by an underscore. The slash must
    // go, or the name would point into a subfolder.
    EXPECT_EQ(DVR::BuildRecordingFileName(L"video/x-tv", L"", L"A/B?", kDecember13, 0),
              inVideo("AB 12-13-2009 20-00-00 Kiv.asf"));
    EXPECT_EQ(DVR::BuildRecordingFileName(L"audio/x-win", L"a|b\\c", L"\"<x>*", kDecember13, 0),
              utf8ToWide(audio + "/x_abc_12-13-2009 20-00-00 Kiv.wma"));
    EXPECT_THROW(DVR::BuildRecordingFileName(L"audio/x-videomail", L"", L"x", kDecember13, 0), VekException);

    // Long names: the programme gives way first, then the channel; the date stays.
    const std::wstring longProgram(300, L'é'); // two bytes each
    // The limit counts bytes, not characters: the 300 characters above make 600 bytes in UTF-8,
    // well over NAME_MAX, which is 255 on Linux.
    const std::wstring longChannel(200, L'c');
    for (const auto& [channel, program] : {std::pair{std::wstring(L"BBC"), longProgram},
                                           std::pair{longChannel, longProgram}, std::pair{std::wstring(), longProgram},
                                           std::pair{std::wstring(300, L'c'), std::wstring(L"News")}}) {
        SCOPED_TRACE(channel.size());
        const std::wstring path = DVR::BuildRecordingFileName(L"video/x-tv", channel, program, kDecember13, 9);
        const std::string name = wideToUtf8(path.substr(path.rfind(L'/') + 1));
        EXPECT_LE(name.size(), static_cast<size_t>(NAME_MAX));
        const std::string tail = "12-13-2009 20-00-00 Kiv 9.asf";
        // Must hold before the substr below: with a shorter name the unsigned subtraction would
        // wrap and substr would throw.
        ASSERT_GT(name.size(), tail.size());
        EXPECT_EQ(name.substr(name.size() - tail.size()), tail);
        std::wstring parsedChannel, parsedProgram, start, extension;
        // The parser refuses numbered names, so the last six characters, " 9.asf", are replaced by
        // ".asf". Success shows that shortening has left the structure of the name intact.
        EXPECT_TRUE(DVR::ParseRecordingFileName(path.substr(0, path.size() - 6) + L".asf", parsedChannel,
                                                parsedProgram, start, extension))
            << name;
        if (channel == L"BBC") {
            EXPECT_NE(name.find("_BBC_"), std::string::npos) << "the short channel is kept";
        }
    }
}

TEST_F(PVRFileNames, UniqueNamesSkipOtherRowsAndGiveUpAfterTen)
{
    // No file is created here: a stored row alone makes a name taken. The ASSERT leaves only the
    // lambda, so after a failed Insert the test goes on.
    auto take = [](const std::wstring& path) {
        Schedule s = sampleSchedule(path);
        ASSERT_TRUE(s.Insert());
    };
    for (int n = 0; n < 3; ++n)
        take(DVR::BuildRecordingFileName(L"video/x-tv", L"BBC", L"News", kDecember13, n));
    // Numbers 0 to 2 are taken, so 3 is the first free one. The last argument is the schedule's
    // own identifier; 0 stands for one that is not stored yet.
    EXPECT_EQ(DVR::ConstructUniqueFileName(L"video/x-tv", L"BBC", L"News", kDecember13, 0),
              inVideo("News_BBC_12-13-2009 20-00-00 Kiv 3.asf"));
    // A stored schedule keeps its own name.
    const int own = GetIdFromPath(inVideo("News_BBC_12-13-2009 20-00-00 Kiv.asf"));
    // Row own holds the name without a number. It does not count against itself, so that name is
    // still free for it.
    EXPECT_EQ(DVR::ConstructUniqueFileName(L"video/x-tv", L"BBC", L"News", kDecember13, own),
              inVideo("News_BBC_12-13-2009 20-00-00 Kiv.asf"));
    // With 3 to 9 added, all ten names from 0 to 9 are taken. The result is then an empty string,
    // not an exception, and the log line shows the name with number 10.
    for (int n = 3; n < 10; ++n)
        take(DVR::BuildRecordingFileName(L"video/x-tv", L"BBC", L"News", kDecember13, n));
    LogCapture log;
    EXPECT_EQ(DVR::ConstructUniqueFileName(L"video/x-tv", L"BBC", L"News", kDecember13, 0), L"");
    EXPECT_EQ(log.count("more than 10 schedules with the same filename: " + video +
                        "/News_BBC_12-13-2009 20-00-00 Kiv 10.asf (News-BBC-video/x-tv-0)"),
              1);
}

TEST_F(PVRFileNames, ParsedBackIntoChannelProgrammeAndStart)
{
    struct Row {
        const char* name;
        bool ok;
        const wchar_t* channel;
        const wchar_t* program;
    };
    // The last underscore before the date parts programme and channel: My_Show_BBC gives My_Show
    // and BBC, and News_BBC_One gives News_BBC and One, so a channel with an underscore does not
    // come back whole. Names with a number after Kiv, or without Kiv, are refused.
    const Row rows[] = {
        {"News_BBC One_12-13-2009 20-00-00 Kiv.asf", true, L"BBC One", L"News"},
        {"News 12-13-2009 20-00-00 Kiv.asf", true, L"", L"News"},
        {"News 12-13-2009 20-00-00 Kiv 1.asf", false, L"", L""},
        {"My_Show 12-13-2009 20-00-00 Kiv.asf", true, L"", L"My"},
        {"My_Show_BBC_12-13-2009 20-00-00 Kiv.asf", true, L"BBC", L"My_Show"},
        {"News_BBC_One_12-13-2009 20-00-00 Kiv.asf", true, L"One", L"News_BBC"},
        {"News 12-13-2009 20-00-00.asf", false, L"", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::wstring channel, program, start, extension;
        EXPECT_EQ(DVR::ParseRecordingFileName(inVideo(row.name), channel, program, start, extension), row.ok);
        EXPECT_EQ(extension, L"asf");
        if (row.ok) {
            EXPECT_EQ(channel, row.channel);
            EXPECT_EQ(program, row.program);
            EXPECT_EQ(start, L"12/13/2009 20:00:00");
        }
    }
    // A built name parses back to what it was built from.
    std::wstring channel, program, start, extension;
    ASSERT_TRUE(DVR::ParseRecordingFileName(
        DVR::BuildRecordingFileName(L"video/x-tv", L"ZDF", L"Tatort", kDecember13, 0), channel, program, start,
        extension));
    // The parsed start is text in local time; GetTime turns it back into the same second because
    // both directions use the fixture's zone.
    EXPECT_EQ(GetTime(start), kDecember13);
    EXPECT_EQ(channel + L"|" + program, L"ZDF|Tatort");
}

TEST_F(PVRFileNames, DateWildcardsAndAcceptedAddresses)
{
    const std::wstring when = L"20100305120000";
    struct Row {
        const wchar_t* in;
        const wchar_t* out;
    };
    // Placeholders match in either case, and mm is the month, not the minutes: 5 March 2010 gives
    // 03-05/10. A placeholder at the very front and one without its closing brace stay as written.
    const Row rows[] = {
        {L"http://h/show_{YYYYMMDD}.wmv", L"http://h/show_20100305.wmv"},
        {L"http://h/{mm}-{dd}/{yy}", L"http://h/03-05/10"},
        {L"{yyyy}http://h/", L"{yyyy}http://h/"},
        {L"http://h/{yyyy}/{mm", L"http://h/2010/{mm"},
        {L"http://h/plain", L"http://h/plain"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DVR::ReplaceWildcardInUrl(row.in, when), row.out) << wideToUtf8(row.in);

    for (const wchar_t* good : {L"http://h/x", L"HTTPS://h/x", L"mms://h/x", L"rtsp://127.0.0.1/x"})
        EXPECT_TRUE(DVR::IsAcceptedAddress(good)) << wideToUtf8(good);
    for (const wchar_t* bad : {L"file:///etc/passwd", L"/etc/passwd", L"ftp://h/x", L"http://", L""})
        EXPECT_FALSE(DVR::IsAcceptedAddress(bad)) << wideToUtf8(bad);
}

TEST_F(PVRFileNames, StreamNumbersAreNeverZeroNorSharedAcrossThreads)
{
    // Each thread fills its own list, so the lists need no lock; they are read only after the
    // joins.
    std::vector<int> numbers[4];
    std::vector<std::thread> threads;
    for (auto& list : numbers)
        threads.emplace_back([&list] {
            for (int i = 0; i < 2000; ++i)
                list.push_back(DVR::NextStreamNumber());
        });
    for (auto& t : threads)
        t.join();
    std::set<int> all;
    for (const auto& list : numbers)
        all.insert(list.begin(), list.end());
    // Four threads with 2000 numbers each give 8000. A set drops duplicates, so a smaller size
    // means a number was handed out twice, in one thread or across two.
    EXPECT_EQ(all.size(), 8000u);
    EXPECT_EQ(all.count(0), 0u);
}

TEST_F(PVRFileNames, RecordingFileTests)
{
    struct Row {
        const char* name;
        bool recording;
        const wchar_t* videoMime;
        const wchar_t* audioMime;
    };
    // Extensions match in either case. The flag changes the type for x.RM only; x.asx gets a type
    // without being a recording, and x.txt gets an empty string.
    const Row rows[] = {
        {"x.RM", true, L"video/x-webreal", L"audio/x-real"},
        {"x.asf", true, L"video/x-webwin", L"video/x-webwin"},
        {"x.dvr-ms", true, L"video/x-tv", L"video/x-tv"},
        {"x.wma", true, L"audio/x-win", L"audio/x-win"},
        {"x.asx", false, L"audio/x-win", L"audio/x-win"},
        {"x.MP4", true, L"video/x-webwin", L"video/x-webwin"},
        {"x.txt", false, L"", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DVR::IsRecordingExtension(utf8ToWide(row.name)), row.recording);
        EXPECT_EQ(GetKivMimetype(utf8ToWide(row.name), true), row.videoMime);
        EXPECT_EQ(GetKivMimetype(utf8ToWide(row.name), false), row.audioMime);
    }
    AddPendingRecordingFile(L"/a.asf");
    EXPECT_TRUE(IsRecordingFilePending(L"/a.asf"));
    EXPECT_FALSE(IsRecordingFilePending(L"/A.asf"));
    RemovePendingRecordingFile(L"/a.asf");
    EXPECT_FALSE(IsRecordingFilePending(L"/a.asf"));
}

TEST_F(PVRFileNames, OnlyRecordingFilesInsideTheFoldersAreDeleted)
{
    const std::string outside = root.path() + "/outside";
    ::mkdir(outside.c_str(), 0700);
    ::mkdir((video + "/sub").c_str(), 0700);
    for (const std::string& file : {video + "/a.asf", video + "/sub/b.wmv", video + "/notes.txt", outside + "/c.asf"})
        std::ofstream(file) << "x";
    // Both links lie inside the video folder by name but lead outside it.
    ASSERT_EQ(::symlink((outside + "/c.asf").c_str(), (video + "/link.asf").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (video + "/out").c_str()), 0);

    struct Row {
        std::string path;
        bool deleted;
    };
    // The two paths through out and .. begin with the video folder as text, so a comparison of
    // prefixes alone would accept them. The file must be a recording too: notes.txt is refused
    // although it lies in the folder.
    const Row rows[] = {
        {video + "/a.asf", true},
        {video + "/sub/b.wmv", true},
        {video + "/gone.asf", true}, // no such file: nothing to do
        {video + "/notes.txt", false},
        {video + "/link.asf", false},
        {video + "/out/c.asf", false},
        {video + "/../outside/c.asf", false},
        {outside + "/c.asf", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DVR::DeleteRecordingFile(utf8ToWide(row.path)), row.deleted) << row.path;
    struct stat info {};
    // The return value alone would not show what happened on disk. lstat looks at the link itself,
    // where stat would follow it to c.asf.
    EXPECT_NE(::stat((video + "/a.asf").c_str(), &info), 0);
    EXPECT_EQ(::stat((outside + "/c.asf").c_str(), &info), 0);
    EXPECT_EQ(::lstat((video + "/link.asf").c_str(), &info), 0);
    EXPECT_EQ(::stat((video + "/notes.txt").c_str(), &info), 0);

    // Header writes take the same check: a link or a file elsewhere is left alone.
    for (const std::string& path : {video + "/link.asf", outside + "/c.asf"}) {
        Schedule s = sampleSchedule(utf8ToWide(path));
        EXPECT_FALSE(s.SetFileMetadata()) << path;
    }
    // A write through the link would show up here, because link.asf and c.asf lead to the same
    // bytes.
    EXPECT_EQ(readFileBytes(outside + "/c.asf"), "x");
}
