/*
 * Makes one-second audio files with ffmpeg, puts pictures into them with TagLib and checks what
 * the cover art functions read out, export to image files and write into Windows Media files. The
 * fixture's helpers return the path of a finished file in the test's own folder, and that path
 * then goes to the functions under test as a wide string. Expected results are mostly compared
 * with bytes the test itself stored, so short texts stand in for real images. Files are closed
 * before another reader or writer opens them, because the checks are about what reached the disk.
 */
#include "kiv/image/CoverArt.h"

#include "ImageTestSupport.h"
#include "LogCapture.h"

#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using imagetest::wide;

namespace {

using PictureType = TagLib::ID3v2::AttachedPictureFrame::Type;

// One attached picture to store in an MP3. The bytes need not be an image, since the tests only
// compare them.
struct Apic {
    PictureType type;
    std::string bytes;
};

// Passes the length along, so zero bytes inside the text and an empty text both arrive unchanged.
TagLib::ByteVector bytesOf(const std::string& text) { return TagLib::ByteVector(text.data(), text.size()); }

// The file-making helpers return an empty string when ffmpeg fails, so a test should assert that
// the path is not empty before it trusts a result such as "no picture found".
class CoverArtTest : public imagetest::ImageFolderTest {
protected:
    void SetUp() override
    {
        ImageFolderTest::SetUp();
    }
    void needFfmpeg()
    {
        if (!imagetest::haveFfmpeg()) KIV_SKIP_OR_FAIL("ffmpeg is not installed");
    }
    /// An MP3 with no text tags and the given attached pictures.
    std::string mp3(const std::string& name, const std::vector<Apic>& pictures)
    {
        const std::string path = file(name);
        // The codec argument is pasted into the ffmpeg command line, which is why further options
        // can follow the encoder's name here.
        if (!imagetest::makeAudio(path, "libmp3lame -map_metadata -1")) return std::string();
        TagLib::MPEG::File mpeg(path.c_str());
        // The true asks TagLib to create the ID3v2 tag if the file has none, so the pointer can be
        // used without a null check.
        TagLib::ID3v2::Tag* tag = mpeg.ID3v2Tag(true);
        // Frames are added in the order of the vector, and the tests of which picture wins depend
        // on that order.
        for (const Apic& p : pictures) {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setType(p.type);
            frame->setMimeType("image/jpeg");
            frame->setPicture(bytesOf(p.bytes));
            // The tag takes ownership of the frame, so it is not deleted here.
            tag->addFrame(frame);
        }
        mpeg.save(TagLib::MPEG::File::ID3v2);
        return path;
    }
    /// A WMA whose WM/Picture has the MIME type and bytes (none: no picture).
    std::string wma(const std::string& name, const char* mime, const std::string* bytes)
    {
        const std::string path = file(name);
        if (!imagetest::makeAudio(path, "wmav2")) return std::string();
        // A null mime leaves the file without a WM/Picture attribute. With a mime, bytes must not
        // be null, because it is dereferenced below; an empty string is allowed and stores a
        // picture of zero length.
        if (mime) {
            TagLib::ASF::File asf(path.c_str());
            TagLib::ASF::Picture picture;
            picture.setMimeType(mime);
            picture.setType(TagLib::ASF::Picture::FrontCover);
            picture.setPicture(bytesOf(*bytes));
            asf.tag()->setAttribute("WM/Picture", TagLib::ASF::Attribute(picture));
            asf.save();
        }
        return path;
    }
    // Runs the extraction and returns the picture as a string, or "(none)" for any code but 0. The
    // optional pointers hand back the code and the MIME type; the MIME type is also passed in, so
    // a caller can tell whether the extraction changed it.
    static std::string extracted(const std::string& path, int* result = nullptr, std::wstring* mime = nullptr)
    {
        std::unique_ptr<unsigned char[]> picture;
        uint32_t count = 0;
        std::wstring type = mime ? *mime : std::wstring();
        const int code = CoverArt::extractPictureTag(wide(path), picture, count, type);
        if (result) *result = code;
        if (mime) *mime = type;
        // Leaves before the buffer is touched, as it need not hold anything after a failure.
        if (code != 0) return "(none)";
        // Reads one byte past the counted data, so the buffer must hold count + 1 bytes: for
        // "front" count is 5 and picture[5] must be 0.
        EXPECT_EQ(picture[count], 0) << "ID3v2 and MP4 pictures end in a 0 after the data";
        return std::string(reinterpret_cast<const char*>(picture.get()), count);
    }
};

} // namespace

