// Pixel sizes by decoding, and PCX sizes by the header.
#include "HandlerTestSupport.h"

#include "kiv/indexing/PhotoMediaHandler.h"

#include <QImageReader>

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace {

// Checks that PhotoMediaHandler fills mediaType, mimeType, width and height from the picture
// itself. Most pictures come from ffmpeg, while PCX headers are put together byte by byte so that
// a test can choose their limits or cut them short. A test sends a FileRecord through read, which
// runs the handler on a copy and returns the result, and compares the properties as text. Values
// set beforehand show which ones the handler keeps and which it replaces.
class PhotoHandlerTest : public HandlerTest {
protected:
    // Writes a PCX header without pixel data, enough for a size taken from the header. A size
    // below 128 cuts the header off; a larger one adds nothing.
    std::string pcx(const std::string& name, int xmin, int ymin, int xmax, int ymax, std::size_t size = 128)
    {
        std::string head(128, '\0');
        head[0] = 10;
        head[1] = 5;
        head[2] = 1;
        head[3] = 8;
        // PCX stores its numbers low byte first: 300 becomes 2C 01.
        auto word = [&](int at, int value) {
            head[at] = static_cast<char>(value & 0xFF);
            head[at + 1] = static_cast<char>(value >> 8);
        };
        word(4, xmin);
        word(6, ymin);
        word(8, xmax);
        word(10, ymax);
        return write(name, head.substr(0, size));
    }
    FileRecord read(FileRecord r)
    {
        photo.processMetadata(r);
        return r;
    }
    PhotoMediaHandler photo;
};

TEST_F(PhotoHandlerTest, SizesByDecodingOrHeader)
{
    // TIFF support comes from a Qt plugin that may be absent. Without this check the b.tif row
    // would fail for a reason outside the handler.
    if (!QImageReader::supportedImageFormats().contains("tiff")) {
        KIV_SKIP_OR_FAIL("Qt reads no TIFF (qt5-image-formats-plugins)");
        return;
    }
    // PCX limits are inclusive, so the last row gives 109 - 10 + 1 = 100 by 69 - 20 + 1 = 50.
    // Plain subtraction would be one short both ways.
    const struct {
        std::string path;
        const wchar_t *width, *height;
    } cases[] = {
        {ffmpeg("a.png", "-f lavfi -i color=red:s=40x30 -frames:v 1"), L"40", L"30"},
        {ffmpeg("b.tif", "-f lavfi -i color=red:s=24x12 -frames:v 1"), L"24", L"12"},
        {ffmpeg("c.jpg", "-f lavfi -i color=red:s=16x8 -frames:v 1"), L"16", L"8"},
        {pcx("d.pcx", 10, 20, 109, 69), L"100", L"50"},
    };
    for (const auto& c : cases) {
        const FileRecord r = read(record(c.path));
        EXPECT_EQ(r.value(L"mediaType"), L"photo.file") << c.path;
        EXPECT_EQ(r.value(L"width"), c.width) << c.path;
        EXPECT_EQ(r.value(L"height"), c.height) << c.path;
    }
}

TEST_F(PhotoHandlerTest, MimeTypeIsTheFormatTheBytesHold)
{
    const std::string png = ffmpeg("p.png", "-f lavfi -i color=red:s=8x8 -frames:v 1");
    // png-named.jpg has PNG bytes under a JPEG name and must be reported as PNG. text.jpg holds no
    // picture, so the name alone must not earn it a type.
    const struct {
        std::string path;
        const wchar_t* mime;
    } cases[] = {
        {png, L"image/png"},
        {ffmpeg("j.jpg", "-f lavfi -i color=red:s=8x8 -frames:v 1"), L"image/jpeg"},
        {ffmpeg("g.gif", "-f lavfi -i color=red:s=8x8 -frames:v 1"), L"image/gif"},
        {write("png-named.jpg", bytesOf(png)), L"image/png"},
        {pcx("x.pcx", 0, 0, 9, 9), L"image/x-pcx"},
        {write("text.jpg", "not a picture\n"), L""},
    };
    for (const auto& c : cases) {
        const FileRecord r = read(record(c.path));
        EXPECT_EQ(r.value(L"mimeType"), c.mime) << c.path;
    }
}

TEST_F(PhotoHandlerTest, AHugeClaimedSizeIsReadFromTheHeaderWithoutDecoding)
{
    // A small JPEG whose frame header claims 60000 x 60000 pixels: decoding
    // it would allocate gigabytes (Qt refuses, and the size would be lost).
    const std::string path = ffmpeg("huge.jpg", "-f lavfi -i color=red:s=16x8 -frames:v 1");
    std::string bytes = readFileBytes(path);
    // FF C0 starts the baseline frame header. Two bytes of length and one of precision follow,
    // which puts the height at offset 5 and the width at offset 7, high byte first; EA 60 is 234 *
    // 256 + 96 = 60000.
    const std::size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (std::size_t at : {sof + 5, sof + 7}) {
        bytes[at] = static_cast<char>(0xEA);
        bytes[at + 1] = static_cast<char>(0x60);
    }
    const std::string huge = write("huge.jpg", bytes);
    // At most 1 GiB more address space while the handler reads it.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    std::ifstream status("/proc/self/status");
    std::string line;
    unsigned long long usedKb = 0;
    // The limit set below covers the whole address space of the process, so what is already in use
    // must be known first. stoull skips the blanks after the label and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) usedKb = std::stoull(line.substr(7));
    rlimit bounded = before;
    // Both terms are in KiB, and the last factor turns the sum into bytes. Decoded at 4 bytes a
    // pixel, the picture would need 14.4 billion bytes, far over the extra 1 GiB. Only the soft
    // limit changes, so it can be raised again afterwards.
    bounded.rlim_cur = static_cast<rlim_t>((usedKb + 1024ull * 1024ull) * 1024ull);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &bounded), 0);
    const FileRecord r = read(record(huge));
    // Lifted before the checks, because the limit holds for the whole process and would otherwise
    // bind them and later tests.
    setrlimit(RLIMIT_AS, &before);
    EXPECT_EQ(r.value(L"width"), L"60000");
    EXPECT_EQ(r.value(L"height"), L"60000");
}

