// Windows Media headers: attributes to properties, the rating scales, the
// 8,192-byte cut, the shared header lock and tags written back.
#include "HandlerTestSupport.h"

#include "kiv/wmheader/CWMHeaderQuery.h"
#include "kiv/indexing/WinAudioMediaHandler.h"
#include "kiv/indexing/WinPhotoMediaHandler.h"
#include "kiv/indexing/WinVideoMediaHandler.h"

#include "kiv/store/CThumbnail.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Checks the Windows Media handlers against headers with chosen contents. ffmpeg makes the file,
// put writes raw attributes through CWMHeaderQuery, with utf16 and dword supplying the bytes, and
// read lets the audio handler turn them into properties. Tags written with setTag are checked both
// as raw header bytes and as properties. CWMHeaderQuery holds one open file for the whole process,
// so an Open that succeeds needs its Close before another thread can get at a header.
std::vector<uint8_t> utf16(const std::wstring& text)
{
    std::vector<uint8_t> out;
    for (const char16_t unit : kiv::platform::wideToUtf16(text)) {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

// Lowest byte first, the order in which the header stores numbers: 50 becomes 32 00 00 00.
std::vector<uint8_t> dword(uint32_t n)
{
    return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
            static_cast<uint8_t>(n >> 24)};
}

// The value is raw bytes, so the type must match the way they were built: utf16 for TYPE_STRING,
// dword for TYPE_DWORD.
struct Attribute {
    std::wstring name;
    uint16_t type;
    std::vector<uint8_t> value;
};

class WinHandlerTest : public HandlerTest {
protected:
    std::string wma(const std::string& name = "a.wma")
    {
        return ffmpeg(name, "-f lavfi -i sine=d=3 -c:a wmav2 -metadata title=T -metadata artist=A");
    }
    /// Writes the attributes into the file's header.
    static void put(const std::string& path, const std::vector<Attribute>& attributes)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with a file whose
        // header was not changed as planned.
        ASSERT_EQ(CWMHeaderQuery::Open(wide(path), true), S_OK);
        for (const Attribute& a : attributes)
            EXPECT_EQ(CWMHeaderQuery::SetAttribute(a.name, a.type, a.value.data(),
                                                   static_cast<uint32_t>(a.value.size())),
                      S_OK)
                << a.name.c_str();
        ASSERT_EQ(CWMHeaderQuery::Close(), S_OK);
    }
    FileRecord read(const std::string& path, FileRecord r = {})
    {
        // A record passed in must bring its own path, because path is then ignored. The default
        // one is replaced by an audio.file record, whose mediaType therefore shows up among the
        // properties.
        if (r.path.empty()) r = record(path, L"audio.file");
        audio.processMetadata(r);
        return r;
    }
    WinAudioMediaHandler audio;
};

TEST_F(WinHandlerTest, AudioAttributesBecomeProperties)
{
    const std::string path = wma();
    // Title and artist come from ffmpeg, the rest is added here. The track text 07 must lose its
    // leading zero, and the empty subtitle is there to show what becomes of an empty value.
    put(path, {{L"WM/AlbumTitle", CWMHeaderQuery::TYPE_STRING, utf16(L"B")},
               {L"WM/Genre", CWMHeaderQuery::TYPE_STRING, utf16(L"Jazz")},
               {L"WM/Year", CWMHeaderQuery::TYPE_STRING, utf16(L"1959")},
               {L"WM/Composer", CWMHeaderQuery::TYPE_STRING, utf16(L"Coltrane")},
               {L"WM/AlbumArtist", CWMHeaderQuery::TYPE_STRING, utf16(L"Quartet")},
               {L"WM/SubTitle", CWMHeaderQuery::TYPE_STRING, utf16(L"")},
               {L"WM/TrackNumber", CWMHeaderQuery::TYPE_STRING, utf16(L"07")}});
    const FileRecord r = read(path);
    EXPECT_EQ(r.value(L"title"), L"T");
    EXPECT_EQ(r.value(L"artist"), L"A");
    EXPECT_EQ(r.value(L"album"), L"B");
    EXPECT_EQ(r.value(L"genre"), L"Jazz");
    EXPECT_EQ(r.value(L"year"), L"1959");
    EXPECT_EQ(r.value(L"composer"), L"Coltrane");
    EXPECT_EQ(r.value(L"albumArtist"), L"Quartet");
    EXPECT_EQ(r.value(L"trackNumber"), L"7");
    // An empty attribute still creates the property, so its presence is checked apart from its
    // value.
    ASSERT_TRUE(r.properties.count(L"subTitle"));
    EXPECT_EQ(r.value(L"subTitle"), L"");
    EXPECT_NEAR(std::stoi(r.value(L"duration")), 3000, 150);
    EXPECT_GE(std::stoi(r.value(L"bitrate")), 1);
}

