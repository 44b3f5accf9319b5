// JPEG photos turned by right angles on their compressed blocks, checked
// against jpegtran, and the fallback for sizes whose edge blocks are partly
// filled.
#include "kiv/image/ExifThumbnail.h"
#include "kiv/image/LosslessJpeg.h"
#include "kiv/image/QtImageProcessing.h"

#include "ImageTestSupport.h"

#include <exiv2/exiv2.hpp>

#include <QImageReader>
#include <QTransform>

#include <gtest/gtest.h>

#include <cstdlib>

using imagetest::wide;
using imagetest::writeFile;

namespace {

// One fixed format lets pictures from different decoders be compared with ==. QImageReader does
// not apply the EXIF orientation unless told to, so the pixels come as they are stored.
QImage decodeFile(const std::string& path)
{
    QImageReader reader(QString::fromStdString(path));
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

QImage decodeBytes(const std::vector<uint8_t>& bytes)
{
    return QImage::fromData(bytes.data(), static_cast<int>(bytes.size())).convertToFormat(QImage::Format_RGB32);
}

/// The largest difference of one channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // The loops follow the size of a, so callers check that the sizes agree before they
            // ask for the difference.
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

class QtImageLossless : public imagetest::ImageFolderTest {
protected:
    /// A JPEG of the pattern stored upright, the form whose turn by right
    /// angles stays lossless, with EXIF (DateTimeOriginal, Orientation 1)
    /// and a 32 x 24 embedded thumbnail. A photo stored on its side is
    /// turned as it is seen, through its decoded picture.
    std::string photo(const std::string& name, int width, int height)
    {
        const std::string path = file(name);
        writeFile(path, imagetest::encoded(imagetest::pattern(width, height), "JPEG", 90));
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        // Starts from empty metadata, so the file ends up with just the entries set here.
        Exiv2::ExifData exif;
        exif["Exif.Photo.DateTimeOriginal"] = "2021:03:04 05:06:07";
        // The cast makes Exiv2 store an unsigned short, the type EXIF uses for the orientation.
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
        const std::vector<uint8_t> thumbnail = imagetest::encoded(imagetest::pattern(32, 24), "JPEG", 90);
        // The thumbnail becomes part of the EXIF data, so it has to be set before setExifData()
        // hands that data to the image. Only writeMetadata() changes the file.
        Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
        image->setExifData(exif);
        image->writeMetadata();
        return path;
    }
    static std::string exifValue(const std::string& path, const char* key)
    {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        const auto it = image->exifData().findKey(Exiv2::ExifKey(key));
        // A missing key gives a readable text, so a comparison fails with a message instead of
        // reading past the last entry.
        return it == image->exifData().end() ? std::string("(none)") : it->toString();
    }
    QtImageProcessing processing;
};

} // namespace

TEST_F(QtImageLossless, RightAnglesGiveJpegtransPixelsAndTurnTheExifThumbnail)
{
    if (std::system("jpegtran -version </dev/null >/dev/null 2>&1") != 0)
        KIV_SKIP_OR_FAIL("jpegtran (libjpeg-turbo-progs) not found");
    // 96 x 64: whole blocks in both directions, for every subsampling.
    for (int angle : {90, 180, 270}) {
        SCOPED_TRACE(angle);
        const std::string name = "p" + std::to_string(angle);
        const std::string path = photo(name + ".jpg", 96, 64), reference = file(name + "-jpegtran.jpg");
        // jpegtran has to run first: rotate() below writes over its own input, and both must start
        // from the same upright photo.
        const std::string command = "jpegtran -copy all -rotate " + std::to_string(angle) + " -outfile '" +
                                    reference + "' '" + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        ASSERT_EQ(processing.rotate(wide(path), angle, wide(path)), 0);

        const QImage ours = decodeFile(path), theirs = decodeFile(reference);
        ASSERT_FALSE(ours.isNull());
        // A quarter turn swaps the sides, a half turn keeps them.
        EXPECT_EQ(ours.size(), angle == 180 ? QSize(96, 64) : QSize(64, 96));
        // Equality to the last bit is possible because both tools only rearrange the same
        // compressed coefficients. Encoding the decoded picture again would change some pixels.
        EXPECT_TRUE(ours == theirs) << "not the pixels of jpegtran: decoded and encoded again?";
        EXPECT_EQ(exifValue(path, "Exif.Photo.DateTimeOriginal"), "2021:03:04 05:06:07");
        // The pixels themselves were turned, so the orientation must stay 1; with another value a
        // viewer would turn the photo a second time.
        EXPECT_EQ(exifValue(path, "Exif.Image.Orientation"), "1");
        const QImage thumbnail = decodeBytes(ExifThumbnail::fromFile(path));
        EXPECT_EQ(thumbnail.size(), angle == 180 ? QSize(32, 24) : QSize(24, 32)) << "the thumbnail turns along";
    }
    // An empty folder would let the loop below pass without checking anything.
    EXPECT_EQ(std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator(), false);
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().extension(), ".jpg") << "no temporary file stays: " << entry.path();
}

