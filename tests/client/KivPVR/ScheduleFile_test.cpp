// Programme data in real ASF recordings made by ffmpeg: written by the
// record, read back by ffprobe and by the record rebuilt from the file.

#include "kiv/pvr/Config.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"

#include "kiv/platform/Text.h"

#include "CiSkip.h"
#include "LogCapture.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

// Returns what the command prints on its standard output. If the command cannot be started the
// result is empty, and the exit status is not passed on, so callers judge by the text alone.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Fixture that makes a new five-second ASF recording for each test, so a test may overwrite its
// header or cut it without affecting the others.
class PVRScheduleFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"ffmpeg", "ffprobe"}) {
            // The shell's own lookup finds the tool without running it. GoogleTest still calls
            // TearDown after this early return, so db.Close() also runs on a database that was
            // never opened.
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                KIV_SKIP_OR_FAIL(std::string(tool) + " is not installed");
                return;
            }
        }
        // Header writes act only on files of the recording folders.
        std::wstring folder;
        PVRVek::GetAppDataPath(folder);
        // The database must be open before the setting is stored, since Config keeps its values
        // there. The setting makes the test's root a recording folder, so that x.asf directly in
        // it may be written.
        ASSERT_TRUE(db.Initialize(folder));
        Config::SetString(L"Video Recording Directory", kiv::platform::utf8ToWide(root.path()));
        asf = root.path() + "/x.asf";
        // Picture and sound come from ffmpeg's generators, so no sample file is needed. -nostdin
        // keeps ffmpeg from waiting on the terminal.
        const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=d=5 -f lavfi -i sine=d=5 "
                                    "-c:v wmv2 -c:a wmav2 '" + asf + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The texts mix accents, Cyrillic, Greek, Japanese, an emoji outside the basic plane, quotes
    // and angle brackets, so a wrong conversion or missing escape shows in at least one field.
    Schedule recordFor(const std::string& path)
    {
        Schedule s;
        s.FilePath = utf8ToWide(path);
        s.Name = L"Tagesschau – 東京 🎬";
        s.Subtitle = L"Ünïcödé Abend";
        s.Category = L"Новости";
        s.Description = L"Ελληνικά \"quoted\" & <tags>";
        s.ChannelName = L"Das Erste HD";
        s.Channel = L"7.1";
        return s;
    }

    void TearDown() override { db.Close(); }

    TempRoot root;
    SQLite db;
    std::string asf;
};

} // namespace

TEST_F(PVRScheduleFile, MetadataIsWrittenAndReadBack)
{
    Schedule s = recordFor(asf);
    ASSERT_TRUE(s.SetFileMetadata());

    // ffprobe serves as an independent reader, so an error made alike in writing and reading would
    // still be noticed. Its JSON escapes quotes, which is why the expected description has
    // backslashes.
    const std::string tags = run("ffprobe -v error -show_entries format_tags -of json '" + asf + "'");
    // ffprobe shows WM/Genre, WM/MediaStationName and WM/MediaStationCallSign
    // under its common names.
    const std::pair<const char*, std::wstring> expected[] = {
        {"title", s.Name},
        {"WM/SubTitle", s.Subtitle},
        {"genre", s.Category},
        {"WM/SubTitleDescription", L"Ελληνικά \\\"quoted\\\" & <tags>"},
        {"service_name", s.ChannelName},
        {"service_provider", s.ChannelName},
        {"WM/MediaOriginalChannel", s.Channel},
    };
    for (const auto& [key, value] : expected) {
        // The closing quote is part of the search text, so a value with anything left over at its
        // end does not match.
        const std::string line = "\"" + std::string(key) + "\": \"" + wideToUtf8(value) + "\"";
        EXPECT_NE(tags.find(line), std::string::npos) << line << "\n" << tags;
    }

    Schedule found;
    // Filled beforehand to show that the channel stored in the file, 7.1, replaces it.
    found.Channel = L"unchanged when the file has none";
    ASSERT_TRUE(found.PopulateFromFile(utf8ToWide(asf), L"given channel", L"given name", 1000, L"video/x-tv"));
    // The encoders work in whole frames, so the length may differ a little from 5 s. The end time,
    // however, must be exactly the start of 1000 plus whatever duration was found.
    EXPECT_NEAR(found.Duration, 5, 1);
    EXPECT_EQ(found.EndTime, 1000 + found.Duration);
    EXPECT_EQ(found.Subtitle, s.Subtitle);
    EXPECT_EQ(found.Category, s.Category);
    EXPECT_EQ(found.Description, s.Description);
    EXPECT_EQ(found.Channel, s.Channel);
    EXPECT_EQ(found.ChannelName, s.ChannelName); // the file's station name wins
    // Here the caller's name wins over the title in the file, the opposite of the station name
    // above.
    EXPECT_EQ(found.Name, L"given name");
    EXPECT_EQ(found.Status, L"DVRSTATE_COMPLETE");
    EXPECT_EQ(found.Type, L"Recovered");
    // The quality follows from the mimetype passed in: video/x-tv gives "3", and audio/x-win
    // further down gives "high".
    EXPECT_EQ(found.Quality, L"3");
    EXPECT_EQ(found.Tuner, L"any");
    EXPECT_EQ(found.KeepUntil, 1);

    // Written twice: each attribute still has one value, the new one.
    s.Subtitle = L"";
    s.Category = L"Sport";
    ASSERT_TRUE(s.SetFileMetadata());
    Schedule again;
    ASSERT_TRUE(again.PopulateFromFile(utf8ToWide(asf), L"c", L"n", 0, L"audio/x-win"));
    EXPECT_EQ(again.Subtitle, L"");
    EXPECT_EQ(again.Category, L"Sport");
    EXPECT_EQ(again.Quality, L"high");
    const std::string twice = run("ffprobe -v error -show_entries format_tags -of json '" + asf + "'");
    // Searches all tags for the first category, so an old value left beside the new one would be
    // found as well.
    EXPECT_EQ(twice.find("Новости"), std::string::npos) << twice;
}

