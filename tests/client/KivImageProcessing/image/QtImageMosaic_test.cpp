/*
 * Checks how QtImageProcessing joins pictures into a mosaic and how it loads pictures, cover art
 * of audio files among them. The tests write their sources into the fixture's folder, call
 * appendImages() with the canvas size, four margins, a format and a background colour, then read
 * the file back and probe single pixels. The sources are plain colours or stripes, so one probe
 * tells which picture a cell holds, and alpha tells a picture from the background.
 */
#include "kiv/image/MyQtImage.h"
#include "kiv/image/QtImageProcessing.h"

#include "ImageTestSupport.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using imagetest::wide;

namespace {

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

QImage solid(int width, int height, QRgb colour)
{
    // RGB32 has no alpha, so every colour is opaque: solid(5, 5, 0) is black, not transparent.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage read(const std::string& path, QByteArray* format = nullptr)
{
    QImageReader reader(QString::fromStdString(path));
    // The format is asked for before the picture is read, while the reader still stands at its
    // start.
    if (format) *format = reader.format();
    // ARGB32 keeps the alpha by which the tests recognise the background.
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// Alpha is left out, so tests that care about it check it separately. A tolerance of 0 asks for
// equal colours.
bool near(QRgb a, QRgb b, int tolerance = 12)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class QtImageMosaic : public imagetest::ImageFolderTest {
protected:
    std::string picture(const std::string& name, const QImage& image)
    {
        const std::string path = file(name);
        writeFile(path, imagetest::encoded(image, "PNG"));
        return path;
    }
    QtImageProcessing processing;
};

} // namespace

TEST_F(QtImageMosaic, FourImagesFillTwoByTwoCellsFourPixelsApart)
{
    // Six paths for four cells. The missing file takes no cell, so red, green, blue and yellow
    // fill the grid row by row, and the black fifth picture is left over.
    const std::list<std::wstring> paths{wide(picture("r.png", solid(50, 50, qRgb(255, 0, 0)))),
                                        wide(file("missing.png")), // dropped
                                        wide(picture("g.png", solid(80, 40, qRgb(0, 255, 0)))),
                                        wide(picture("b.png", solid(40, 80, qRgb(0, 0, 255)))),
                                        wide(picture("y.png", solid(30, 30, qRgb(255, 255, 0)))),
                                        wide(picture("fifth.png", solid(30, 30, qRgb(0, 0, 0))))};
    // Canvas 214 x 214, margins 5: inner 204, cells 100 x 100 at 5 and 109.
    const std::string out = file("mosaic.png");
    // The inner width of 204 is two cells of 100 and the gap of 4, so the second cell starts at 5
    // + 100 + 4 = 109 and ends at 208.
    ASSERT_EQ(processing.appendImages(paths, 214, 214, wide(out), 5, 5, 5, 5, L".png", 1, 2, 3), 0);
    QByteArray format;
    const QImage mosaic = read(out, &format);
    EXPECT_EQ(format, "png");
    ASSERT_EQ(mosaic.size(), QSize(214, 214));
    struct Probe {
        QPoint at;
        // 55 and 159 are the middles of the cells (5 + 50 and 109 + 50). (5, 5) and (208, 208) are
        // the outermost pixels of the grid and show that the pictures reach the edges of their
        // cells.
        QRgb colour;
    } probes[] = {{{55, 55}, qRgb(255, 0, 0)},    {{159, 55}, qRgb(0, 255, 0)}, {{55, 159}, qRgb(0, 0, 255)},
                  {{159, 159}, qRgb(255, 255, 0)}, {{5, 5}, qRgb(255, 0, 0)},    {{208, 208}, qRgb(255, 255, 0)}};
    for (const Probe& p : probes) {
        EXPECT_EQ(qAlpha(mosaic.pixel(p.at)), 255) << p.at.x() << "," << p.at.y();
        EXPECT_TRUE(near(mosaic.pixel(p.at), p.colour)) << p.at.x() << "," << p.at.y();
    }
    // Margins and the gap show the (transparent) background.
    for (const QPoint at : {QPoint(2, 2), QPoint(107, 50), QPoint(50, 107), QPoint(211, 100)})
        EXPECT_EQ(qAlpha(mosaic.pixel(at)), 0) << at.x() << "," << at.y();
}

TEST_F(QtImageMosaic, OneImageCoversTheInnerAreaCroppedCentred)
{
    // A wide picture: left third red, middle green, right third blue.
    QImage wideImage(300, 100, QImage::Format_RGB32);
    // Scaled to cover a 100 x 100 cell, the picture keeps its size and loses 100 columns on each
    // side. What stays is x 100 to 199, the green third.
    for (int x = 0; x < 300; ++x)
        for (int y = 0; y < 100; ++y)
            wideImage.setPixel(x, y, x < 100 ? qRgb(255, 0, 0) : x < 200 ? qRgb(0, 255, 0) : qRgb(0, 0, 255));
    const std::string out = file("one.jpg");
    ASSERT_EQ(processing.appendImages({wide(picture("wide.png", wideImage))}, 120, 120, wide(out), 10, 10, 10, 10,
                                      L".jpg", 10, 20, 200),
              0);
    QByteArray format;
    const QImage mosaic = read(out, &format);
    EXPECT_EQ(format, "jpeg");
    ASSERT_EQ(mosaic.size(), QSize(120, 120));
    // The 100 x 100 cell shows the middle of the picture only.
    EXPECT_TRUE(near(mosaic.pixel(15, 60), qRgb(0, 255, 0), 30));
    // The cell spans 10 to 109, so 15 and 104 lie close to its two edges. A picture squeezed to
    // fit would show red and blue there. The wide tolerance allows for JPEG loss near the margin.
    EXPECT_TRUE(near(mosaic.pixel(104, 60), qRgb(0, 255, 0), 30));
    // JPEG has no transparency: the background colour.
    EXPECT_TRUE(near(mosaic.pixel(3, 3), qRgb(10, 20, 200), 20));
}

TEST_F(QtImageMosaic, GifOutputAndBadCanvases)
{
    const std::list<std::wstring> paths{wide(picture("r.png", solid(50, 50, qRgb(255, 0, 0)))),
                                        wide(picture("g.png", solid(50, 50, qRgb(0, 255, 0))))};
    const std::string gif = file("m.gif");
    // The format is accepted without its dot as well. 104 is two cells of 50 and the gap of 4, so
    // the second row starts at 54.
    ASSERT_EQ(processing.appendImages(paths, 104, 104, wide(gif), 0, 0, 0, 0, L"gif", 255, 0, 255), 0);
    QByteArray format;
    const QImage mosaic = read(gif, &format);
    EXPECT_EQ(format, "gif");
    EXPECT_TRUE(near(mosaic.pixel(25, 25), qRgb(255, 0, 0), 0));
    // (25, 80) lies in the lower left cell, for which there is no third picture.
    EXPECT_EQ(qAlpha(mosaic.pixel(25, 80)), 0) << "an empty cell is background";

    EXPECT_EQ(processing.appendImages(paths, 0, 100, wide(file("bad.png")), 0, 0, 0, 0, L".png", 0, 0, 0),
              QtImageProcessing::kMosaicInvalidParameter);
    // 400 million pixels would take 1.6 GB at four bytes each; the canvas is refused as a bad
    // parameter, just like an empty one.
    EXPECT_EQ(processing.appendImages(paths, 20000, 20000, wide(file("bad.png")), 0, 0, 0, 0, L".png", 0, 0, 0),
              QtImageProcessing::kMosaicInvalidParameter);
    // The folder "no" does not exist, so the canvas is fine and only the writing fails.
    EXPECT_EQ(processing.appendImages(paths, 100, 100, wide(file("no/folder.png")), 0, 0, 0, 0, L".png", 0, 0, 0),
              QtImageProcessing::kMosaicWriteFailed);
    EXPECT_EQ(processing.appendImages(paths, 100, 100, wide(file("m.nosuchformat")), 0, 0, 0, 0, L".nosuchformat",
                                      0, 0, 0),
              QtImageProcessing::kMosaicWriteFailed);
    EXPECT_FALSE(std::filesystem::exists(file("bad.png")));
}

TEST_F(QtImageMosaic, CoverArtOfAudioFilesIsDrawnAndLoadedAsAnImage)
{
    if (!imagetest::haveFfmpeg()) KIV_SKIP_OR_FAIL("ffmpeg is not installed");
    const std::string mp3 = file("song.mp3");
    ASSERT_TRUE(imagetest::makeAudio(mp3, "libmp3lame"));
    const std::vector<uint8_t> png = imagetest::encoded(solid(60, 40, qRgb(255, 0, 255)), "PNG");
    {
        // The inner scope closes the tagged file before it is loaded below. Inside it this
        // variable hides the fixture's file() method.
        TagLib::MPEG::File file(mp3.c_str());
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
        frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(png.data()), png.size()));
        // "true" creates the ID3v2 tag if the file has none. The tag takes ownership of the frame,
        // so it must not be deleted here.
        file.ID3v2Tag(true)->addFrame(frame);
        ASSERT_TRUE(file.save());
    }
    const auto loaded = processing.loadImage(wide(mp3));
    ASSERT_TRUE(loaded);
    // The size is that of the embedded picture, which shows that the cover was loaded and not some
    // icon.
    EXPECT_EQ(loaded->getWidth(), 60);
    EXPECT_EQ(loaded->getHeight(), 40);
    const std::string bare = file("bare.mp3");
    ASSERT_TRUE(imagetest::makeAudio(bare, "libmp3lame"));
    EXPECT_FALSE(processing.loadImage(wide(bare))) << "audio without a picture";
    EXPECT_TRUE(processing.loadImage(wide(picture("p.png", solid(5, 5, 0)))));

    const std::string out = file("audio.png");
    ASSERT_EQ(processing.appendImages({wide(mp3)}, 50, 50, wide(out), 0, 0, 0, 0, L".png", 0, 0, 0), 0);
    // The cover is scaled and cropped, but it has one colour and PNG loses nothing, so the match
    // must be exact.
    EXPECT_TRUE(near(read(out).pixel(25, 25), qRgb(255, 0, 255), 0));
}
