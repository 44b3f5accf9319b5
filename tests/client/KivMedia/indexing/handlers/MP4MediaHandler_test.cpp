// Tags, audio properties and covers through TagLib, tags written back, and
// files read without a handle open for writing.
#include "HandlerTestSupport.h"

#include "kiv/wmheader/CWMHeaderQuery.h"
#include "kiv/indexing/MP4MediaHandler.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks MP4MediaHandler against real sound files. A test has ffmpeg make a file, wraps its path
// in a FileRecord, lets processMetadata fill the record's properties, and compares them with what
// ffmpeg was told to write. The writing tests call setTag first and then either read the tags back
// or compare the file's bytes. GoogleTest builds a new fixture for each test, so the handler and
// the folder start fresh, and files can be made only once SetUp has created the folder.
class MP4HandlerTest : public HandlerTest {
protected:
    std::string cover()
    {
        return ffmpeg("cover.jpg", "-f lavfi -i color=red:s=16x16 -frames:v 1");
    }
    /// A 3 s mono MP3 with ID3v2 tags from the metadata arguments.
    std::string mp3(const std::string& name, const std::string& metadata, bool withCover = false)
    {
        // With a cover, input 0 is the sine and input 1 the JPEG; the maps take sound from the
        // first and the picture from the second, and copy stores the picture without encoding it
        // again. cover() finishes its own ffmpeg run before this command starts, so the JPEG is
        // there to be read.
        const std::string picture = withCover ? " -i '" + cover() + "' -map 0:a -map 1:v -c:v copy" : "";
        return ffmpeg(name, "-f lavfi -i sine=d=3 -ac 1" + picture + " -id3v2_version 3 " + metadata);
    }
    MP4MediaHandler handler;
};

TEST_F(MP4HandlerTest, Mp3TagsPropertiesAndPictureMark)
{
    // The record carries no mediaType, so canHandle has only the path to go by.
    FileRecord r = record(mp3("a.mp3", "-metadata title=T -metadata artist=A -metadata album=B -metadata genre=G "
                                       "-metadata track=4 -metadata date=2001",
                              true));
    ASSERT_TRUE(handler.canHandle(r));
    handler.processMetadata(r);
    EXPECT_EQ(r.value(L"title"), L"T");
    EXPECT_EQ(r.value(L"artist"), L"A");
    EXPECT_EQ(r.value(L"album"), L"B");
    EXPECT_EQ(r.value(L"genre"), L"G");
    EXPECT_EQ(r.value(L"trackNumber"), L"4");
    EXPECT_EQ(r.value(L"year"), L"2001");
    // The duration is in milliseconds, so 3 s reads as about 3000. MP3 sound comes in whole frames
    // of some 26 ms plus encoder padding, hence a range and not an exact value. If the property
    // held no number, std::stoi would throw and GoogleTest would report the test as failed.
    EXPECT_NEAR(std::stoi(r.value(L"duration")), 3000, 100);
    EXPECT_GE(std::stoi(r.value(L"bitrate")), 1);
    EXPECT_EQ(r.value(L"channelNumber"), L"1");
    // The property holds a fixed word that marks an embedded picture, not the picture's bytes.
    EXPECT_EQ(r.value(L"thumbnailData"), L"thumbnailData");
}

