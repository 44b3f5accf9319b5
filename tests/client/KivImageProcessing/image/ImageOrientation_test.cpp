// Photos that say in their EXIF Orientation how to turn them: every picture
// made of them (decoded, resized, from the embedded thumbnail, mosaic cell,
// rotated) is upright.
#include "kiv/image/ImageOrientation.h"
#include "kiv/image/MyQtImage.h"
#include "kiv/image/QtImageProcessing.h"

#include "ImageTestSupport.h"

#include <exiv2/exiv2.hpp>

#include <QPainter>

#include <gtest/gtest.h>

using imagetest::fileBytes;
using imagetest::wide;
using imagetest::writeFile;

namespace {

// A stored picture in four quadrants of colours far apart, so that JPEG
// keeps them told apart; the embedded thumbnail has them inverted (the
// last four), so that a picture made from it is told apart too.
enum Corner { TopLeft, TopRight, BottomLeft, BottomRight, kThumbnail };
const QRgb kCorner[] = {qRgb(230, 20, 20),  qRgb(20, 230, 20),  qRgb(20, 20, 230),  qRgb(240, 240, 240),
                        qRgb(25, 235, 235), qRgb(235, 25, 235), qRgb(235, 235, 25), qRgb(15, 15, 15)};

QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(kCorner[TopLeft]));
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(kCorner[TopRight]));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(kCorner[BottomLeft]));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(kCorner[BottomRight]));
    return image;
}

/// The stored quadrant whose colour the pixel has (plus kThumbnail for the
/// thumbnail's colours).
int cornerAt(const QImage& image, int x, int y)
{
    const QRgb c = image.pixel(x, y);
    int best = -1, bestDistance = 1 << 30;
    for (int i = 0; i < 8; ++i) {
        const int dr = qRed(c) - qRed(kCorner[i]), dg = qGreen(c) - qGreen(kCorner[i]),
                  db = qBlue(c) - qBlue(kCorner[i]);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
}

/// The stored quadrants seen at the upright picture's top left, top right
/// and bottom left, probed a quarter in from each side.
std::vector<int> seenCorners(const QImage& image)
{
    const int w = image.width(), h = image.height();
    return {cornerAt(image, w / 4, h / 4), cornerAt(image, w - 1 - w / 4, h / 4), cornerAt(image, w / 4, h - 1 - h / 4)};
}

struct Case {
    int orientation;
    std::vector<int> corners; // stored quadrants at the upright top left, top right, bottom left
};

// Orientation as EXIF defines it: where the stored first row and first
// column are seen.
const Case kCases[] = {
    {1, {TopLeft, TopRight, BottomLeft}},     // as stored
    {2, {TopRight, TopLeft, BottomRight}},    // mirrored left to right
    {3, {BottomRight, BottomLeft, TopRight}}, // half turn
    {4, {BottomLeft, BottomRight, TopLeft}},  // mirrored top to bottom
    {5, {TopLeft, BottomLeft, TopRight}},     // transposed
    {6, {BottomLeft, TopLeft, BottomRight}},  // a quarter turn clockwise
    {7, {BottomRight, TopRight, BottomLeft}}, // transversed
    {8, {TopRight, BottomRight, TopLeft}},    // a quarter turn anticlockwise
};

constexpr int kStoredWidth = 64, kStoredHeight = 32;

class ImageOrientationTest : public imagetest::ImageFolderTest {
protected:
    /// The stored picture as a JPEG saying orientation, with an embedded
    /// thumbnail of the stored picture when asked (cameras store it unturned).
    std::string photo(int orientation, bool thumbnail = false)
    {
        const std::string path = file("o" + std::to_string(orientation) + (thumbnail ? "t" : "") + ".jpg");
        writeFile(path, imagetest::encoded(quadrants(kStoredWidth, kStoredHeight), "JPEG", 95));
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
        if (thumbnail) {
            QImage small = quadrants(32, 16);
            small.invertPixels();
            const std::vector<uint8_t> bytes = imagetest::encoded(small, "JPEG", 95);
            Exiv2::ExifThumb(exif).setJpegThumbnail(bytes.data(), static_cast<long>(bytes.size()));
        }
        image->setExifData(exif);
        image->writeMetadata();
        return path;
    }
    static QSize upright(int orientation)
    {
        return orientation >= 5 ? QSize(kStoredHeight, kStoredWidth) : QSize(kStoredWidth, kStoredHeight);
    }
    static const QImage& pixels(const std::unique_ptr<IMyImage>& image)
    {
        return static_cast<MyQtImage*>(image.get())->image();
    }
    QtImageProcessing processing;
};

} // namespace

TEST_F(ImageOrientationTest, DecodedAndResizedPicturesAreUpright)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE("Orientation " + std::to_string(c.orientation));
        const std::string path = photo(c.orientation);
        const std::vector<uint8_t> bytes = fileBytes(path);
        for (const auto& loaded :
             {processing.loadFromFile(wide(path)), processing.loadFromBytes(bytes.data(), bytes.size())}) {
            ASSERT_TRUE(loaded);
            EXPECT_EQ(pixels(loaded).size(), upright(c.orientation));
            EXPECT_EQ(seenCorners(pixels(loaded)), c.corners);
            // A box that the stored shape would fit otherwise.
            const auto resized = processing.resize(loaded.get(), 300, 24);
            ASSERT_TRUE(resized);
            EXPECT_EQ(pixels(resized).size(), upright(c.orientation).scaled(300, 24, Qt::KeepAspectRatio));
            EXPECT_EQ(seenCorners(pixels(resized)), c.corners);
        }
    }
}

TEST_F(ImageOrientationTest, TheEmbeddedThumbnailIsTurnedAsThePhoto)
{
    // 3 keeps the shape, so only the colours show a thumbnail left unturned.
    for (const int orientation : {1, 3, 6, 7}) {
        SCOPED_TRACE("Orientation " + std::to_string(orientation));
        const Case& c = kCases[orientation - 1];
        const auto loaded = processing.loadFromFile(wide(photo(orientation, true)));
        ASSERT_TRUE(loaded);
        const auto small = processing.scale(loaded.get(), 16, 16, false);
        ASSERT_TRUE(small);
        EXPECT_EQ(pixels(small).size(), upright(orientation).scaled(16, 16, Qt::KeepAspectRatio));
        std::vector<int> fromThumbnail = c.corners;
        for (int& corner : fromThumbnail) corner += kThumbnail;
        EXPECT_EQ(seenCorners(pixels(small).convertToFormat(QImage::Format_RGB32)), fromThumbnail);
    }
}

TEST_F(ImageOrientationTest, MosaicCellsAndRotationsStartUpright)
{
    const std::string path = photo(6);
    const std::string mosaic = file("mosaic.png");
    ASSERT_EQ(processing.appendImages({wide(path)}, 32, 64, wide(mosaic), 0, 0, 0, 0, L".png", 255, 0, 255), 0);
    const QImage cell = QtImageProcessing::readImageFile(mosaic).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(seenCorners(cell), kCases[5].corners);

    // Rotation turns what is seen, and the result says Orientation 1: a
    // further quarter turn of a photo stored a quarter turned is a half turn.
    const std::string turned = file("turned.jpg");
    ASSERT_EQ(processing.rotate(wide(path), 90, wide(turned)), QtImageProcessing::kRotateDone);
    const QImage result = QtImageProcessing::readImageFile(turned);
    EXPECT_EQ(result.size(), QSize(kStoredWidth, kStoredHeight));
    EXPECT_EQ(seenCorners(result), kCases[2].corners);
}
