// Palette GIF and PNG files scaled into pictures of their own palette, and
// PCX pictures read where Qt has no reader.
#include "kiv/image/GifWriter.h"
#include "kiv/image/MyQtImage.h"
#include "kiv/image/PaletteMapping.h"
#include "kiv/image/PcxReader.h"
#include "kiv/image/QtImageProcessing.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using imagetest::fileBytes;
using imagetest::wide;
using imagetest::writeFile;

namespace {

const QVector<QRgb> kTable = {qRgba(255, 255, 255, 0), qRgb(200, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 200)};

/// 64 x 64 in four quarters: transparent, red, green, blue.
QImage quarters()
{
    QImage image(64, 64, QImage::Format_Indexed8);
    image.setColorTable(kTable);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) image.setPixel(x, y, (y / 32) * 2 + x / 32);
    return image;
}

std::set<QRgb> colours(const QImage& image)
{
    std::set<QRgb> out;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb c = argb.pixel(x, y);
            out.insert(qAlpha(c) == 0 ? 0u : c);
        }
    return out;
}

class QtImagePalette : public imagetest::ImageFolderTest {
protected:
    QtImageProcessing processing;
};

} // namespace

TEST_F(QtImagePalette, ScaledPaletteGifsAndPngsKeepTheirColoursThroughEveryEncoding)
{
    std::vector<uint8_t> gif;
    ASSERT_TRUE(GifWriter::encode(quarters(), 0, gif));
    writeFile(file("q.gif"), gif);
    writeFile(file("q.png"), imagetest::encoded(quarters(), "PNG"));
    const std::set<QRgb> own = {0u, kTable[1], kTable[2], kTable[3]};
    for (const char* name : {"q.gif", "q.png"}) {
        SCOPED_TRACE(name);
        const auto loaded = processing.loadFromFile(wide(file(name)));
        ASSERT_TRUE(loaded);
        for (bool fill : {false, true}) {
            const auto scaled = processing.scale(loaded.get(), 27, fill ? 13 : 27, fill);
            ASSERT_TRUE(scaled);
            const QImage& image = static_cast<MyQtImage*>(scaled.get())->image();
            EXPECT_EQ(image.format(), QImage::Format_Indexed8);
            EXPECT_EQ(image.colorTable(), kTable);
            EXPECT_EQ(image.size(), QSize(27, fill ? 13 : 27));
            uint32_t jpegCount = 0;
            unsigned char* jpeg = scaled->getBytes(kImageJpeg, jpegCount);
            ASSERT_NE(jpeg, nullptr) << "a palette picture encodes as JPEG too";
            EXPECT_EQ(QImage::fromData(jpeg, static_cast<int>(jpegCount)).size(), image.size());
            std::free(jpeg);
            for (ImageKind kind : {kImageGif, kImagePng}) {
                uint32_t count = 0;
                unsigned char* bytes = scaled->getBytes(kind, count);
                ASSERT_NE(bytes, nullptr);
                const QImage decoded = QImage::fromData(bytes, static_cast<int>(count));
                std::free(bytes);
                // (Qt decodes every GIF to 32 bits.)
                if (kind == kImagePng) {
                    EXPECT_EQ(decoded.format(), QImage::Format_Indexed8);
                }
                // The smooth edges between quarters went back to the palette's colours.
                for (QRgb c : colours(decoded)) EXPECT_TRUE(own.count(c)) << std::hex << c << " kind " << kind;
            }
        }
    }
    // A photo and a true-colour PNG are scaled as they were.
    writeFile(file("rgb.png"), imagetest::encoded(imagetest::pattern(64, 64), "PNG"));
    const auto rgb = processing.loadFromFile(wide(file("rgb.png")));
    ASSERT_TRUE(rgb);
    EXPECT_NE(static_cast<MyQtImage*>(processing.scale(rgb.get(), 27, 27, false).get())->image().format(),
              QImage::Format_Indexed8);
}

