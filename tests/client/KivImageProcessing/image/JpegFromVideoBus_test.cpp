// Video frames from a test streaming service ("KivStreamer") on a real bus:
// the project's directory (VekDirectory.so) in this process on 127.0.0.1 of
// a private network namespace. The service grabs a real frame with ffmpeg
// (bottom-up BGR rows and a 40-byte header, as the engine sends them).
#include "kiv/image/IImageProcessing.h"

#include "ImageTestSupport.h"
#include "InProcessDirectory.h"
#include "LogCapture.h"

#include "kiv/platform/Bitmap.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/vek/VekSatelliteDelegate.h"
#include "kiv/foundation/ResultCodes.h"

#include <QImageReader>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

using imagetest::wide;

namespace {

/// The frame of a video as ffmpeg decodes it: rows top-down in pix_fmt.
std::string rawFrame(const std::string& video, const char* pixelFormat)
{
    // "-frames:v 1" ends the decoding after the first frame, and the final "-" sends the bytes to
    // standard output. They come without header or row padding, so a 320 x 240 frame with three
    // bytes a pixel is 230,400 bytes.
    return imagetest::output("ffmpeg -nostdin -v error -i '" + video + "' -frames:v 1 -f rawvideo -pix_fmt " +
                             pixelFormat + " -");
}

// A satellite that answers each request according to the mode a test has set and remembers what it
// was asked. m_lock guards both, so that a test may set the mode or read the request while the
// handler runs on another thread.
class StreamingService : public VekSatellite {
public:
    // Frame sends a proper reply and Refuse returns a failure code. Malformed reports success but
    // sends one text in place of three elements. WrongBits sends the same rows as Frame under a
    // header that claims 32 bits a pixel.
    enum class Mode { Frame, Refuse, Malformed, WrongBits };
    void setMode(Mode mode)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_mode = mode;
    }
    std::vector<std::wstring> lastRequest()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_request;
    }
    // Must match the size clip() gives its video, because extract() cuts the decoded bytes into
    // rows by this width. Both are read without m_lock, so change them only while no request is
    // running.
    int width{320}, height{240};

protected:
    void DeclareServices() override
    {
        AddService(L"ExtractJpegFromVideo", L"Extract video thumbnail",
                   new VekSatelliteDelegateMember<StreamingService>(this, &StreamingService::extract));
    }

private:
    int extract(const wchar_t*, const VARIANT& parameters, VARIANT* out)
    {
        Mode mode;
        {
            // The lock is held only to copy the mode and note the request, not while ffmpeg runs.
            // Noting comes before the mode is acted on, so refused requests show in lastRequest()
            // too.
            std::lock_guard<std::mutex> lock(m_lock);
            mode = m_mode;
            m_request.clear();
            m_request.push_back(std::to_wstring(VUtil::GetElement_long(parameters, 0)));
            m_request.push_back(VUtil::GetElementWString(parameters, 1));
            m_request.push_back(VUtil::GetBoolElementLoose(parameters, 2) ? L"true" : L"false");
            // The last entry is the number of parameters, not a parameter, so an added or dropped
            // one shows in the comparison.
            m_request.push_back(std::to_wstring(VUtil::GetArrayLength(parameters)));
        }
        if (mode == Mode::Refuse) return E_FAIL;
        // The return code is success, so the requester can notice the fault only when it takes the
        // reply apart.
        if (mode == Mode::Malformed) {
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            VUtil::PutElement_wstring(*out, 0, L"no frame here");
            return 0;
        }
        const std::string rows = rawFrame(kiv::platform::wideToFileName(VUtil::GetElementWString(parameters, 1)),
                                          "bgr24");
        // Bottom-up, as a DIB keeps them.
        std::string bottomUp;
        const std::size_t stride = static_cast<std::size_t>(width) * 3;
        // 230,400 / 960 gives 240 rows, and y runs from 239 down to 0. Testing y before it is
        // decremented ends the loop after row 0, which "y >= 0" could not do with an unsigned
        // counter. A DIB pads its rows to four bytes; 960 is a multiple of four, so nothing is
        // added here.
        for (std::size_t y = rows.size() / stride; y-- > 0;) bottomUp.append(rows, y * stride, stride);
        BITMAPINFOHEADER header;
        header.biWidth = width;
        header.biHeight = height;
        // WrongBits changes this field alone: the rows and biSizeImage still describe 24-bit data.
        header.biBitCount = mode == Mode::WrongBits ? 32 : 24;
        header.biSizeImage = static_cast<uint32_t>(bottomUp.size());
        uint8_t head[40];
        kiv::platform::writeBitmapInfoHeader(header, head);
        // The requester receives this as element 0 of its reply.
        HeldVariant pixels, info;
        PutBinaryIntoVariant(pixels.v, bottomUp.data(), static_cast<int>(bottomUp.size()));
        PutBinaryIntoVariant(info.v, reinterpret_cast<const char*>(head), 40);
        VUtil::CreateArray(*out, VT_VARIANT, 3);
        VUtil::PutElement_VARIANT(*out, 0, pixels.v);
        VUtil::PutElement_VARIANT(*out, 1, info.v);
        VUtil::PutElement_wstring(*out, 2, L"frame facts");
        return 0;
    }

    std::mutex m_lock;
    Mode m_mode{Mode::Frame};
    std::vector<std::wstring> m_request;
};