TEST_F(CoverArtTest, Id3v2TakesTheFirstFrontCoverElseTheLastPicture)
{
    needFfmpeg();
    // Without a front cover the last picture wins, so two-others.mp3 gives "second". A front cover
    // without bytes does not count, so empty-front.mp3 falls back to "other". With two front
    // covers the first one stays, although the fallback rule alone would pick "two".
    struct Case {
        const char* name;
        std::vector<Apic> frames;
        const char* expected;
    } cases[] = {
        {"other-then-front.mp3", {{PictureType::Other, "other"}, {PictureType::FrontCover, "front"}}, "front"},
        {"front-then-other.mp3", {{PictureType::FrontCover, "front"}, {PictureType::Other, "other"}}, "front"},
        {"two-others.mp3", {{PictureType::Other, "first"}, {PictureType::BackCover, "second"}}, "second"},
        {"empty-front.mp3", {{PictureType::Other, "other"}, {PictureType::FrontCover, ""}}, "other"},
        {"two-fronts.mp3", {{PictureType::FrontCover, "one"}, {PictureType::FrontCover, "two"}}, "one"},
    };
    for (const Case& c : cases) {
        const std::string path = mp3(c.name, c.frames);
        ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;
        // These tags hold nothing but pictures; the pictures are still found.
        EXPECT_EQ(extracted(path), c.expected) << c.name;
    }
}

TEST_F(CoverArtTest, Mp4TakesTheFirstCoverOfItsCovrItem)
{
    needFfmpeg();
    const std::string path = file("two.m4a");
    ASSERT_TRUE(imagetest::makeAudio(path, "aac"));
    {
        // The block closes the file before the extraction opens it by its path.
        TagLib::MP4::File mp4(path.c_str());
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, bytesOf("first cover")));
        covers.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::JPEG, bytesOf("second cover")));
        mp4.tag()->setItem("covr", TagLib::MP4::Item(covers));
        ASSERT_TRUE(mp4.save());
    }
    // Starts at a value other than success, so the 0 expected below must have been set by the
    // call.
    int code = 1;
    std::wstring mime = L"untouched";
    EXPECT_EQ(extracted(path, &code, &mime), "first cover");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(mime, L"untouched") << "only the Windows Media reader sets the MIME type";
}