TEST_F(MP4HandlerTest, SoundFactsAndMimeTypeComeFromTheFileItself)
{
    // codec holds ffmpeg's output options, the rest the expected property texts. mono.m4a asks for
    // no rate or channel count, so it keeps those of the sine source, 44100 Hz and one channel.
    // low.MP3 adds an upper-case extension to the lowest rate in the table.
    struct Case {
        const char* name;
        const char* codec;
        const wchar_t* sampleRate;
        const wchar_t* channels;
        const wchar_t* mimeType;
    } const cases[] = {
        {"s.mp3", "-c:a libmp3lame -ar 22050 -ac 2", L"22050", L"2", L"audio/mpeg"},
        {"mono.mp3", "-c:a libmp3lame -ar 44100 -ac 1", L"44100", L"1", L"audio/mpeg"},
        {"low.MP3", "-c:a libmp3lame -ar 8000 -ac 1", L"8000", L"1", L"audio/mpeg"},
        {"s.m4a", "-c:a aac -ar 48000 -ac 1", L"48000", L"1", L"audio/mp4"},
        {"s.flac", "-c:a flac -ar 32000 -ac 2", L"32000", L"2", L"audio/flac"},
        {"s.ogg", "-c:a libvorbis -ar 44100 -ac 2", L"44100", L"2", L"audio/ogg"},
        {"s.wma", "-c:a wmav2 -ar 44100 -ac 1", L"44100", L"1", L"audio/x-ms-wma"},
        // A mono AAC track whose sample entry says 2 channels: the decoder's word counts.
        {"mono.m4a", "-c:a aac", L"44100", L"1", L"audio/mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileRecord r = record(ffmpeg(c.name, std::string("-f lavfi -i sine=d=1 ") + c.codec), L"audio.file");
        // canHandle is not asked first: it refuses the .wma extension, yet processMetadata must
        // still give the facts of s.wma when called directly.
        handler.processMetadata(r);
        EXPECT_EQ(r.value(L"sampleRate"), c.sampleRate);
        EXPECT_EQ(r.value(L"audioChannels"), c.channels);
        EXPECT_EQ(r.value(L"mimeType"), c.mimeType);
    }
}

TEST_F(MP4HandlerTest, TagWithoutArtistGivesNoTextsButNumbers)
{
    // The tag has a title and an album but no artist. Both texts are then held back, while the
    // track number and the year are still stored.
    FileRecord r = record(mp3("t.mp3", "-metadata title=T -metadata album=B -metadata track=5 -metadata date=1999"));
    handler.processMetadata(r);
    EXPECT_FALSE(r.properties.count(L"title"));
    EXPECT_FALSE(r.properties.count(L"album"));
    EXPECT_EQ(r.value(L"trackNumber"), L"5");
    EXPECT_EQ(r.value(L"year"), L"1999");
    EXPECT_FALSE(r.properties.count(L"thumbnailData"));
}

TEST_F(MP4HandlerTest, EmptyTextEntryIsFilledEmptyNumberEntryStays)
{
    FileRecord r = record(mp3("e.mp3", "-metadata title=T -metadata artist=A -metadata track=4"));
    // Three starting states are mixed here. An empty title counts as missing and becomes T, an
    // empty trackNumber counts as present and stays empty although the tag says 4, and the filled
    // artist is kept against the file's A.
    r.properties[L"title"] = L"";
    r.properties[L"trackNumber"] = L"";
    r.properties[L"artist"] = L"Known";
    handler.processMetadata(r);
    EXPECT_EQ(r.value(L"title"), L"T");
    EXPECT_EQ(r.value(L"artist"), L"Known");
    EXPECT_EQ(r.value(L"trackNumber"), L"");
}

TEST_F(MP4HandlerTest, Mp4CoverSetsTheMarkOverAnEarlierValue)
{
    // The attached_pic disposition makes ffmpeg store the JPEG as the MP4 cover and not as an
    // ordinary video track.
    FileRecord r = record(ffmpeg("c.m4a", "-f lavfi -i sine=d=1 -i '" + cover() +
                                              "' -map 0:a -map 1:v -c:a aac -c:v copy -disposition:v attached_pic "
                                              "-metadata title=T -metadata artist=A"));
    // A filled artist is kept when a file is read, but this property is not: an embedded cover
    // replaces the earlier address with the mark.
    r.properties[L"thumbnailData"] = L"http://elsewhere/cover.jpg";
    handler.processMetadata(r);
    EXPECT_EQ(r.value(L"thumbnailData"), L"thumbnailData");
    EXPECT_EQ(r.value(L"title"), L"T");
    EXPECT_NEAR(std::stoi(r.value(L"duration")), 1000, 100);
}

TEST_F(MP4HandlerTest, CanHandleByExtensionButNeverITunesRecords)
{
    // None of these paths is created, so the answer has to come from the name alone. /m/mp3/readme
    // shows that a folder called mp3 does not count as an extension.
    const struct {
        const char* path;
        bool handled;
    } cases[] = {{"/m/a.MP3", true}, {"/m/a.m4a", true}, {"/m/a.flac", true}, {"/m/a.ogg", true},
                 {"/m/a.ape", true}, {"/m/a.wmv", true}, {"/m/a.mov", true}, {"/m/a.wma", false},
                 {"/m/a.jpg", false}, {"/m/mp3/readme", false}};
    for (const auto& c : cases) {
        FileRecord r = record(c.path);
        EXPECT_EQ(handler.canHandle(r), c.handled) << c.path;
        // The source outweighs the extension: a.MP3 was accepted a moment ago and must now be
        // refused.
        r.properties[L"source"] = L"iTunes";
        EXPECT_FALSE(handler.canHandle(r)) << c.path;
    }
}

TEST_F(MP4HandlerTest, BadFilesGiveNothing)
{
    const std::string good = mp3("good.mp3", "-metadata title=T -metadata artist=A");
    const std::string bytes = bytesOf(good);
    // The 20 bytes of cut.mp3 end after the ID3v2 header and the first frame's header, 10 bytes
    // each, so the tag promises text that is not there. cut.m4a holds the start of an MP3 under
    // another extension, and vanished.flac is never created.
    const std::string files[] = {write("text.mp3", "this is not audio at all\n"), write("zero.m4a", ""),
                                 write("cut.mp3", bytes.substr(0, 20)), write("cut.m4a", bytes.substr(0, 100)),
                                 dir + "/vanished.flac"};
    for (const std::string& path : files) {
        FileRecord r = record(path);
        handler.processMetadata(r);
        EXPECT_FALSE(r.properties.count(L"title")) << path;
        EXPECT_FALSE(r.properties.count(L"duration")) << path;
    }
}

TEST_F(MP4HandlerTest, SetTagWritesFieldsAndReadsBack)
{
    const std::string path = mp3("w.mp3", "-metadata title=T -metadata artist=A");
    // The ë is outside ASCII, so the value must survive the way into the tag and back, not just be
    // stored.
    handler.setTag(wide(path), L"artist", L"Zoë");
    handler.setTag(wide(path), L"description", L"new words");
    handler.setTag(wide(path), L"year", L"2020");
    handler.setTag(wide(path), L"rating", L"5");
    FileRecord r = record(path);
    handler.processMetadata(r);
    EXPECT_EQ(r.value(L"artist"), L"Zoë");
    EXPECT_EQ(r.value(L"description"), L"new words");
    EXPECT_EQ(r.value(L"year"), L"2020");
    EXPECT_EQ(r.value(L"title"), L"T");
    // rating is a key this handler does not carry into the file: the call returns quietly and a
    // later read finds no such property.
    EXPECT_FALSE(r.properties.count(L"rating"));
}

TEST_F(MP4HandlerTest, SetTagOnReadOnlyFileLeavesItUntouched)
{
    const std::string path = mp3("ro.mp3", "-metadata title=T -metadata artist=A");
    const std::string before = bytesOf(path);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Mode 0444 does not stop root, so the write runs as an unprivileged user. Under root that is
    // a forked child, and a failed EXPECT inside it would not reach this process; the bytes are
    // therefore compared out here.
    asUnprivileged([&] { handler.setTag(wide(path), L"artist", L"B"); });
    EXPECT_EQ(bytesOf(path), before);
}

TEST_F(MP4HandlerTest, ReadingOpensNoFileForWriting)
{
    // A reader's handle that was open for writing tells the folder monitor,
    // when it closes, that the file was written: the indexing run then
    // rescanned every folder it had read.
    const std::string files[] = {mp3("r.mp3", "-metadata title=T -metadata artist=A"),
                                 ffmpeg("r.m4a", "-f lavfi -i sine=d=1 -c:a aac -metadata title=T -metadata artist=A"),
                                 ffmpeg("r.flac", "-f lavfi -i sine=d=1 -metadata title=T -metadata artist=A"),
                                 ffmpeg("r.wma", "-f lavfi -i sine=d=1 -c:a wmav2 -metadata title=T -metadata artist=A")};
    // Non-blocking, so that the loop below ends when the queue is empty; a blocking read would
    // wait forever for another event.
    const int watcher = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    // The watch starts only after ffmpeg has made the files, otherwise ffmpeg's own closes after
    // writing would be counted too.
    ASSERT_GE(inotify_add_watch(watcher, dir.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    for (const std::string& path : files) {
        FileRecord r = record(path);
        handler.processMetadata(r);
        EXPECT_EQ(r.value(L"title"), L"T") << path;
    }
    ASSERT_EQ(CWMHeaderQuery::Open(wide(files[3]), false), S_OK);
    CWMHeaderQuery::Close();
    int written = 0, read = 0;
    // The buffer is read as inotify_event structures, so it needs their alignment.
    alignas(inotify_event) char buffer[4096];
    // One read can return several events of different lengths. Each is a fixed structure followed
    // by len bytes of padded file name, so the step is the sum of both, for example 16 + 16 = 32
    // bytes for a short name.
    for (ssize_t n; (n = ::read(watcher, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len) {
            const auto* event = reinterpret_cast<inotify_event*>(at);
            if (event->mask & IN_CLOSE_WRITE) ++written;
            if (event->mask & IN_CLOSE_NOWRITE) ++read;
        }
    ::close(watcher);
    EXPECT_EQ(written, 0);
    // The watch saw the reads (the last two of the same file are one event).
    EXPECT_GE(read, 4);
}

} // namespace
