#include "EngineTestSupport.h"
#include "ProfileTestSupport.h"

#include "kiv/streamerclient/OutputManager.h"
#include "kiv/streamerclient/StreamerEngineImpl.h"

#include "kiv/streamer/InputStream.h"
#include "kiv/streamer/SamplePacketInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

using namespace kiv::streamer;
using namespace kiv::streamerclient;
using namespace profiletest;

namespace {

/// Gives out frames of heap bytes and counts those given back.
class CountingOwner : public InputStream {
public:
    void getOutputStreamDescription(OutputStreamDescription*) override {}
    bool readFrame(PACKETTYPE&, unsigned char*&, unsigned int&, uint64_t&, uint64_t&, void*&, bool&) override
    {
        return false;
    }
    void freeFrame(unsigned char* data, void*) override
    {
        delete[] data;
        ++freed;
    }
    static SamplePacket* packet(const std::shared_ptr<CountingOwner>& owner, uint32_t size)
    {
        auto* p = new SamplePacketInternal(nullptr);
        p->setOwner(owner);
        p->set(VIDEO, new unsigned char[size], size, 0, 0, nullptr, false);
        ++owner->made;
        return p;
    }
    std::atomic<int> made{0};
    std::atomic<int> freed{0};
};

void profileWith(EncodingProfileInternal& profile, const Pairs& settings)
{
    HeldVariant values, limits;
    putPairs(values.v, settings);
    profile.setDeviceProfile(L"", values.v, limits.v, false);
}

/// An output that does not read: the first packet stays in its write.
struct StalledManager {
    explicit StalledManager(const std::string& root)
    {
        enginetest::installEnginePlugins(root);
        profileWith(profile, {{"testStall", "1"}});
        input.store().video->setCodec("raw");
        input.store().video->setPixelFormat(5);
        input.store().video->setWidth(320);
        input.store().video->setHeight(240);
        input.store().audio->setCodec("none");
        auto* output = new OutputStreamDescriptionInternal();
        output->store().video->setCodec("raw");
        output->store().audio->setCodec("none");
        output->setFormat("rawvideo");
        EXPECT_EQ(manager.init(&profile, &input, &medium, output, new MediumDescriptionInternal("rawvideo:///x")), 0);
        EXPECT_FALSE(manager.hasEncoder());
        EXPECT_TRUE(manager.start());
    }
    EncodingProfileInternal profile;
    InputStreamDescriptionInternal input;
    MediumDescriptionInternal medium{"rawvideo:///x"};
    OutputManager manager{1, 0, nullptr};
};

} // namespace

TEST(OutputManager, WritesWaitAboveTheHighMarkUntilTheBufferStops)
{
    TempRoot root;
    auto owner = std::make_shared<CountingOwner>();
    constexpr uint32_t kPacket = 1024 * 1024;
    {
        StalledManager stalled(root.path());
        std::atomic<int> written{0};
        std::thread writer([&] {
            for (int i = 0; i < 10; ++i) {
                stalled.manager.write(CountingOwner::packet(owner, kPacket));
                ++written;
            }
        });
        // One packet sits in the output, the buffer fills past the high mark
        // and the next write waits.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stalled.manager.buffer().queue().getTotalBytes() < OutputManager::kHighMark &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const uint64_t queued = stalled.manager.buffer().queue().getTotalBytes();
        EXPECT_GE(queued, OutputManager::kHighMark);
        EXPECT_LE(queued, OutputManager::kHighMark + kPacket);
        EXPECT_LT(written.load(), 10);

        const auto before = std::chrono::steady_clock::now();
        stalled.manager.finish();
        writer.join();
        EXPECT_LE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
        EXPECT_EQ(written.load(), 10);
        stalled.manager.close();
    }
    EXPECT_EQ(owner->freed.load(), owner->made.load()) << "every packet released";
}

TEST(OutputManager, EngineStopWithAFullBufferIsQuick)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path());
    const std::string clip = root.path() + "/a.yuv";
    {
        std::ofstream out(clip, std::ios::binary);
        const std::string picture(320 * 240 * 2, '\x40');
        for (int i = 0; i < 60; ++i)
            out << picture;
    }
    StreamerEngineImpl engine;
    HeldVariant values, limits;
    putPairs(values.v, with(videoSettings(), {{"x", "320"}, {"y", "240"}, {"testStall", "1"}}));
    engine.setDeviceProfile(L"", values.v, limits.v, false);
    engine.addMedium(std::make_shared<MediumDescriptionInternal>(("rawvideo://" + clip + "?w=320&h=240").c_str()));
    LogCapture log;
    ASSERT_EQ(engine.start(), 0);
    EXPECT_EQ(log.count("[ERROR"), 0) << "the output's refusal of raw pictures is why the encoder comes, no error";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Full: within one picture of the high mark, the decoder's thread
    // waiting for room.
    const uint64_t full = OutputManager::kHighMark - 320 * 240 * 2;
    while (engine.getOutputManager()->buffer().queue().getTotalBytes() < full &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(engine.getOutputManager()->buffer().queue().getTotalBytes(), full);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    engine.stop();
    EXPECT_LE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(engine.getOutputManager(), nullptr);
    EXPECT_EQ(engine.getDecoder(), nullptr);
}

TEST(OutputManager, EncoderWhenNoOutputTakesTheAdaptedStream)
{
    TempRoot root;
    enginetest::installEnginePlugins(root.path(), {}, true);
    const std::string clip = root.path() + "/a.yuv";
    {
        std::ofstream out(clip, std::ios::binary);
        const std::string picture(320 * 240 * 2, '\x20');
        for (int i = 0; i < 8; ++i)
            out << picture;
    }
    const std::string out = root.path() + "/out.raw";
    StreamerEngineImpl engine;
    HeldVariant values, limits;
    putPairs(values.v, with(videoSettings(), {{"x", "320"}, {"y", "240"}, {"testOutput", out.c_str()}}));
    engine.setDeviceProfile(L"", values.v, limits.v, false);
    engine.addMedium(std::make_shared<MediumDescriptionInternal>(("rawvideo://" + clip + "?w=320&h=240").c_str()));
    LogCapture log;
    ASSERT_EQ(engine.start(), 0);
    EXPECT_EQ(log.count("[ERROR"), 0) << "the output's refusal of raw pictures is why the encoder comes, no error";
    ASSERT_NE(engine.getOutputManager(), nullptr);
    EXPECT_TRUE(engine.getOutputManager()->hasEncoder());
    EXPECT_TRUE(engine.getOutputManager()->hasOutputThread());
    EXPECT_EQ(engine.getOutputManager()->getChainDescription(), L"->[FakeEncoder]->[EncodedOutput]");
    // The pictures pass the encoder and the output thread, then the end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string types;
    while (types.find('E') == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(out + ".types", std::ios::binary);
        types.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(types.substr(0, 8), std::string(8, 'V'));
    EXPECT_NE(types.find('E'), std::string::npos);
    engine.stop();
    EXPECT_EQ(engine.getOutputManager(), nullptr);
}