TEST_F(CoverArtTest, WindowsMediaPictureAndItsFileExtensions)
{
    needFfmpeg();
    // Larger than the 16-bit length of other header values.
    std::string png(70000, '\0');
    // The cast keeps the low eight bits, so the bytes run through all 256 values, zeros included,
    // and then repeat: i = 37 gives 259, stored as 3. A copy that stopped at a zero byte or cut
    // the length would differ.
    for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>(i * 7);
    const std::string wmaPath = wma("png.wma", "image/png", &png);
    ASSERT_FALSE(wmaPath.empty());
    std::wstring mime;
    std::unique_ptr<unsigned char[]> picture;
    uint32_t count = 0;
    // Called directly and not through extracted(), whose check for a 0 after the data is meant for
    // ID3v2 and MP4 pictures.
    ASSERT_EQ(CoverArt::extractPictureTag(wide(wmaPath), picture, count, mime), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(picture.get()), count), png);
    EXPECT_EQ(mime, L"image/png");

    // An empty destination comes back holding the path of the file that was written. The name is
    // not the test's choice, so the test removes the file itself.
    std::wstring destination;
    ASSERT_EQ(extractPictureTagToFile(wide(wmaPath), destination, true, true), 0);
    // The stored bytes are no real PNG, so this extension cannot have come from looking at the
    // contents.
    EXPECT_EQ(destination.substr(destination.size() - 4), L".png");
    EXPECT_EQ(readFileBytes(kiv::platform::wideToFileName(destination)), png);
    std::remove(kiv::platform::wideToFileName(destination).c_str());

    // mp3() labels each picture image/jpeg, while these bytes begin as a PNG does, so label and
    // contents disagree on purpose.
    const std::string mp3Path = mp3("cover.mp3", {{PictureType::FrontCover, "\x89PNG not a jpeg"}});
    ASSERT_FALSE(mp3Path.empty());
    destination.clear();
    ASSERT_EQ(extractPictureTagToFile(wide(mp3Path), destination, true, true), 0);
    EXPECT_EQ(destination.substr(destination.size() - 4), L".jpg") << "whatever the picture's format";
    std::remove(kiv::platform::wideToFileName(destination).c_str());

    // Without the flags the destination is written as given.
    destination = wide(file("as-given.bin"));
    ASSERT_EQ(extractPictureTagToFile(wide(mp3Path), destination, false, false), 0);
    EXPECT_EQ(readFileBytes(file("as-given.bin")), "\x89PNG not a jpeg");
}

TEST_F(CoverArtTest, FilesWithoutAPictureGiveMinusOne)
{
    needFfmpeg();
    const std::string empty;
    // Here the WM/Picture attribute exists but is empty, while none.wma has no such attribute;
    // both must count as having no picture.
    const std::string zeroBytes = wma("zero.wma", "image/jpeg", &empty);
    const std::string noPicture = wma("none.wma", nullptr, nullptr);
    const std::string plainMp3 = mp3("plain.mp3", {});
    ASSERT_FALSE(zeroBytes.empty());
    ASSERT_FALSE(noPicture.empty());
    ASSERT_FALSE(plainMp3.empty());
    const std::string corrupt = file("corrupt.mp3");
    {
        // An ID3v2 head whose tag size runs far past the file.
        std::ofstream out(corrupt, std::ios::binary);
        // The explicit length 10 keeps the zero bytes of the header, at which a plain C string
        // would end. Each size byte carries seven bits, so four times 0x7f announces 268435455
        // bytes, in a file of 310.
        out << std::string("ID3\x04\x00\x00\x7f\x7f\x7f\x7f", 10) << std::string(300, '\xff');
    }
    LogCapture log;
    for (const std::string& path : {zeroBytes, noPicture, plainMp3, corrupt, file("missing.mp3")}) {
        // Starts as success, so the -1 must come from the call.
        int code = 0;
        EXPECT_EQ(extracted(path, &code), "(none)") << path;
        EXPECT_EQ(code, -1) << path;
        std::wstring destination = wide(file("out"));
        EXPECT_EQ(extractPictureTagToFile(wide(path), destination, true, false), -1) << path;
    }
    // With the first flag set, an export to "out" would be named out.jpg, so a failed extraction
    // must not leave that file behind.
    EXPECT_FALSE(std::filesystem::exists(file("out.jpg")));
    const std::string text = log.text();
    EXPECT_NE(text.find(" CVekCtrl::extractPictureTag : can't read file thumbnail : " + zeroBytes), std::string::npos)
        << text;
}

