/*
 * Runs QtImageProcessing::rotate on real files in a temporary folder and judges it by what is on
 * disk afterwards. Pixels are read back with a plain QImageReader and metadata with Exiv2, so the
 * checks do not depend on the code under test. Besides the turned image, the tests hold rotate to
 * its side effects: EXIF data and file mode survive, refused calls leave the source and
 * destination alone, and no extra file stays in the folder. Passing the same path as source and
 * destination means turning in place.
 */
#include "kiv/image/MyQtImage.h"
#include "kiv/image/QtImageProcessing.h"

#include "ImageTestSupport.h"

#include <exiv2/exiv2.hpp>

#include <QImageReader>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using imagetest::wide;

namespace {

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// QImageReader does not apply the EXIF orientation unless told to, so sizes and pixels here are
// those stored in the file, not those a viewer would show.
QImage read(const std::string& path)
{
    QImageReader reader(QString::fromStdString(path));
    return reader.read();
}

// Opens the file anew on each call, so it sees what was written to disk. A missing key gives
// (none) instead of an exception, which keeps the failure readable in EXPECT_EQ.
std::string exifValue(const std::string& path, const char* key)
{
    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("(none)") : it->toString();
}

class QtImageRotate : public imagetest::ImageFolderTest {
protected:
    /// A 64 x 32 JPEG with EXIF (DateTimeOriginal, Orientation 6).
    std::string photo(const std::string& name)
    {
        const std::string path = file(name);
        // The JPEG must exist before Exiv2 opens it, since Exiv2 adds metadata to an existing
        // file.
        writeFile(path, imagetest::encoded(imagetest::pattern(64, 32), "JPEG", 95));
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Photo.DateTimeOriginal"] = "2020:05:17 10:11:12";
        // The cast picks the 16 bit type that EXIF prescribes for this tag. Value 6 tells viewers
        // to turn the stored 64 x 32 pixels a quarter clockwise, so the photo is seen as 32 x 64.
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(6);
        exif["Exif.Image.Make"] = "Kiv test camera";
        image->setExifData(exif);
        // Up to here the tags exist only in memory; this call puts them into the file.
        image->writeMetadata();
        return path;
    }
    /// Names in the folder, to see that no temporary file stays behind.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
        // A directory iterator gives names in no fixed order, so they are sorted to be compared
        // with a list.
        std::sort(out.begin(), out.end());
        return out;
    }
    QtImageProcessing processing;
};

} // namespace