TEST_F(PVRScheduleFile, LongTextsAreReadBackCutAt4096Characters)
{
    Schedule s = recordFor(asf);
    s.Description.clear();
    // The alphabet repeats every 26 letters, so a text that was shifted or cut in the wrong place
    // differs from the expected beginning.
    for (int i = 0; i < 10000; ++i)
        s.Description += static_cast<wchar_t>(L'a' + i % 26);
    // This character takes three bytes in UTF-8 and two in UTF-16. Getting 4096 of them back shows
    // that the limit counts characters and not bytes.
    s.Subtitle = std::wstring(5000, L'東');
    // A character outside the basic plane takes two UTF-16 units: the cut
    // at 4096 units falls inside the last pair.
    s.Category = std::wstring(4095, L'x') + L"🎬🎬";
    ASSERT_TRUE(s.SetFileMetadata());
    Schedule found;
    ASSERT_TRUE(found.PopulateFromFile(utf8ToWide(asf), L"", L"", 0, L""));
    EXPECT_EQ(found.Description, s.Description.substr(0, 4096));
    EXPECT_EQ(found.Subtitle, s.Subtitle.substr(0, 4096));
    // Unit 4096 would be the first half of the emoji's pair. Half a pair is no character, so it is
    // dropped and 4095 letters remain.
    EXPECT_EQ(found.Category, std::wstring(4095, L'x'));
}

