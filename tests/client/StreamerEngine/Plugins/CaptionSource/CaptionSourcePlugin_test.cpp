// The caption input with a stand-in image service on the real bus (the
// directory loaded in process, in a private network namespace): what it
// asks for, the frames it repeats, and answers it must refuse.
#include "kiv/captionsource/CaptionSourcePlugin.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/StreamDescriptionInternal.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

using namespace kiv::streamer;

namespace {

// The build passes this folder in as a macro. SetUp and TearDown both fetch the directory library
// by the same path below it.
const std::string kBin = KIV_CAPTION_BIN_DIR;

/// Answers "Generate Text Image" with a picture of the chosen size, or a
/// chosen number of bytes, or an error code; records what it was asked.
class StandInImageService : public VekSatellite {
public:
    // Size reported in the answer, whatever size was asked for, so a test can tell whether the
    // plug-in follows the request or the reply.
    LONG width{240}, height{240};
    // Independent of width and height, so the answer can carry more or fewer bytes than its stated
    // size needs.
    long byteCount{-1}; // -1: width × height × 3
    // Any value but 0 is returned in place of a picture.
    LONG fail{0};
    // Guards the recorded request fields below. The settings above are read without it, so the
    // tests change them between opens, not during one.
    std::mutex lock;
    std::wstring background, text;
    LONG askedWidth{0}, askedHeight{0};

protected:
    void DeclareServices() override
    {
        AddService(L"Generate Text Image", L"stand-in",
                   new VekSatelliteDelegateMember<StandInImageService>(this, &StandInImageService::generate));
    }

private:
    int generate(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        {
            // The request is recorded before the error check, so a refused call leaves its
            // arguments behind too. The inner block releases the lock before the picture is built.
            std::lock_guard<std::mutex> guard(lock);
            background = VUtil::GetElementWString(in, 0);
            text = VUtil::GetElementWString(in, 1);
            askedWidth = VUtil::GetElement_long(in, 2);
            askedHeight = VUtil::GetElement_long(in, 3);
        }
        if (fail != 0)
            return fail;
        // With the default byteCount a 320 × 100 picture gets 96000 bytes. Each byte is 7, the
        // value the frame check looks for.
        std::vector<char> pixels(byteCount >= 0 ? static_cast<size_t>(byteCount) : size_t(width) * height * 3, 7);
        HeldVariant data, answer;
        PutBinaryIntoVariant(data.v, pixels.data(), static_cast<int>(pixels.size()));
        // The answer is an array of three elements: the pixel bytes, then the width, then the
        // height.
        VUtil::CreateVariantArray(answer.v, 3);
        VUtil::PutElement_VARIANT(answer.v, 0, data.v);
        VUtil::PutElement_long(answer.v, 1, width);
        VUtil::PutElement_long(answer.v, 2, height);
        VariantClear(out);
        *out = answer.v;
        // The plain assignment above handed the array to the caller. Emptying the local variant
        // leaves *out as its single holder, so it cannot be cleared twice.
        VariantInit(&answer.v);
        return 0;
    }
};

// Brings up the directory before a test body and leaves the image service unconnected, so a test
// can also try the plug-in without one. A test that needs the service calls startService() itself.
class CaptionNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but GoogleTest still calls TearDown.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest captionsource_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set once initialize has succeeded. After a skip or a failed assertion it stays false,
        // and TearDown does not close a directory that was not started.
        m_directory = true;
    }
    void TearDown() override
    {
        // The service leaves the bus while the directory is still up. This also runs when
        // startService() was not called.
        m_service.Disconnect();
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
    }
    void startService() { ASSERT_EQ(m_service.Connect(L"127.0.0.1", L"TzImageProcessor"), 0); }

    TempRoot m_root;
    bool m_directory{false};
    StandInImageService m_service;
};

} // namespace

