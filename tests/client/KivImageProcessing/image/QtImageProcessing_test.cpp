/*
 * Checks encoding, decoding, scaling, bitmap import and text drawing of the Qt image classes
 * against results worked out by hand or by Qt itself. Images enter through held() or
 * QtImageProcessing, and qimage() opens the handles again so that sizes and pixels can be
 * compared. Encoded output goes back through decode(), which also reports the format found in the
 * bytes, so output in the wrong format cannot pass. Failures are expected as empty handles, null
 * buffers or return codes, and where the reason matters LogCapture reads it from the log. Buffers
 * from getBytes belong to the caller and go to std::free.
 */
#include "kiv/image/MyQtImage.h"
#include "kiv/image/QtImageProcessing.h"

#include "ImageTestSupport.h"
#include "LogCapture.h"

#include "kiv/foundation/ImageFit.h"

#include <QImageReader>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using imagetest::wide;

namespace {

// The format is found from the bytes, and asked for before read(), while the buffer is still at
// its start. Bytes that no decoder accepts give a null QImage. The QByteArray copies the input, so
// the caller may free its buffer afterwards.
QImage decode(const unsigned char* bytes, uint32_t count, QByteArray* format = nullptr)
{
    QByteArray data(reinterpret_cast<const char*>(bytes), static_cast<int>(count));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (format) *format = reader.format();
    return reader.read();
}

QImage decodeFile(const std::string& path, QByteArray* format = nullptr)
{
    const std::string bytes = readFileBytes(path);
    return decode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), format);
}

// The handle must not be empty, and one that is not a MyQtImage makes the cast throw
// std::bad_cast. The reference points into the handle, so a temporary handle may only be used
// within the same statement.
const QImage& qimage(const std::unique_ptr<IMyImage>& image) { return dynamic_cast<MyQtImage&>(*image).image(); }

// Often used inline as held(x).get(): the temporary owner lives until the end of the full
// expression, long enough for the call that takes the pointer.
std::unique_ptr<IMyImage> held(const QImage& image) { return std::make_unique<MyQtImage>(image); }

// The sign of height carries the row order: positive for bottom-up rows, negative for top-down.
BITMAPINFOHEADER header(int width, int height, int bits)
{
    BITMAPINFOHEADER h;
    h.biWidth = width;
    h.biHeight = height;
    h.biBitCount = static_cast<uint16_t>(bits);
    return h;
}

class QtImageTest : public imagetest::ImageFolderTest {
protected:
    QtImageProcessing processing;
};

} // namespace

TEST(ImageKinds, KindsExtensionsAndMimeTypes)
{
    // Letter case is ignored, a bare .gif counts as an extension, and gif without a dot does not.
    // In /p.png/c.gif the last extension wins over the one in the folder name. Text without an
    // extension, even empty text, means JPEG.
    struct Case {
        const wchar_t* text;
        ImageKind kind;
    } cases[] = {{L"/p/a.PNG", kImagePng}, {L"b.jpeg", kImageJpeg}, {L".gif", kImageGif}, {L".GIF", kImageGif},
                 {L"nodot", kImageJpeg}, {L"gif", kImageJpeg},  {L"/p.png/c.gif", kImageGif}, {L"", kImageJpeg}};
    for (const Case& c : cases) EXPECT_EQ(IImageProcessing::getImageKind(c.text), c.kind) << c.text;
    // Numbers outside 0 to 2, negative ones too, fall back to JPEG.
    struct Kind {
        ImageKind kind;
        const wchar_t* extension;
        const wchar_t* mime;
    } kinds[] = {{0, L".jpg", L"image/jpeg"}, {1, L".gif", L"image/gif"}, {2, L".png", L"image/png"},
                 {3, L".jpg", L"image/jpeg"}, {-4, L".jpg", L"image/jpeg"}};
    for (const Kind& k : kinds) {
        EXPECT_EQ(IImageProcessing::getKindExtension(k.kind), k.extension);
        EXPECT_EQ(IImageProcessing::getKindMimeType(k.kind), k.mime);
    }
    QtImageProcessing processing;
    std::wstring mime;
    // This call answers JPEG with code 0 even for a .png path, unlike getImageKind, which goes by
    // the extension.
    EXPECT_EQ(processing.getMimeType(L"/x/y.png", mime), 0);
    EXPECT_EQ(mime, L"image/jpeg");
}