TEST(PaletteMapping, NearestTakesAlphaFirstThenColourThenTheLowerIndex)
{
    const QVector<QRgb> table = {qRgba(0, 0, 0, 0), qRgb(100, 0, 0), qRgb(0, 100, 0), qRgb(100, 0, 0),
                                 qRgba(100, 0, 0, 128)};
    struct Case {
        QRgb colour;
        int index;
    } cases[] = {{qRgb(100, 0, 0), 1},          // exact, the first of two equal entries
                 {qRgb(90, 10, 0), 1},          // nearest colour
                 {qRgb(0, 90, 0), 2},
                 {qRgba(100, 0, 0, 0), 0},      // alpha decides before colour
                 {qRgba(0, 100, 0, 120), 4},    // nearest alpha, whatever the colour
                 {qRgb(50, 50, 0), 1}};         // a tie of 1 and 2 takes the lower
    for (const Case& c : cases) EXPECT_EQ(PaletteMapping::nearest(c.colour, table), c.index) << std::hex << c.colour;
    EXPECT_TRUE(PaletteMapping::toPalette(QImage(4, 4, QImage::Format_RGB32), {}).isNull());
}

TEST_F(QtImagePalette, PcxPicturesReadAsFfmpegDecodesThem)
{
    if (!imagetest::haveFfmpeg()) KIV_SKIP_OR_FAIL("ffmpeg not found");
    // An odd width: lines are padded to an even number of bytes.
    for (const char* format : {"rgb24", "pal8", "gray", "monob"}) {
        SCOPED_TRACE(format);
        const std::string pcx = file(std::string(format) + ".pcx"), png = file(std::string(format) + ".png");
        const std::string make = std::string("ffmpeg -nostdin -y -v error -f lavfi -i testsrc=size=37x21 -frames:v 1 ") +
                                 "-pix_fmt " + format + " '" + pcx + "' && ffmpeg -nostdin -y -v error -i '" + pcx +
                                 "' -pix_fmt rgb24 '" + png + "'";
        ASSERT_EQ(std::system(make.c_str()), 0) << make;
        const auto loaded = processing.loadFromFile(wide(pcx));
        ASSERT_TRUE(loaded);
        const QImage ours = static_cast<MyQtImage*>(loaded.get())->image().convertToFormat(QImage::Format_RGB32);
        const QImage theirs = QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(ours.size(), QSize(37, 21));
        EXPECT_TRUE(ours == theirs);
    }

    // The system thumbnail of a PCX file is its picture, not an icon.
    const QImage ffmpegs = QImage(QString::fromStdString(file("rgb24.png"))).convertToFormat(QImage::Format_RGB32);
    const auto thumbnail = processing.getSystemThumbnail(wide(file("rgb24.pcx")), 37, 21);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(static_cast<MyQtImage*>(thumbnail.get())->image().convertToFormat(QImage::Format_RGB32), ffmpegs);

    // Cut, hostile or claiming more than the bytes can hold: null, at once.
    std::vector<uint8_t> bytes = fileBytes(file("pal8.pcx"));
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 200);
    EXPECT_FALSE(processing.loadFromBytes(cut.data(), cut.size()));
    std::vector<uint8_t> huge = bytes;
    huge[8] = huge[9] = huge[10] = huge[11] = 0xFF; // 65536 x 65536
    huge[66] = huge[67] = 0xFF;
    EXPECT_TRUE(PcxReader::read(huge.data(), huge.size()).isNull());
    std::vector<uint8_t> widened = bytes;
    widened[8] = 0xFF;
    widened[9] = 0x0F; // 4096 wide, lines still 38 bytes
    EXPECT_TRUE(PcxReader::read(widened.data(), widened.size()).isNull());
    std::vector<uint8_t> claims(bytes.begin(), bytes.begin() + 128);
    claims[10] = claims[11] = 0x7F;
    claims.resize(1000, 0xC1); // short runs: 872 bytes cannot make 38 x 32,768 lines
    EXPECT_TRUE(PcxReader::read(claims.data(), claims.size()).isNull());
}