// Opens one medium per row and follows it through the request sent, the stream and medium
// descriptions, five frames and the calls the plug-in turns down.
TEST_F(CaptionNetns, TextBecomesARepeatedPictureOfTheSizeMade)
{
    startService();
    struct Case {
        const char* url;
        std::wstring text;
        LONG width, height;
    };
    // The rows fix four rules: %20 reaches the service undecoded, the scheme may be in capitals, a
    // kiverror text keeps its line break, and another scheme still opens but with an empty text.
    const std::vector<Case> cases = {
        {"text://Hello%20World", L"Hello%20World", 240, 240},
        {"TEXT://Shouted", L"Shouted", 240, 240},
        {"kiverror://Stream failed\nTry again", L"Stream failed\nTry again", 320, 100},
        {"http://example.invalid/x", L"", 240, 240},
    };
    for (const Case& test : cases) {
        // The 320 × 100 row answers with a size other than the 240 × 240 requested; everything
        // described afterwards must follow the answer.
        m_service.width = test.width;
        m_service.height = test.height;
        CaptionSourcePlugin plugin;
        ErrorInternal error;
        MediumDescriptionInternal medium(test.url);
        medium.setTitle("News");
        ASSERT_TRUE(plugin.open(&medium, &error)) << test.url;
        {
            std::lock_guard<std::mutex> guard(m_service.lock);
            EXPECT_EQ(m_service.text, test.text) << test.url;
            EXPECT_EQ(m_service.background, L"kivLogo_120.jpg");
            EXPECT_EQ(m_service.askedWidth, 240);
            EXPECT_EQ(m_service.askedHeight, 240);
        }
        OutputStreamDescriptionInternal out;
        plugin.getOutputStreamDescription(&out);
        VideoPacketDescription* video = out.getVideoDescription();
        EXPECT_STREQ(video->getCodec(), "raw");
        EXPECT_EQ(video->getPixelFormat(), PIXEL_RGB24);
        EXPECT_EQ(video->getWidth(), test.width);
        EXPECT_EQ(video->getHeight(), test.height);
        // 240 is 24 bits per pixel times 10 frames a second: 240 × 240 gives 13824000, 320 × 100
        // gives 7680000.
        EXPECT_EQ(video->getBitrate(), test.width * test.height * 240);
        EXPECT_DOUBLE_EQ(video->getFrameRate(), 10.0);
        MediumDescriptionInternal described;
        plugin.getMediumDescription(&described);
        EXPECT_STREQ(described.getTitle(), "News");
        EXPECT_EQ(described.getDuration(), 60000u);
        EXPECT_TRUE(described.isLive());
        EXPECT_FALSE(described.isSeekable());
        // start and stop change nothing: the time stamps go on without end.
        for (uint64_t i = 0; i < 5; ++i) {
            // Stopping and starting before the third frame must not reset the clock: that frame is
            // still expected at 200000.
            if (i == 2) {
                EXPECT_TRUE(plugin.stop());
                EXPECT_TRUE(plugin.start());
            }
            PACKETTYPE type{};
            unsigned char* data = nullptr;
            unsigned size = 0;
            uint64_t time = 0, duration = 0;
            void* context = nullptr;
            bool flag = false;
            ASSERT_TRUE(plugin.readFrame(type, data, size, time, duration, context, flag));
            EXPECT_EQ(type, VIDEO);
            EXPECT_EQ(size, static_cast<unsigned>(test.width * test.height * 3));
            EXPECT_EQ(data[0], 7);
            // Ten frames a second with a step of 100000 means time stamps in microseconds, the
            // first being 0.
            EXPECT_EQ(time, i * 100000);
            EXPECT_EQ(duration, 100000u);
            // Each frame goes back with the context readFrame gave for it, before the next one is
            // read.
            plugin.freeFrame(data, context);
        }
        uint64_t position = 0;
        EXPECT_EQ(plugin.getPosition(position), PLUGIN_NOT_AVAILABLE);
        EXPECT_EQ(plugin.setTimePosition(5), PLUGIN_NOT_AVAILABLE);
        // An open caption cannot be switched to another medium, not even to the same one; the
        // refusal has its own code, 2, unlike the -1 of a failed open.
        EXPECT_FALSE(plugin.updateMedium(&medium, &error));
        EXPECT_EQ(error.getCode(), 2);
    }
}

// Whatever is wrong with the answer, the open must fail with the same code and message, and no
// frame may be readable afterwards.
TEST_F(CaptionNetns, AnswersThatAreNoPictureFailTheOpen)
{
    struct Case {
        const char* name;
        bool service;
        LONG width, height;
        long bytes;
        LONG fail;
    };
    // A full picture is 172800 bytes; the rows send 172799, 172803 and none. In the last two rows
    // the byte count does match the product of the sizes (0 × 240 × 3, and -240 × -240 × 3 =
    // 172800), so a comparison of byte counts alone would let them through.
    const std::vector<Case> cases = {
        {"no image service", false, 240, 240, -1, 0},
        {"service error", true, 240, 240, -1, E_FAIL},
        {"bytes short of the size", true, 240, 240, 240 * 240 * 3 - 1, 0},
        {"bytes beyond the size", true, 240, 240, 240 * 240 * 3 + 3, 0},
        {"no bytes", true, 240, 240, 0, 0},
        {"zero size", true, 0, 240, 0, 0},
        {"negative size", true, -240, -240, 240 * 240 * 3, 0},
    };
    for (const Case& test : cases) {
        // The connection lasts for the rest of the loop, so the row without a service has to stay
        // first. The check keeps later rows from connecting again.
        if (test.service && !m_service.isConnected())
            startService();
        m_service.width = test.width;
        m_service.height = test.height;
        m_service.byteCount = test.bytes;
        m_service.fail = test.fail;
        CaptionSourcePlugin plugin;
        ErrorInternal error;
        MediumDescriptionInternal medium("text://hi");
        EXPECT_FALSE(plugin.open(&medium, &error)) << test.name;
        EXPECT_EQ(error.getCode(), -1) << test.name;
        EXPECT_STREQ(error.getMessage(), "Failed to generate image") << test.name;
        PACKETTYPE type{};
        unsigned char* data = nullptr;
        unsigned size = 0;
        uint64_t time = 0, duration = 0;
        void* context = nullptr;
        bool flag = false;
        EXPECT_FALSE(plugin.readFrame(type, data, size, time, duration, context, flag)) << test.name;
    }
}

// Uses no fixture, so this test starts neither directory nor service. The failure must look the
// same to the caller as a bad answer.
TEST(CaptionNoBusNetns, WithoutADirectoryTheOpenFails)
{
    if (!std::getenv("KIV_IN_NETNS"))
        GTEST_SKIP() << "runs in its own network namespace (ctest captionsource_netns)";
    TempRoot root;
    CaptionSourcePlugin plugin;
    ErrorInternal error;
    MediumDescriptionInternal medium("kiverror://down");
    EXPECT_FALSE(plugin.open(&medium, &error));
    EXPECT_EQ(error.getCode(), -1);
    EXPECT_STREQ(error.getMessage(), "Failed to generate image");
}