TEST(CoverArtExtensions, SupportIsByExtensionInAnyCase)
{
    // The extension is expected with its dot and in the path's own case; only the support check
    // ignores case. A trailing dot gives "." and a name without a dot gives an empty string, and
    // neither is supported.
    struct Case {
        const wchar_t* path;
        const wchar_t* extension;
        bool supported;
    } cases[] = {
        {L"/music/a.mp3", L".mp3", true},
        {L"/music/a.MP3", L".MP3", true}, // compared without case
        {L"/video/b.m4v", L".m4v", true},
        {L"/music/c.Flac", L".Flac", true},
        {L"/music/d.ogg", L".ogg", true},
        {L"/music/e.wma", L".wma", true},
        {L"/music/f.mp4", L".mp4", true},
        {L"/music/g.m4a", L".m4a", true},
        {L"/photos/h.jpg", L".jpg", false},
        {L"/music.mp3/readme", L"", false}, // a dot in a folder is no extension
        {L"noextension", L"", false},
        {L"/a/b.", L".", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getPathExtension(c.path), c.extension) << c.path;
        EXPECT_EQ(hasCoverArtSupport(c.path), c.supported) << c.path;
        EXPECT_EQ(isCoverArtExtension(c.extension), c.supported) << c.path;
    }
}

TEST_F(CoverArtTest, APictureWrittenIntoWindowsMediaIsReadBackWithItsParts)
{
    needFfmpeg();
    const std::string path = wma("target.wma", nullptr, nullptr);
    ASSERT_FALSE(path.empty());
    const std::string image = file("cover.png");
    const std::vector<uint8_t> png = imagetest::encoded(imagetest::pattern(32, 32), "PNG");
    {
        // The block closes the stream, so the whole image is on disk before writePictureTag reads
        // it.
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    ASSERT_EQ(writePictureTag(wide(image), wide(path)), 0);
    {
        // Reads the tag back with TagLib instead of the project's own reader, so a mistake shared
        // by its writer and reader would still show.
        TagLib::ASF::File asf(path.c_str());
        const TagLib::ASF::AttributeList pictures = asf.tag()->attribute("WM/Picture");
        ASSERT_EQ(pictures.size(), 1u);
        const TagLib::ASF::Picture picture = pictures.front().toPicture();
        EXPECT_EQ(picture.mimeType(), "image/x-png");
        EXPECT_EQ(picture.type(), TagLib::ASF::Picture::Other);
        EXPECT_EQ(picture.description(), "Cover art");
        EXPECT_EQ(picture.picture(), TagLib::ByteVector(reinterpret_cast<const char*>(png.data()), png.size()));
    }
    // A second write replaces the picture.
    struct Case {
        const wchar_t* extension;
        const char* mime;
    } cases[] = {{L".GIF", "image/gif"}, {L".bmp", "image/bmp"}, {L".jpg", "image/jpeg"}, {L"", "image/jpeg"}};
    for (const Case& c : cases) {
        // Three bytes that are no image, so the MIME type can only follow from the extension. The
        // match ignores case, as .GIF shows, and an empty extension counts as JPEG.
        const unsigned char bytes[] = {1, 2, 3};
        ASSERT_EQ(setWmPicture(bytes, 3, c.extension, wide(path)), 0);
        TagLib::ASF::File asf(path.c_str());
        const TagLib::ASF::AttributeList pictures = asf.tag()->attribute("WM/Picture");
        // Still exactly one picture after every round: writing replaces the old one and does not
        // add to it.
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures.front().toPicture().mimeType(), c.mime);
    }
}

TEST_F(CoverArtTest, WritingIntoAFileTheEditorCannotOpenIsReported)
{
    needFfmpeg();
    const std::string notAsf = mp3("song.mp3", {});
    ASSERT_FALSE(notAsf.empty());
    // Kept to show below that the refused write left the MP3 byte for byte as it was.
    const std::string before = readFileBytes(notAsf);
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_NE(setWmPicture(bytes, 3, L".png", wide(notAsf)), 0);
    EXPECT_NE(setWmPicture(bytes, 3, L".png", wide(file("missing.wma"))), 0);
    EXPECT_EQ(readFileBytes(notAsf), before);
    // An image file that cannot be read.
    const std::string wmaPath = wma("t.wma", nullptr, nullptr);
    EXPECT_NE(writePictureTag(wide(file("missing.png")), wide(wmaPath)), 0);
}