TEST_F(PhotoHandlerTest, DecodesOnlyWhenASizeIsMissing)
{
    const std::string path = ffmpeg("a.png", "-f lavfi -i color=red:s=40x30 -frames:v 1");
    FileRecord both = record(path, L"photo.mine");
    // With both sizes present the file's 40 x 30 is not used, and a mediaType already set is kept
    // as well.
    both.properties[L"width"] = L"7";
    both.properties[L"height"] = L"8";
    const FileRecord kept = read(both);
    EXPECT_EQ(kept.value(L"width"), L"7");
    EXPECT_EQ(kept.value(L"mediaType"), L"photo.mine");

    FileRecord one = record(path);
    one.properties[L"width"] = L"7";
    // An empty height counts as missing. Both sizes are then taken from the file, so 7 gives way
    // to 40 and the pair always describes one picture.
    one.properties[L"height"] = L"";
    const FileRecord replaced = read(one);
    EXPECT_EQ(replaced.value(L"width"), L"40");
    EXPECT_EQ(replaced.value(L"height"), L"30");
}

TEST_F(PhotoHandlerTest, UndecodableFilesKeepTheirValues)
{
    const std::string png = bytesOf(ffmpeg("a.png", "-f lavfi -i color=red:s=40x30 -frames:v 1"));
    // cut.png ends inside the checksum of its first chunk (8 + 8 + 13 = 29 bytes come before it),
    // so its size is there but the chunk is not whole. upside.pcx has its limits reversed, giving
    // 9 - 50 + 1 = -40.
    const std::string files[] = {write("text.png", "not a picture"), write("zero.jpg", ""),
                                 write("cut.png", png.substr(0, 30)), pcx("short.pcx", 0, 0, 9, 9, 60),
                                 pcx("upside.pcx", 50, 50, 9, 9), dir + "/vanished.png"};
    for (const std::string& path : files) {
        FileRecord r = record(path);
        // The missing width makes the handler try the file; when that fails, the height must be
        // neither cleared nor changed.
        r.properties[L"height"] = L"5";
        const FileRecord after = read(r);
        EXPECT_FALSE(after.properties.count(L"width")) << path;
        EXPECT_EQ(after.value(L"height"), L"5") << path;
    }
}

TEST_F(PhotoHandlerTest, CanHandlePhotoTypesAndNames)
{
    // The photo. prefix is enough, whatever follows it and whatever the extension.
    EXPECT_TRUE(photo.canHandle(record("/m/a.xyz", L"photo.anything")));
    for (const char* path : {"/m/a.png", "/m/a.PCX", "/m/a.jpg", "/m/a.tiff"})
        EXPECT_TRUE(photo.canHandle(record(path))) << path;
    EXPECT_FALSE(photo.canHandle(record("/m/a.gif", L"document.file")));
}

} // namespace