TEST(QtImageScale, FitNeverEnlargesAndGivesTheSizeTheListingAnnounces)
{
    QtImageProcessing processing;
    struct Case {
        int width, height;
    };
    // A photo smaller than the box, one wider and one taller, one of a size
    // whose quotient in floating point falls just short of the box.
    for (const Case c : {Case{320, 240}, Case{3000, 2000}, Case{2000, 3000}, Case{2999, 1999}, Case{801, 601}}) {
        const auto fit = processing.scale(held(imagetest::pattern(c.width, c.height)).get(), 800, 600, false);
        ASSERT_TRUE(fit) << c.width << "x" << c.height;
        // The expected size comes from fitWithinBox, so a change of rounding on one side alone
        // fails here. For 3000 x 2000 the width decides: 2000 * 800 / 3000 = 533.3, so 800 x 533.
        const ImageSize announced = fitWithinBox({c.width, c.height}, 800, 600);
        EXPECT_EQ(qimage(fit).size(), QSize(announced.width, announced.height)) << c.width << "x" << c.height;
    }
    const QImage small = imagetest::pattern(320, 240);
    // An image that already fits must come back with the same pixels, not just the same size.
    EXPECT_EQ(qimage(processing.scale(held(small).get(), 800, 600, false)), small);
}

TEST(QtImageScale, FitAndFillKeepTheAspectAndCropTheFillCentred)
{
    QtImageProcessing processing;
    const QImage landscape = imagetest::pattern(400, 300);
    const auto source = held(landscape);
    const auto fit = processing.scale(source.get(), 100, 100, false);
    ASSERT_TRUE(fit);
    EXPECT_EQ(qimage(fit).size(), QSize(100, 75));
    // resize is expected to fit like scale without fill: 400 x 300 shrinks by 4 to 100 x 75.
    EXPECT_EQ(qimage(processing.resize(source.get(), 100, 100)).size(), QSize(100, 75));

    const auto fill = processing.scale(source.get(), 100, 100, true);
    ASSERT_TRUE(fill);
    // To cover the box the height decides: 400 * 100 / 300 = 133.3, cut to 133. Of the 33 surplus
    // columns 16 go on the left and 17 on the right. The comparison is exact, so it also fixes the
    // filter and the order, scaling first and cropping second.
    EXPECT_EQ(qimage(fill), landscape.scaled(133, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .copy(16, 0, 100, 100));

    const QImage portrait = imagetest::pattern(300, 400);
    const auto tall = processing.scale(held(portrait).get(), 100, 100, true);
    // The same sums on the other axis: 133 rows, of which 16 are cut at the top and 17 at the
    // bottom.
    EXPECT_EQ(qimage(tall), portrait.scaled(100, 133, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .copy(0, 16, 100, 100));

    // A side that would truncate to nothing keeps one pixel.
    EXPECT_EQ(qimage(processing.scale(held(imagetest::pattern(1000, 2)).get(), 10, 10, false)).size(), QSize(10, 1));
    // A zero side, a negative side and an oversized result all give an empty handle.
    for (const QSize bad : {QSize(0, 10), QSize(10, -1), QSize(20000, 20000)})
        EXPECT_FALSE(processing.scale(source.get(), bad.width(), bad.height(), true)) << bad.width();
    EXPECT_FALSE(processing.scale(nullptr, 10, 10, false));
}

TEST_F(QtImageTest, EveryKindEncodesAndSavesItsOwnFormat)
{
    QImage image = imagetest::pattern(5, 3);
    // Three different channel values, so that swapped channels show up in the GIF and raw checks
    // below.
    image.setPixel(0, 0, qRgb(10, 20, 30));
    MyQtImage handle(image);
    struct Case {
        ImageKind kind;
        const char* format;
    } cases[] = {{kImageJpeg, "jpeg"}, {kImageGif, "gif"}, {kImagePng, "png"}, {9, "jpeg"}};
    for (const Case& c : cases) {
        uint32_t count = 0;
        // The buffer is released with std::free, not delete, and only after decode() has copied
        // it. Kind 9 is no known kind and must come out as JPEG.
        unsigned char* bytes = handle.getBytes(c.kind, count);
        ASSERT_TRUE(bytes) << c.kind;
        QByteArray format;
        const QImage back = decode(bytes, count, &format);
        std::free(bytes);
        EXPECT_EQ(format, c.format) << c.kind;
        EXPECT_EQ(back.size(), image.size()) << c.kind;

        // The name has no extension, so the format of the saved file can only come from the kind
        // passed in.
        const std::string path = file("saved" + std::to_string(c.kind));
        ASSERT_EQ(handle.save(wide(path), c.kind), 0);
        EXPECT_EQ(decodeFile(path, &format).size(), image.size());
        EXPECT_EQ(format, c.format) << c.kind;
    }
    // GIF and PNG are exact for a few colours.
    uint32_t count = 0;
    unsigned char* gif = handle.getBytes(kImageGif, count);
    ASSERT_TRUE(gif);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(gif), 3), "GIF");
    EXPECT_EQ(decode(gif, count).convertToFormat(QImage::Format_RGB32).pixel(0, 0), qRgb(10, 20, 30));
    std::free(gif);

    // Raw: RGB rows top to bottom, 5 x 3 = 15 bytes padded to 16.
    unsigned char* raw = handle.getBytes(kImageRaw, count);
    ASSERT_TRUE(raw);
    // Three rows of 16 bytes each. The padding puts the second row at index 16, not 15, so raw[16]
    // is its red and raw[18] its blue.
    EXPECT_EQ(count, 48u);
    EXPECT_EQ(raw[0], 10);
    EXPECT_EQ(raw[1], 20);
    EXPECT_EQ(raw[2], 30);
    const QRgb secondRow = image.pixel(0, 1);
    EXPECT_EQ(raw[16], qRed(secondRow));
    EXPECT_EQ(raw[18], qBlue(secondRow));
    std::free(raw);

    // Braces are needed: with parentheses this line would declare a function. The count still
    // holds 48 from the raw case, so the check for 0 proves that a failed call resets it.
    MyQtImage null{QImage()};
    EXPECT_EQ(null.getBytes(kImageJpeg, count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(null.save(wide(file("null.jpg")), kImageJpeg), -1);
    // Not writable: a folder that does not exist.
    EXPECT_EQ(handle.save(wide(file("no/such/folder.jpg")), kImageJpeg), 1);
}

TEST(QtImageGif, TransparentPixelsStayTransparentAndManyColoursFit)
{
    QImage image = imagetest::pattern(64, 64).convertToFormat(QImage::Format_ARGB32);
    // GIF has no partial transparency: a pixel is either the transparent palette entry or opaque.
    // The neighbour at (4, 3) is checked too, so that the transparent entry does not spread to
    // other colours.
    image.setPixel(3, 3, qRgba(1, 2, 3, 0));
    uint32_t count = 0;
    MyQtImage handle(image);
    unsigned char* gif = handle.getBytes(kImageGif, count);
    ASSERT_TRUE(gif);
    const QImage back = decode(gif, count);
    std::free(gif);
    ASSERT_EQ(back.size(), image.size());
    EXPECT_EQ(qAlpha(back.pixel(3, 3)), 0);
    EXPECT_EQ(qAlpha(back.pixel(4, 3)), 255);
    EXPECT_LE(back.colorCount(), 256);
}

TEST(QtImageBitmap, BottomUpBgrRowsBecomeAnRgbImage)
{
    QtImageProcessing processing;
    // 2 x 2: bottom row first, each pixel B, G, R.
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, /* bottom */ 7, 8, 9, 10, 11, 12 /* top */};
    // Rows are packed without padding: 2 pixels take 6 bytes and the whole image 12, where a
    // Windows bitmap would pad each row to 8.
    const auto image = processing.fromBitmap(pixels, sizeof pixels, header(2, 2, 24));
    ASSERT_TRUE(image);
    // The top left pixel is the first one of the second stored row, bytes 7, 8, 9, read backwards
    // as RGB 9, 8, 7. The mask drops the alpha byte, which depends on the image format.
    EXPECT_EQ(qimage(image).pixel(0, 0) & 0xFFFFFF, qRgb(9, 8, 7) & 0xFFFFFF);
    EXPECT_EQ(qimage(image).pixel(1, 1) & 0xFFFFFF, qRgb(6, 5, 4) & 0xFFFFFF);
    // A negative height: rows top-down.
    const auto topDown = processing.fromBitmap(pixels, sizeof pixels, header(2, -2, 24));
    ASSERT_TRUE(topDown);
    // With the same bytes the first stored row is now the top one, so 1, 2, 3 becomes RGB 3, 2, 1.
    EXPECT_EQ(qimage(topDown).pixel(0, 0) & 0xFFFFFF, qRgb(3, 2, 1) & 0xFFFFFF);
}

TEST(QtImageBitmap, BadHeadersAreRefusedBeforeAnyAllocation)
{
    QtImageProcessing processing;
    // Exactly what 3 x 2 pixels of 3 bytes need, so the 17 byte case is short by one. The 65536
    // case passes a count of 0, which would match a size computed in 32 bits.
    const std::vector<uint8_t> pixels(18, 0);
    struct Case {
        BITMAPINFOHEADER h;
        std::size_t count;
        const char* warning;
    } cases[] = {
        {header(3, 2, 32), 18, "Not a 24bits input: 32"},
        {header(3, 2, 24), 17, "Unsupported data format for bitmap creation! (3x2 17B vs 18B)"},
        {header(0, 2, 24), 18, "Unsupported data format for bitmap creation! (0x2"},
        {header(-3, 2, 24), 18, "Unsupported data format for bitmap creation! (-3x2"},
        {header(3, 0, 24), 18, "Unsupported data format for bitmap creation! (3x0"},
        // 65536 x 65536 x 3 wraps to 0 in 32 bits.
        {header(65536, 65536, 24), 0, "Unsupported data format for bitmap creation! (65536x65536"},
        {header(20000, 20000, 24), 18, "Unsupported data format for bitmap creation! (20000x20000"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so that a warning from an earlier case cannot satisfy
        // this one. The expected text is only searched for, which lets some cases leave off the
        // byte counts.
        LogCapture log;
        EXPECT_FALSE(processing.fromBitmap(pixels.data(), c.count, c.h)) << c.warning;
        const std::string text = log.text();
        EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    }
}

TEST(QtImageLoad, BytesOfEveryFormatAndBadBytes)
{
    QtImageProcessing processing;
    const QImage image = imagetest::pattern(40, 30);
    for (const char* format : {"PNG", "JPEG", "GIF", "BMP"}) {
        // Qt writes no GIF: ours does.
        std::vector<uint8_t> bytes;
        // This result is kept for GIF only; for the other formats the next line replaces it with
        // bytes from the test helper's encoder.
        ASSERT_TRUE(MyQtImage::encode(image, std::string(format) == "GIF" ? kImageGif : kImagePng, -1, bytes));
        if (std::string(format) != "GIF") bytes = imagetest::encoded(image, format);
        const auto loaded = processing.loadFromBytes(bytes.data(), bytes.size());
        ASSERT_TRUE(loaded) << format;
        EXPECT_EQ(loaded->getWidth(), 40);
        EXPECT_EQ(loaded->getHeight(), 30);
    }
    const std::vector<uint8_t> png = imagetest::encoded(image, "PNG");
    const std::string noise = "this is not a picture at all, just some text";
    EXPECT_FALSE(processing.loadFromBytes(nullptr, 10));
    EXPECT_FALSE(processing.loadFromBytes(png.data(), 0));
    // Twenty bytes end right after the width field of the PNG header: 8 of signature, 4 of length,
    // 4 of chunk type, 4 of width.
    EXPECT_FALSE(processing.loadFromBytes(png.data(), 20)) << "a head without its image";
    EXPECT_FALSE(processing.loadFromBytes(noise.data(), noise.size()));
    // Cut anywhere: no crash, whatever the decoder makes of it.
    const std::vector<uint8_t> jpeg = imagetest::encoded(image, "JPEG");
    // Nothing is asserted about the result, because a decoder may return a partly filled image for
    // a cut JPEG.
    for (std::size_t cut : {std::size_t(2), jpeg.size() / 3, jpeg.size() - 1})
        processing.loadFromBytes(jpeg.data(), cut);

    // A PNG head claiming 20000 x 20000 (checksum right) is refused from its size alone.
    std::vector<uint8_t> big = imagetest::encoded(imagetest::pattern(4, 4), "PNG");
    // PNG stores numbers with the high byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
    auto be32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) big[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // Width and height sit at offsets 16 and 20, just after the signature, the chunk length and
    // the chunk type.
    be32(16, 20000);
    be32(20, 20000);
    // The checksum covers the chunk type and its 13 data bytes, offsets 12 to 28, and is stored
    // inverted at 29. It must be computed after both sizes are patched, or the decoder could
    // reject the file for its checksum instead.
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= big[i];
        // The subtraction gives a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    be32(29, ~crc);
    LogCapture log;
    EXPECT_FALSE(processing.loadFromBytes(big.data(), big.size()));
    // The message proves that the size check refused the image, not a decoding error over the
    // missing pixel data.
    EXPECT_NE(log.text().find("image of 20000x20000 refused"), std::string::npos);
}

TEST(QtImageText, TheFontGrowsUntilTheTextNearlyFillsOneSide)
{
    QtImageProcessing processing;
    const auto canvas = processing.createImage(320, 240);
    ASSERT_TRUE(canvas);
    // On a fully transparent canvas, pixels with any alpha after drawing must come from drawText,
    // which is what inkBox relies on.
    QImage clear(320, 240, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    const auto blank = held(clear);
    // Uniting with an empty QRect gives the other rectangle, so the box needs no start value. With
    // no ink it stays empty and its width is 0.
    auto inkBox = [](const QImage& image) {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0) box |= QRect(x, y, 1, 1);
        return box;
    };
    // Passed as the background, and it must paint nothing, or inkBox would measure the background
    // instead of the glyphs.
    const ImageColor none;
    const ImageColor black{0, 0, 0, 255};
    const auto word = processing.drawText(blank.get(), L"Hi", none, black);
    ASSERT_TRUE(word);
    const QRect wordBox = inkBox(qimage(word));
    // 40 points at most: tall, well short of the width.
    EXPECT_GT(wordBox.height(), 25);
    EXPECT_LT(wordBox.width(), 0.9 * 320);
    // Glyph ink is rarely centred exactly in its line box and fonts differ between machines, hence
    // the tolerance of 12 pixels.
    EXPECT_NEAR(wordBox.center().x(), 160, 12);
    EXPECT_NEAR(wordBox.center().y(), 120, 12);

    const auto sentence = processing.drawText(blank.get(), L"A much longer line of text here", none, black);
    ASSERT_TRUE(sentence);
    const QRect sentenceBox = inkBox(qimage(sentence));
    // Here the width stops the growth instead of the point size: the ink must span more than 224
    // of 320 pixels.
    EXPECT_GT(sentenceBox.width(), 0.7 * 320);
    EXPECT_LE(sentenceBox.width(), 320);
    EXPECT_EQ(qAlpha(qimage(blank).pixel(160, 120)), 0) << "the input is not changed";

    // An opaque background colours the text's box.
    const auto boxed = processing.drawText(blank.get(), L"Hi", ImageColor{0, 0, 255, 255}, black);
    const QImage& b = qimage(boxed);
    // Only exact opaque blue counts, so blended glyph edges are left out. Row 120 is the middle of
    // the canvas, where the text's box lies.
    int blue = 0;
    for (int x = 0; x < b.width(); ++x)
        if (b.pixel(x, 120) == qRgba(0, 0, 255, 255)) ++blue;
    EXPECT_GT(blue, 0);

    // One side of 4097 is enough for a refusal, even when the other is only 10.
    for (const QSize bad : {QSize(0, 10), QSize(10, -1), QSize(4097, 10), QSize(10, 4097)})
        EXPECT_FALSE(processing.createImage(bad.width(), bad.height())) << bad.width() << "x" << bad.height();
    // The limit on the sides holds for the source image of drawText as well.
    EXPECT_FALSE(processing.drawText(held(QImage(4097, 2, QImage::Format_ARGB32)).get(), L"x", none, black));
}