TEST_F(QtImageLossless, PartlyFilledEdgeBlocksAreTurnedThroughTheDecodedPictureAndKeepEveryPixel)
{
    // 100 x 75: neither side is a whole number of blocks.
    const std::string path = photo("odd.jpg", 100, 75);
    // Decoded before the turn, because rotate() replaces this file. With blocks of 8 pixels, 100
    // leaves 4 over and 75 leaves 3.
    const QImage before = decodeFile(path);
    ASSERT_EQ(processing.rotate(wide(path), 90, wide(path)), 0);
    const QImage after = decodeFile(path);
    ASSERT_EQ(after.size(), QSize(75, 100)) << "nothing cut off";
    QTransform turn;
    // A positive angle turns clockwise here, since the y axis of an image points down. That is the
    // same direction as rotate() with 90.
    turn.rotate(90);
    // A second compression only: the edges are the picture's, not left over blocks.
    EXPECT_LT(largestDifference(after, before.transformed(turn)), 40);
    EXPECT_EQ(exifValue(path, "Exif.Photo.DateTimeOriginal"), "2021:03:04 05:06:07");
}

TEST(LosslessJpeg, OperationsMoveBlocksAndPartlyFilledOnesAreRefused)
{
    const QImage picture = imagetest::pattern(64, 48);
    const std::vector<uint8_t> jpeg = imagetest::encoded(picture, "JPEG", 95);
    // The expected pictures are made from the decoded JPEG, not from the pattern, so the loss of
    // the first compression does not count as a difference.
    const QImage decoded = decodeBytes(jpeg);
    QTransform r90, r180, r270;
    r90.rotate(90);
    r180.rotate(180);
    r270.rotate(270);
    struct Case {
        LosslessJpeg::Operation operation;
        QImage expected;
    } cases[] = {{LosslessJpeg::Operation::Rotate90, decoded.transformed(r90)},
                 {LosslessJpeg::Operation::Rotate180, decoded.transformed(r180)},
                 {LosslessJpeg::Operation::Rotate270, decoded.transformed(r270)},
                 {LosslessJpeg::Operation::FlipHorizontal, decoded.mirrored(true, false)},
                 {LosslessJpeg::Operation::FlipVertical, decoded.mirrored(false, true)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.operation));
        std::vector<uint8_t> out;
        ASSERT_TRUE(LosslessJpeg::transform(jpeg.data(), jpeg.size(), c.operation, out));
        const QImage turned = decodeBytes(out);
        ASSERT_EQ(turned.size(), c.expected.size());
        // Chroma is smoothed across block edges differently; no second compression.
        EXPECT_LE(largestDifference(turned, c.expected), 12);
    }

    // 70 and 50 leave 6 and 2 pixels over after whole blocks of 8, while 64 x 48 above divides
    // evenly even by 16.
    const std::vector<uint8_t> odd = imagetest::encoded(imagetest::pattern(70, 50), "JPEG", 95);
    // Filled beforehand, so that the check for emptiness proves that a refusal clears the output.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_FALSE(LosslessJpeg::transform(odd.data(), odd.size(), LosslessJpeg::Operation::Rotate90, out));
    EXPECT_TRUE(out.empty());
    const std::vector<uint8_t> notJpeg = imagetest::encoded(picture, "PNG");
    EXPECT_FALSE(LosslessJpeg::transform(notJpeg.data(), notJpeg.size(), LosslessJpeg::Operation::Rotate180, out));
    // The header is still there but most of the picture data is not. The call must report failure
    // and not a partly filled picture.
    EXPECT_FALSE(LosslessJpeg::transform(jpeg.data(), jpeg.size() / 3, LosslessJpeg::Operation::Rotate180, out))
        << "a cut file";

    struct Angle {
        double degrees;
        bool right;
        // Angles count modulo 360: -90 is 270, and 450 is 90. 0 and 360 need no turn and 45 and
        // 90.5 are no right angles, so these give false, and their empty operation is not
        // compared.
        LosslessJpeg::Operation operation;
    } angles[] = {{90, true, LosslessJpeg::Operation::Rotate90},    {-90, true, LosslessJpeg::Operation::Rotate270},
                  {450, true, LosslessJpeg::Operation::Rotate90},   {180, true, LosslessJpeg::Operation::Rotate180},
                  {270, true, LosslessJpeg::Operation::Rotate270},  {0, false, {}}, {360, false, {}}, {45, false, {}},
                  {90.5, false, {}}};
    for (const Angle& a : angles) {
        LosslessJpeg::Operation operation{};
        EXPECT_EQ(LosslessJpeg::operationForAngle(a.degrees, operation), a.right) << a.degrees;
        if (a.right) {
            EXPECT_EQ(operation, a.operation) << a.degrees;
        }
    }
}