/// The image service's side: a satellite that only asks.
class Caller : public VekSatellite {
protected:
    void DeclareServices() override {}
};

class JpegFromVideoNetns : public imagetest::ImageFolderTest {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp() before anything is started, yet GoogleTest still calls
        // TearDown().
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivimage_bus_netns)";
        ImageFolderTest::SetUp();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_IMAGE_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only once initialize() has succeeded, so that TearDown() does not close a directory
        // this test never opened.
        m_started = true;
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(caller.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
    }
    void TearDown() override
    {
        // Both satellites leave the bus before the directory that serves them is closed.
        caller.Disconnect();
        streamer.Disconnect();
        if (m_started) InProcessDirectory::get(KIV_IMAGE_VEK_DIRECTORY).close(0);
    }
    // Returns the path of a one-second clip in the test's folder, or an empty string when ffmpeg
    // fails, which the tests turn into a skip or a failure.
    std::string clip()
    {
        const std::string path = file("clip.mp4");
        const std::string command = "ffmpeg -nostdin -y -v error -f lavfi -i testsrc=duration=1:size=320x240:rate=25 "
                                    "-c:v mpeg4 -q:v 2 '" + path + "'";
        return std::system(command.c_str()) == 0 ? path : std::string();
    }

    StreamingService streamer;
    Caller caller;

private:
    bool m_started{false};
};

} // namespace

TEST_F(JpegFromVideoNetns, TheFrameIsSavedInTheOutputsKindAndTheThirdValueComesBack)
{
    const std::string video = clip();
    if (video.empty()) KIV_SKIP_OR_FAIL("ffmpeg cannot make an MPEG-4 clip");
    const std::string out = file("frame.png");
    HeldVariant result;
    LogCapture log;
    const int code = IImageProcessing::JpegFromVideo(caller, wide(video), wide(out), true, result.v);
    ASSERT_EQ(code, 0) << log.text();
    // The service is sent a 0, the video and the flag. The output path is not among them: writing
    // the file is the caller's part.
    EXPECT_EQ(streamer.lastRequest(), (std::vector<std::wstring>{L"0", wide(video), L"true", L"3"}));
    ASSERT_EQ(result.v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(result.v.bstrVal), L"frame facts");

    QImageReader reader(QString::fromStdString(out));
    EXPECT_EQ(reader.format(), "png");
    const QImage frame = reader.read().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(frame.size(), QSize(320, 240));
    // Exactly ffmpeg's own frame, top row first.
    const std::string rgb = rawFrame(video, "rgb24");
    ASSERT_EQ(rgb.size(), 320u * 240u * 3u);
    // The first, a middle and the last row: a frame left bottom-up would show at 0 and 239. 960 is
    // 320 pixels of three bytes, so padding at the end of a scan line is not compared.
    for (int y : {0, 100, 239})
        EXPECT_EQ(std::memcmp(frame.constScanLine(y), rgb.data() + static_cast<std::size_t>(y) * 960, 960), 0) << y;

    const std::string jpeg = file("frame.jpg");
    ASSERT_EQ(IImageProcessing::JpegFromVideo(caller, wide(video), wide(jpeg), false, result.v), 0);
    EXPECT_EQ(QImageReader(QString::fromStdString(jpeg)).format(), "jpeg");
    EXPECT_EQ(streamer.lastRequest()[2], L"false");
}

TEST_F(JpegFromVideoNetns, FailuresAndBadFrames)
{
    const std::string video = clip();
    if (video.empty()) KIV_SKIP_OR_FAIL("ffmpeg cannot make an MPEG-4 clip");
    HeldVariant result;
    {
        LogCapture log;
        streamer.setMode(StreamingService::Mode::Refuse);
        EXPECT_EQ(IImageProcessing::JpegFromVideo(caller, wide(video), wide(file("a.jpg")), false, result.v), -1);
        // 80004005 is E_FAIL in hexadecimal, the code that Refuse returns.
        EXPECT_NE(log.text().find("IImageProcessing::JpegFromVideo failed hr 80004005"), std::string::npos);
    }
    {
        LogCapture log;
        streamer.setMode(StreamingService::Mode::Malformed);
        EXPECT_EQ(IImageProcessing::JpegFromVideo(caller, wide(video), wide(file("b.jpg")), false, result.v), -1);
        EXPECT_NE(log.text().find("IImageProcessing::JpegFromVideo failed to parse result"), std::string::npos);
    }
    // A frame that is no 24-bit frame: no picture, but the reply is still answered.
    streamer.setMode(StreamingService::Mode::WrongBits);
    // The result is 0 and the text comes back, so a zero code alone does not prove that a file was
    // written.
    EXPECT_EQ(IImageProcessing::JpegFromVideo(caller, wide(video), wide(file("c.jpg")), false, result.v), 0);
    EXPECT_EQ(result.v.vt, VT_BSTR);
    EXPECT_FALSE(std::filesystem::exists(file("c.jpg")));
    // No streaming service on the bus.
    streamer.Disconnect();
    EXPECT_EQ(IImageProcessing::JpegFromVideo(caller, wide(video), wide(file("d.jpg")), false, result.v), -1);
    EXPECT_FALSE(std::filesystem::exists(file("a.jpg")));
    EXPECT_FALSE(std::filesystem::exists(file("b.jpg")));
    EXPECT_FALSE(std::filesystem::exists(file("d.jpg")));
}