TEST_F(WinHandlerTest, RatingScalesAndTrackTypes)
{
    // A nullptr means that the property must be absent. WM/SharedUserRating runs to 99 and Rating
    // to 255: 50 gives 3 stars, 99 gives 5, 24 gives 1, and the text 128 gives 2. In the second
    // row a Rating of 0 must not undo the 5 stars. The track number may be text or a DWORD, under
    // either of two names.
    const struct {
        std::vector<Attribute> attributes;
        const wchar_t* rating;
        const wchar_t* track;
    } cases[] = {
        {{{L"WM/SharedUserRating", CWMHeaderQuery::TYPE_DWORD, dword(50)},
          {L"WM/TrackNumber", CWMHeaderQuery::TYPE_DWORD, dword(7)}},
         L"3", L"7"},
        {{{L"WM/SharedUserRating", CWMHeaderQuery::TYPE_DWORD, dword(99)},
          {L"Rating", CWMHeaderQuery::TYPE_STRING, utf16(L"0")}},
         L"5", nullptr},
        {{{L"WM/SharedUserRating", CWMHeaderQuery::TYPE_DWORD, dword(24)}}, L"1", nullptr},
        {{{L"Rating", CWMHeaderQuery::TYPE_STRING, utf16(L"128")},
          {L"WM/Track", CWMHeaderQuery::TYPE_STRING, utf16(L"3")}},
         L"2", L"3"},
        // Values of an unexpected type are left alone.
        {{{L"WM/SharedUserRating", CWMHeaderQuery::TYPE_STRING, utf16(L"99")},
          {L"WM/TrackNumber", CWMHeaderQuery::TYPE_BINARY, {7, 0, 0, 0}}},
         nullptr, nullptr},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A new file for each case keeps the attributes of one row out of the next. i has already
        // moved on when the checks print it, so the messages count from 1: a failure marked 1
        // belongs to r0.wma.
        const std::string path = wma("r" + std::to_string(i++) + ".wma");
        put(path, c.attributes);
        const FileRecord r = read(path);
        EXPECT_EQ(r.properties.count(L"rating"), c.rating ? 1u : 0u) << i;
        if (c.rating) {
            EXPECT_EQ(r.value(L"rating"), c.rating) << i;
        }
        EXPECT_EQ(r.properties.count(L"trackNumber"), c.track ? 1u : 0u) << i;
        if (c.track) {
            EXPECT_EQ(r.value(L"trackNumber"), c.track) << i;
        }
    }
}

TEST_F(WinHandlerTest, KnownValuesStayAndKeywordsFollowTheLastTag)
{
    const std::string path = wma();
    // The text is split at semicolons and blanks and put in lower case, and the single letter a is
    // dropped, which leaves jazz, blue and note.
    put(path, {{L"WM/AlbumTitle", CWMHeaderQuery::TYPE_STRING, utf16(L"Header album")},
               {L"WM/Text", CWMHeaderQuery::TYPE_STRING, utf16(L"Jazz; a; Blue Note")}});
    FileRecord given = record(path, L"audio.file");
    given.properties[L"album"] = L"Source album";
    // Two tags exist already, so the keywords go on at tags3 and leave the first two alone.
    given.properties[L"tags1"] = L"one";
    given.properties[L"tags2"] = L"two";
    const FileRecord r = read(path, given);
    EXPECT_EQ(r.value(L"album"), L"Source album");
    EXPECT_EQ(r.value(L"tags3"), L"jazz");
    EXPECT_EQ(r.value(L"tags4"), L"blue");
    EXPECT_EQ(r.value(L"tags5"), L"note");
    EXPECT_FALSE(r.properties.count(L"tags6"));

    const std::string single = wma("s.wma");
    // The only keyword is one letter long, so no tag at all may appear.
    put(single, {{L"WM/Text", CWMHeaderQuery::TYPE_STRING, utf16(L"x")}});
    EXPECT_FALSE(read(single).properties.count(L"tags1"));
}

