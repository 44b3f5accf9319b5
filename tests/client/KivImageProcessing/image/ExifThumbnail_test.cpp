// The thumbnail that cameras embed in a photo's EXIF data: read as exiftool
// reads it, and used for small pictures only when it can stand for the photo.
#include "kiv/image/ExifThumbnail.h"
#include "kiv/image/MyQtImage.h"
#include "kiv/image/QtImageProcessing.h"

#include "ImageTestSupport.h"

#include <exiv2/exiv2.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

using imagetest::fileBytes;
using imagetest::wide;
using imagetest::writeFile;

namespace {

// Red for the photo and blue for the thumbnail, so that one pixel of a scaled picture tells which
// of the two it was made from.
const QRgb kPhotoColour = qRgb(220, 30, 30);
const QRgb kThumbnailColour = qRgb(30, 30, 220);

QImage plain(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

/// The colour nearer to the pixel: the photo's or the thumbnail's.
bool fromThumbnail(const QImage& image)
{
    const QRgb c = image.pixel(image.width() / 2, image.height() / 2);
    // Compares two channels instead of exact colours, because JPEG and scaling shift the values a
    // little. The photo's colour gives 30 > 220, false; the thumbnail's gives 220 > 30, true.
    return qBlue(c) > qRed(c);
}

class ExifThumbnailTest : public imagetest::ImageFolderTest {
protected:
    /// A red JPEG of width x height whose EXIF data holds thumbnail as its thumbnail.
    std::string photo(const std::string& name, int width, int height, const std::vector<uint8_t>& thumbnail)
    {
        const std::string path = file(name);
        // The JPEG has to exist first, since Exiv2 opens it and adds the metadata to it.
        writeFile(path, imagetest::encoded(plain(width, height, kPhotoColour), "JPEG", 90));
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Make"] = "Kiv test camera";
        // Writes into exif, so it must come before setExifData hands that data to the image;
        // nothing reaches the file until writeMetadata.
        Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail.data(), static_cast<long>(thumbnail.size()));
        image->setExifData(exif);
        image->writeMetadata();
        return path;
    }
    static std::vector<uint8_t> blueThumbnail(int width, int height)
    {
        return imagetest::encoded(plain(width, height, kThumbnailColour), "JPEG", 90);
    }
    QtImageProcessing processing;
};

} // namespace

TEST_F(ExifThumbnailTest, TheBytesAreTheOnesExiftoolReads)
{
    // Input comes from /dev/null, so the probe cannot wait for the terminal, and only its exit
    // status counts.
    if (std::system("exiftool -ver </dev/null >/dev/null 2>&1") != 0)
        KIV_SKIP_OR_FAIL("exiftool (libimage-exiftool-perl) not found");
    // exiftool writes the thumbnail, so the reading is checked against another writer too.
    const std::string path = file("camera.jpg"), thumbnail = file("thumb.jpg"), read = file("read.bin");
    writeFile(path, imagetest::encoded(plain(640, 480, kPhotoColour), "JPEG", 90));
    writeFile(thumbnail, blueThumbnail(160, 120));
    // The single quotes keep the shell from taking the < in the option as a redirection. The
    // option -overwrite_original changes the photo in place without leaving a backup copy.
    const std::string write = "exiftool -q -overwrite_original '-ThumbnailImage<=" + thumbnail + "' '" + path + "'";
    ASSERT_EQ(std::system(write.c_str()), 0) << write;
    const std::string extract = "exiftool -b -ThumbnailImage '" + path + "' > '" + read + "'";
    ASSERT_EQ(std::system(extract.c_str()), 0) << extract;

    const std::vector<uint8_t> expected = fileBytes(read);
    // Without this, an extraction that gave nothing would match a reader that finds nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ExifThumbnail::fromFile(path), expected);
    const std::vector<uint8_t> whole = fileBytes(path);
    EXPECT_EQ(ExifThumbnail::fromBytes(whole.data(), whole.size()), expected);

    // Without a thumbnail, and for what is no JPEG or no file: nothing.
    const std::string bare = file("bare.jpg");
    writeFile(bare, imagetest::encoded(plain(64, 48, kPhotoColour), "JPEG"));
    EXPECT_TRUE(ExifThumbnail::fromFile(bare).empty());
    const std::vector<uint8_t> png = imagetest::encoded(plain(8, 8, kPhotoColour), "PNG");
    EXPECT_TRUE(ExifThumbnail::fromBytes(png.data(), png.size()).empty());
    // The first 40 bytes still begin like a JPEG but are far too few to hold the thumbnail.
    EXPECT_TRUE(ExifThumbnail::fromBytes(whole.data(), 40).empty()) << "a cut file";
    EXPECT_TRUE(ExifThumbnail::fromFile(file("missing.jpg")).empty());
}