TEST_F(PVRScheduleFile, FilesThatAreNoRecordingAreLeftAlone)
{
    const std::string text = root.path() + "/notes.asf";
    std::ofstream(text, std::ios::binary) << "this is no ASF file";
    std::string whole;
    {
        std::ifstream in(asf, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string truncated = root.path() + "/cut.asf";
    // The first 100 bytes begin like a real recording but end inside the header, so a check of the
    // first bytes alone would accept this file. The temporary stream is closed at the end of the
    // statement, which puts the bytes on disk.
    std::ofstream(truncated, std::ios::binary) << whole.substr(0, 100);
    const std::string missing = root.path() + "/missing.asf";

    for (const std::string& path : {text, truncated, missing}) {
        const std::string before = readFileBytes(path);
        LogCapture log;
        Schedule s = recordFor(path);
        EXPECT_FALSE(s.SetFileMetadata()) << path;
        EXPECT_EQ(readFileBytes(path), before) << path;

        Schedule found;
        EXPECT_FALSE(found.PopulateFromFile(utf8ToWide(path), L"chan", L"prog", 77, L"video/x-tv")) << path;
        // Both messages are counted in one copy of the text, as reading it ends the capture. The
        // write and the read must each log once.
        const std::string logged = log.text();
        EXPECT_EQ(occurrences(logged, "Schedule::SetFileMetadata couldn't open file " + path), 1);
        EXPECT_EQ(occurrences(logged, "Schedule::PopulateFromFile couldn't open file " + path), 1);
        // Even when the file cannot be read, the record carries what the caller gave and the
        // status of a complete recording.
        EXPECT_EQ(found.Name, L"prog");
        EXPECT_EQ(found.ChannelName, L"chan");
        EXPECT_EQ(found.StartTime, 77);
        EXPECT_EQ(found.Status, L"DVRSTATE_COMPLETE");
    }
}

namespace {

/// file with the File Properties object's play duration set so that it
/// plays length100ns (its preroll kept), as a header written by a
/// different muxer would say.
void setPlayDuration(const std::string& file, uint64_t length100ns)
{
    std::string bytes = readFileBytes(file);
    // The length is given because the identifier contains a zero byte, at which a plain C string
    // would end.
    const std::string guid("\xA1\xDC\xAB\x8C\x47\xA9\xCF\x11\x8E\xE4\x00\xC0\x0C\x20\x53\x65", 16);
    const size_t at = bytes.find(guid);
    ASSERT_NE(at, std::string::npos);
    // GUID, size (8), file id (16), file size, creation date, packets (8 each).
    const size_t play = at + 16 + 8 + 16 + 24;
    // The play duration and the send duration, 8 bytes each, come before the preroll.
    const size_t preroll = play + 16;
    uint64_t prerollMs = 0;
    // ASF stores numbers with the lowest byte first, so the loop starts at the highest byte and
    // shifts.
    for (int i = 7; i >= 0; --i)
        prerollMs = (prerollMs << 8) | static_cast<unsigned char>(bytes[preroll + static_cast<size_t>(i)]);
    // The play duration includes the preroll, which is in milliseconds, while the duration counts
    // units of 100 ns. With a preroll of 3000 ms, 30000000 units are added; a length of 0
    // therefore stores the preroll alone.
    const uint64_t value = length100ns + prerollMs * 10000;
    for (int i = 0; i < 8; ++i)
        bytes[play + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

} // namespace

TEST_F(PVRScheduleFile, DurationIsTheHeadersInWholeSecondsOrUnknown)
{
    setPlayDuration(asf, 36000000000ULL + 9990000); // 3600.999 s: whole seconds, not rounded
    Schedule hour;
    ASSERT_TRUE(hour.PopulateFromFile(utf8ToWide(asf), L"", L"", 100, L""));
    EXPECT_EQ(hour.Duration, 3600);
    // The start of 100 plus 3600 whole seconds; the 0.999 s are dropped here too.
    EXPECT_EQ(hour.EndTime, 3700);

    // A header that says 0: the length is measured from the packets.
    setPlayDuration(asf, 0);
    Schedule measured;
    ASSERT_TRUE(measured.PopulateFromFile(utf8ToWide(asf), L"", L"", 100, L""));
    EXPECT_NEAR(measured.Duration, 5, 1);

    // Written to a pipe, the header cannot be finished: the length comes
    // from the packets; with the packets cut off, there is none at all.
    const std::string piped = root.path() + "/piped.asf";
    // The format has to be named because "-" has no file extension to tell it from.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=d=3 -c:v wmv2 -f asf - > '" +
                                piped + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    Schedule streamed;
    ASSERT_TRUE(streamed.PopulateFromFile(utf8ToWide(piped), L"", L"", 100, L""));
    EXPECT_NEAR(streamed.Duration, 3, 1);

    std::string bytes = readFileBytes(piped);
    uint64_t headerSize = 0;
    // The header object begins with a 16-byte identifier, followed by its total size in 8 bytes,
    // lowest byte first.
    for (int i = 7; i >= 0; --i)
        headerSize = (headerSize << 8) | static_cast<unsigned char>(bytes[16 + static_cast<size_t>(i)]);
    ASSERT_LT(headerSize + 50, bytes.size());
    // Keeps the header and the 50 bytes that open the data object, but no packet. The check above
    // makes sure that something is really cut off.
    std::ofstream(piped, std::ios::binary | std::ios::trunc) << bytes.substr(0, headerSize + 50);
    Schedule unknown;
    ASSERT_TRUE(unknown.PopulateFromFile(utf8ToWide(piped), L"", L"", 100, L""));
    // An unknown length is -1 and still counts as success. It is not added to the start, so the
    // end time is 100 and not 99.
    EXPECT_EQ(unknown.Duration, -1);
    EXPECT_EQ(unknown.EndTime, 100);
}