TEST_F(QtImageRotate, APhotoTurnedInPlaceKeepsItsExifWithOrientationOne)
{
    const std::string path = photo("photo.jpg");
    ASSERT_EQ(processing.rotate(wide(path), 90, wide(path)), 0);
    // The size tells whether the orientation was honoured: turning the stored pixels by 90 degrees
    // alone would leave 32 x 64.
    const QImage turned = read(path);
    // Seen upright as 32 x 64, a quarter turn more gives 64 x 32.
    EXPECT_EQ(turned.size(), QSize(64, 32));
    EXPECT_EQ(exifValue(path, "Exif.Photo.DateTimeOriginal"), "2020:05:17 10:11:12");
    EXPECT_EQ(exifValue(path, "Exif.Image.Make"), "Kiv test camera");
    // The turn is now in the pixels themselves. A tag still at 6 would make viewers turn the photo
    // once more.
    EXPECT_EQ(exifValue(path, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(names(), std::vector<std::string>{"photo.jpg"});
}

TEST_F(QtImageRotate, AnglesTurnClockwiseIntoTheDestinationsFormat)
{
    QImage source = imagetest::pattern(40, 20);
    const std::string png = file("in.png");
    writeFile(png, imagetest::encoded(source, "PNG"));
    // Clockwise by 90 degrees the bottom left pixel (0, 19) of the 40 x 20 source moves to the top
    // left; by 180 it is the bottom right (39, 19), by 270 the top right (39, 0). PNG is lossless,
    // so one exact pixel tells the direction.
    struct Case {
        double angle;
        QSize size;
        QPoint sourceCorner; // the source pixel that lands at (0, 0)
    } cases[] = {{90, {20, 40}, {0, 19}}, {180, {40, 20}, {39, 19}}, {270, {20, 40}, {39, 0}}, {360, {40, 20}, {0, 0}}};
    for (const Case& c : cases) {
        const std::string out = file("out" + std::to_string(static_cast<int>(c.angle)) + ".png");
        ASSERT_EQ(processing.rotate(wide(png), c.angle, wide(out)), 0) << c.angle;
        const QImage turned = read(out);
        EXPECT_EQ(turned.size(), c.size) << c.angle;
        EXPECT_EQ(turned.pixel(0, 0) & 0xFFFFFF, source.pixel(c.sourceCorner) & 0xFFFFFF) << c.angle;
    }
    // Any angle: 45 degrees makes a larger image.
    ASSERT_EQ(processing.rotate(wide(png), 45, wide(file("out45.png"))), 0);
    // The box around the turned image is about (40 + 20) * 0.707 = 42 pixels wide.
    EXPECT_GT(read(file("out45.png")).width(), 40);
    // The destination's suffix picks the format.
    ASSERT_EQ(processing.rotate(wide(png), 90, wide(file("as.jpg"))), 0);
    QImageReader reader(QString::fromStdString(file("as.jpg")));
    EXPECT_EQ(reader.format(), "jpeg");
}

TEST_F(QtImageRotate, RefusalsLeaveEveryFileAsItWas)
{
    const QImage source = imagetest::pattern(16, 8);
    const std::string bmp = file("in.bmp"), tiff = file("in.tif"), text = file("notes.jpg"), png = file("in.png");
    writeFile(bmp, imagetest::encoded(source, "BMP"));
    writeFile(png, imagetest::encoded(source, "PNG"));
    // Qt writes TIFF only if its plugin is installed. Without it the bytes are empty and the TIFF
    // check further down is left out.
    const std::vector<uint8_t> tiffBytes = imagetest::encoded(source, "TIFF");
    writeFile(tiff, tiffBytes);
    // The suffix promises a JPEG but the content is text, so the refusal has to come from loading.
    writeFile(text, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
    // A BMP source is refused even when the destination is a PNG, and with the same code as an
    // unknown destination suffix. A missing folder is found only when writing and has its own
    // code.
    struct Case {
        std::string source, destination;
        int code;
    } cases[] = {
        {bmp, bmp, QtImageProcessing::kRotateNotWritable},
        {bmp, file("bmp-out.png"), QtImageProcessing::kRotateNotWritable},
        {file("missing.jpg"), file("missing-out.jpg"), QtImageProcessing::kRotateNotLoadable},
        {text, text, QtImageProcessing::kRotateNotLoadable},
        {png, file("unknown.xyz"), QtImageProcessing::kRotateNotWritable},
        {png, file("no/such/folder.png"), QtImageProcessing::kRotateWriteFailed},
    };
    if (!tiffBytes.empty()) {
        EXPECT_EQ(processing.rotate(wide(tiff), 90, wide(tiff)), QtImageProcessing::kRotateNotWritable);
    }
    // Taken before the loop, because two of the cases use the source as destination and could
    // overwrite it.
    const std::string bmpBefore = readFileBytes(bmp), textBefore = readFileBytes(text);
    for (const Case& c : cases)
        EXPECT_EQ(processing.rotate(wide(c.source), 90, wide(c.destination)), c.code) << c.source << " -> " << c.destination;
    EXPECT_EQ(readFileBytes(bmp), bmpBefore);
    EXPECT_EQ(readFileBytes(text), textBefore);
    // A refusal must not leave a new file at the destination either.
    EXPECT_FALSE(std::filesystem::exists(file("bmp-out.png")));
    EXPECT_FALSE(std::filesystem::exists(file("missing-out.jpg")));
}

TEST_F(QtImageRotate, AReadOnlyTargetIsNotReplaced)
{
    const std::string path = photo("locked.jpg");
    // Replacing a file by renaming needs write permission on the folder, not on the file, so a
    // read-only mode alone would not stop it. The expected failure shows that the target's own
    // mode is respected.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::string before = readFileBytes(path);
    EXPECT_EQ(processing.rotate(wide(path), 90, wide(path)), QtImageProcessing::kRotateWriteFailed);
    EXPECT_EQ(readFileBytes(path), before);
    EXPECT_EQ(names(), std::vector<std::string>{"locked.jpg"}) << "no temporary file stays";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0444u);

    // A writable target keeps its mode through the replacement.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(processing.rotate(wide(path), 90, wide(path)), 0);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // A newly created file usually gets 0644 or 0600, so 0640 can only be here if the old mode was
    // carried over.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}