TEST_F(WinHandlerTest, PictureMarkOnlyForJpegElseCoverAddress)
{
    // These bytes are no real picture. The handler must go by the type named in the packed
    // attribute, not by decoding the data.
    const std::vector<uint8_t> data(100, 0xAB);
    const std::string jpeg = wma("j.wma");
    put(jpeg, {{L"WM/Picture", CWMHeaderQuery::TYPE_BINARY, CWMHeaderQuery::packPicture(L"image/jpeg", data)}});
    EXPECT_EQ(read(jpeg).value(L"thumbnailData"), L"thumbnailData");

    const std::string png = wma("p.wma");
    // The embedded PNG earns no mark, so the cover address takes its place.
    put(png, {{L"WM/Picture", CWMHeaderQuery::TYPE_BINARY, CWMHeaderQuery::packPicture(L"image/png", data)},
              {L"WM/AlbumCoverURL", CWMHeaderQuery::TYPE_STRING, utf16(L"http://host/c.jpg")}});
    EXPECT_EQ(read(png).value(L"thumbnailData"), L"http://host/c.jpg");

    CThumbnail thumbnail(nullptr);
    // findThumbnail answers with the address from the header. The JPEG file has an embedded
    // picture but no address, so the same call returns false for it.
    EXPECT_TRUE(audio.findThumbnail(wide(png), thumbnail));
    EXPECT_EQ(thumbnail.getPicturePath(), L"http://host/c.jpg");
    EXPECT_FALSE(audio.findThumbnail(wide(jpeg), thumbnail));
}

TEST_F(WinHandlerTest, LongValueIsCutAt8192Bytes)
{
    const std::string path = wma();
    // 5000 characters take 10000 bytes in UTF-16; the cut at 8192 bytes leaves 8192 / 2 = 4096 of
    // them.
    put(path, {{L"WM/SubTitle", CWMHeaderQuery::TYPE_STRING, utf16(std::wstring(5000, L'q'))}});
    EXPECT_EQ(read(path).value(L"subTitle"), std::wstring(4096, L'q'));
}

TEST_F(WinHandlerTest, VideoHeaderGivesSizeAndDurationNotTheFrameRateAsSampleRate)
{
    const std::string path =
        ffmpeg("v.wmv", "-f lavfi -i testsrc=duration=2:size=64x48:rate=5 -c:v wmv2 -metadata title=V");
    FileRecord r = record(path, L"video.file");
    WinVideoMediaHandler video;
    ASSERT_TRUE(video.canHandle(r));
    video.processMetadata(r);
    EXPECT_EQ(r.value(L"width"), L"64");
    EXPECT_EQ(r.value(L"height"), L"48");
    EXPECT_FALSE(r.properties.count(L"sampleRate"));
    EXPECT_EQ(r.value(L"title"), L"V");
    // At 5 frames a second one frame lasts 200 ms, so the tolerance is wider than for sound.
    EXPECT_NEAR(std::stoi(r.value(L"duration")), 2000, 300);
}

TEST_F(WinHandlerTest, OtherFilesGiveNothing)
{
    const std::string bytes = bytesOf(wma());
    // read gives each of these the type audio.file, so the MP3 reaches the handler despite its
    // extension and must be turned down by its contents.
    const std::string files[] = {ffmpeg("a.mp3", "-f lavfi -i sine=d=1 -metadata title=T"),
                                 write("text.wma", "not a header\n"), write("zero.wma", ""),
                                 write("cut.wma", bytes.substr(0, 300)), dir + "/vanished.wma"};
    for (const std::string& path : files)
        EXPECT_TRUE(read(path).properties.size() == 1) << path; // mediaType only
    // After the failed Open no header is open, so the GetAttribute below must report an invalid
    // request and not return a value left from an earlier file.
    EXPECT_EQ(CWMHeaderQuery::Open(L"", false), E_FAIL);
    std::vector<uint8_t> value;
    uint16_t type = 0;
    EXPECT_EQ(CWMHeaderQuery::GetAttribute(L"Title", value, type), CWMHeaderQuery::NS_E_INVALID_REQUEST);
}

TEST_F(WinHandlerTest, OneFileAtATimeForTheWholeProcess)
{
    const std::string path = wma();
    // This thread now holds the header. The other thread's processMetadata has to wait inside its
    // own Open until the Close below.
    ASSERT_EQ(CWMHeaderQuery::Open(wide(path), false), S_OK);
    std::atomic<bool> opened{false};
    std::thread other([&] {
        FileRecord r = record(path, L"audio.file");
        audio.processMetadata(r);
        opened = r.value(L"title") == L"T";
    });
    // Gives a handler that did not wait ample time to finish and set opened, which would make the
    // next check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(opened.load());
    // Close must come before join, or the two threads would wait for each other forever. The
    // checks up to the join are EXPECT and not ASSERT, because leaving the test with a thread
    // still joinable would end the whole program.
    EXPECT_EQ(CWMHeaderQuery::Close(), S_OK);
    other.join();
    EXPECT_TRUE(opened.load());
}