TEST_F(ExifThumbnailTest, SmallTargetsAreMadeFromTheThumbnailLargerOnesFromThePhoto)
{
    const std::string path = photo("photo.jpg", 640, 480, blueThumbnail(160, 120));
    const std::vector<uint8_t> bytes = fileBytes(path);
    // In these cases the longer side of the requested box decides, against the thumbnail's 160. A
    // box of 160 x 160 still uses the thumbnail, but 161 x 100 goes to the photo, although its
    // result of 133 x 100 would fit inside the thumbnail. Without fill the photo's 4:3 shape is
    // kept: 100 x 640 / 480 gives 133. With fill the result has the size of the box.
    struct Case {
        int width, height;
        bool fill;
        QSize size;
        bool thumbnail;
    } cases[] = {{100, 100, false, {100, 75}, true},  {100, 100, true, {100, 100}, true},
                 {160, 160, false, {160, 120}, true}, {200, 200, false, {200, 150}, false},
                 {161, 100, false, {133, 100}, false}};
    // Both ways of loading must offer the thumbnail. The loop variable is a reference because the
    // list holds unique pointers, which cannot be copied out of it.
    for (const auto& loaded : {processing.loadFromFile(wide(path)), processing.loadFromBytes(bytes.data(), bytes.size())}) {
        ASSERT_TRUE(loaded);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.fill ? " fill" : ""));
            const auto scaled = processing.scale(loaded.get(), c.width, c.height, c.fill);
            ASSERT_TRUE(scaled);
            // The reference points into scaled, so it is used only while scaled is alive.
            const QImage& image = static_cast<MyQtImage*>(scaled.get())->image();
            EXPECT_EQ(image.size(), c.size);
            EXPECT_EQ(fromThumbnail(image), c.thumbnail);
        }
    }
}

TEST_F(ExifThumbnailTest, AThumbnailThatCannotStandForThePhotoGivesWayToTheDecodedPicture)
{
    std::vector<uint8_t> corrupt = blueThumbnail(160, 120);
    corrupt.resize(corrupt.size() / 4); // the header survives, the picture does not
    // Begins with the two bytes that open every JPEG, so a check of the start alone would accept
    // it.
    const std::vector<uint8_t> junk{0xFF, 0xD8, 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    // Each thumbnail fails for a different reason. The letterboxed one is 4:3 while its photo is
    // 16:9, so using it would show the wrong shape; the right answer is 100 x 360 / 640 = 56 high.
    // The one larger than its photo has the right shape and is ruled out by size alone, and the 80
    // x 60 one would have to be enlarged to reach 100.
    struct Case {
        const char* what;
        int width, height;
        std::vector<uint8_t> thumbnail;
        QSize answer;
    } cases[] = {
        {"cut", 640, 480, corrupt, {100, 75}},
        {"junk", 640, 480, junk, {100, 75}},
        {"larger than the photo", 120, 90, blueThumbnail(160, 120), {100, 75}},
        {"letterboxed", 640, 360, blueThumbnail(160, 120), {100, 56}},
        {"smaller than the target", 640, 480, blueThumbnail(80, 60), {100, 75}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = photo(std::string(c.what) + ".jpg", c.width, c.height, c.thumbnail);
        const auto loaded = processing.loadFromFile(wide(path));
        ASSERT_TRUE(loaded);
        // An intact 160 x 120 thumbnail of a 640 x 480 photo is used for this same box in the test
        // above, so a red result here is due to the thumbnail and not to the target size.
        const auto scaled = processing.scale(loaded.get(), 100, 100, false);
        ASSERT_TRUE(scaled);
        const QImage& image = static_cast<MyQtImage*>(scaled.get())->image();
        EXPECT_EQ(image.size(), c.answer);
        EXPECT_FALSE(fromThumbnail(image));
    }
}