TEST_F(WinHandlerTest, SetTagWritesTheTableAndWhatIsReadBack)
{
    const std::string path = wma();
    // One call writes two attributes: WM/AlbumArtist receives the same name, as the checks below
    // show.
    audio.setTag(wide(path), L"artist", L"New artist");
    audio.setTag(wide(path), L"rating", L"3");
    audio.setTag(wide(path), L"description", L"Words");
    audio.setTag(wide(path), L"tags", L"sea sun");
    audio.setTag(wide(path), L"bitrate", L"5");

    // Opened directly to see the stored bytes, which the properties would hide: a rating goes into
    // two attributes on different scales.
    ASSERT_EQ(CWMHeaderQuery::Open(wide(path), false), S_OK);
    std::vector<uint8_t> value;
    uint16_t type = 0;
    EXPECT_EQ(CWMHeaderQuery::GetAttribute(L"Rating", value, type), S_OK);
    // Three stars are stored as the text 153, which is 3 * 51. The two extra zero bytes are the
    // UTF-16 terminator, which utf16 does not add, so the value is 8 bytes long.
    EXPECT_EQ(value, [] { auto v = utf16(L"153"); v.push_back(0); v.push_back(0); return v; }());
    EXPECT_EQ(CWMHeaderQuery::GetAttribute(L"WM/SharedUserRating", value, type), S_OK);
    EXPECT_EQ(value, dword(50));
    EXPECT_EQ(CWMHeaderQuery::GetAttribute(L"WM/AlbumArtist", value, type), S_OK);
    EXPECT_EQ(type, CWMHeaderQuery::TYPE_STRING);
    // The header has to be released before read, which opens the same file through the handler.
    EXPECT_EQ(CWMHeaderQuery::Close(), S_OK);

    const FileRecord r = read(path);
    EXPECT_EQ(r.value(L"artist"), L"New artist");
    EXPECT_EQ(r.value(L"albumArtist"), L"New artist");
    EXPECT_EQ(r.value(L"rating"), L"3");
    EXPECT_EQ(r.value(L"description"), L"Words");
    EXPECT_EQ(r.value(L"tags1"), L"sea");
    EXPECT_EQ(r.value(L"tags2"), L"sun");

    // A second rating must replace the first and not be added beside it: the text becomes 255, or
    // 5 * 51.
    audio.setTag(wide(path), L"rating", L"5");
    ASSERT_EQ(CWMHeaderQuery::Open(wide(path), false), S_OK);
    EXPECT_EQ(CWMHeaderQuery::GetAttribute(L"Rating", value, type), S_OK);
    EXPECT_EQ(value, [] { auto v = utf16(L"255"); v.push_back(0); v.push_back(0); return v; }());
    EXPECT_EQ(CWMHeaderQuery::Close(), S_OK);
    EXPECT_EQ(read(path).value(L"rating"), L"5");
}

TEST_F(WinHandlerTest, SetTagOnReadOnlyFileLeavesItUntouched)
{
    const std::string path = wma();
    const std::string before = bytesOf(path);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    // Both handlers try to write, each to a different attribute, so neither may change a byte or
    // end the child process early.
    asUnprivileged([&] {
        WinVideoMediaHandler video;
        video.setTag(wide(path), L"title", L"Other");
        audio.setTag(wide(path), L"artist", L"Other");
    });
    EXPECT_EQ(bytesOf(path), before);
}

TEST_F(WinHandlerTest, HandlersAcceptTheirMediaTypes)
{
    WinVideoMediaHandler video;
    WinPhotoMediaHandler photo;
    // The path is the same in all rows, so only the mediaType can decide. The comparison minds
    // case, as Audio.file is refused, and an empty type is refused by all three although the name
    // ends in .wma.
    const struct {
        const wchar_t* type;
        bool audio, video, photo;
    } cases[] = {{L"audio.file", true, false, false}, {L"video.file", false, true, false},
                 {L"photo.file", false, false, true}, {L"Audio.file", false, false, false},
                 {L"", false, false, false}};
    for (const auto& c : cases) {
        const FileRecord r = record("/m/x.wma", c.type);
        EXPECT_EQ(audio.canHandle(r), c.audio);
        EXPECT_EQ(video.canHandle(r), c.video);
        EXPECT_EQ(photo.canHandle(r), c.photo);
    }
}

} // namespace
