// A running decoder cut over to an error picture, with the real codec
// plug-ins on a generated mp4 and the real "kiverror://" input, whose
// picture a stand-in image service on the real bus draws (the directory
// loaded in process, in a private network namespace): the picture follows
// on the same output at once, its times continuing from what was handed on,
// and what the input had read ahead never reaches the output.
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/StreamDecoder.h"

#include "kiv/foundation/SamplePacket.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kiv::streamer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCardWidth = 160;
constexpr int kCardHeight = 120;
constexpr uint32_t kCardBytes = kCardWidth * kCardHeight * 3;

/// Answers "Generate Text Image" with a grey picture of the card's size.
class StandInImageService : public VekSatellite {
protected:
    void DeclareServices() override
    {
        AddService(L"Generate Text Image", L"stand-in",
                   new VekSatelliteDelegateMember<StandInImageService>(this, &StandInImageService::generate));
    }

private:
    int generate(const wchar_t*, const VARIANT&, VARIANT* out)
    {
        std::vector<char> pixels(kCardBytes, 0x60);
        HeldVariant data, answer;
        PutBinaryIntoVariant(data.v, pixels.data(), static_cast<int>(pixels.size()));
        VUtil::CreateVariantArray(answer.v, 3);
        VUtil::PutElement_VARIANT(answer.v, 0, data.v);
        VUtil::PutElement_long(answer.v, 1, kCardWidth);
        VUtil::PutElement_long(answer.v, 2, kCardHeight);
        VariantClear(out);
        *out = answer.v;
        VariantInit(&answer.v);
        return 0;
    }
};

/// Records what reaches it; while held, the write of the first packet at or
/// after holdFrom waits, as a viewer's connection that takes nothing would.
class HoldingOutput : public OutputStream {
public:
    struct Seen {
        PACKETTYPE type;
        uint64_t time;
        uint32_t size;
        bool silent;
        Clock::time_point at;
    };
    explicit HoldingOutput(uint64_t holdFrom) : m_holdFrom(holdFrom) {}
    void write(SamplePacket* packet) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const PACKETTYPE type = packet->getType();
        if ((type == VIDEO || type == AUDIO) && packet->getTime() >= m_holdFrom) {
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        const unsigned char* data = packet->getData();
        const bool silent = data && packet->getSize() > 0 &&
                            std::all_of(data, data + packet->getSize(), [](unsigned char b) { return b == 0; });
        m_seen.push_back({type, packet->getTime(), packet->getSize(), silent, Clock::now()});
        m_changed.notify_all();
        lock.unlock();
        packet->release();
    }
    void resetPosition(uint64_t) override {}
    bool waitUntilHolding(int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_holding; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    /// Waits up to ms for count pictures of the card.
    bool waitForCards(std::size_t count, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            std::size_t cards = 0;
            for (const Seen& s : m_seen)
                cards += s.type == VIDEO && s.size == kCardBytes;
            return cards >= count;
        });
    }
    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    const uint64_t m_holdFrom;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding{false};
    bool m_released{false};
    std::vector<Seen> m_seen;
};

class StreamDecoderCutNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest streamer_cut_netns)";
        for (const char* plugin : {"CodecPlugins", "CaptionSource"}) {
            const fs::path folder = fs::path(m_root.path()) / "Plugins" / plugin;
            fs::create_directories(folder);
            for (const auto& file : fs::directory_iterator(fs::path(KIV_PLUGINS_FOLDER) / plugin))
                fs::copy_file(file.path(), folder / file.path().filename());
        }
        setPluginsFolder((m_root.path() + "/Plugins").c_str());
        m_clip = m_root.path() + "/clip.mp4";
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                                 "sine=sample_rate=48000 -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" +
                                 m_clip + "'";
        ASSERT_EQ(std::system(make.c_str()), 0);
        InProcessDirectory& directory = InProcessDirectory::get(std::string(KIV_BIN_DIR) + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_directory = true;
        ASSERT_EQ(m_images.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
    }
    void TearDown() override
    {
        m_images.Disconnect();
        if (m_directory)
            InProcessDirectory::get(std::string(KIV_BIN_DIR) + "/VekDirectory.so").close(0);
    }

    TempRoot m_root;
    std::string m_clip;
    bool m_directory{false};
    StandInImageService m_images;
};

} // namespace

TEST_F(StreamDecoderCutNetns, ACutShowsThePictureAtOnceWithTheTimesGoingOn)
{
    constexpr uint64_t kHoldFromUs = 1000000;
    constexpr int kAheadMs = 3000;
    HoldingOutput output(kHoldFromUs);
    std::unique_ptr<StreamDecoder> decoder(StreamDecoder::createInstance(&output));
    MediumDescriptionInternal medium(m_clip.c_str());
    ASSERT_TRUE(decoder->openPlaylist({&medium}, false, {}));
    EXPECT_FALSE(decoder->cutTo("kiverror://Nothing runs yet")) << "a decoder that does not run has nothing to cut";
    ASSERT_NE(decoder->getOutputStreamDescription(), nullptr);
    decoder->setAheadBufferTime(kAheadMs);
    ASSERT_TRUE(decoder->start(1.0, 0, 0));

    // The viewer takes nothing from the first second on, while the input
    // reads on to its lead of three seconds.
    ASSERT_TRUE(output.waitUntilHolding(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(decoder->cutTo("kiverror://This device is needed for a recording."));
    // Released once the cut has stopped the medium's stages, so that only
    // the packet in hand goes on of what they had made.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto released = Clock::now();
    output.release();
    const bool came = output.waitForCards(10, 3000);
    decoder->stop();
    decoder->close();
    ASSERT_TRUE(came) << "ten pictures of the card within 3 s of the cut";

    const std::vector<HoldingOutput::Seen> seen = output.seen();
    std::size_t first = 0;
    while (first < seen.size() && !(seen[first].type == VIDEO && seen[first].size == kCardBytes))
        ++first;
    ASSERT_LT(first, seen.size());
    uint64_t lastBefore = 0;
    for (std::size_t i = 0; i < first; ++i)
        if (seen[i].type == VIDEO || seen[i].type == AUDIO)
            lastBefore = std::max(lastBefore, seen[i].time);
    const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(seen[first].at - released).count();
    std::printf("the card's first picture came %lld ms after the viewer took again, at %llu us after the medium's %llu us\n",
                static_cast<long long>(late), static_cast<unsigned long long>(seen[first].time),
                static_cast<unsigned long long>(lastBefore));
    EXPECT_LT(late, 1000) << "the card waits for no read-ahead";
    EXPECT_GE(seen[first].time, lastBefore) << "the times go on";
    EXPECT_LT(seen[first].time, lastBefore + 500000) << "from what was handed on, not from the read-ahead's end";
    // Of the medium, only what was in hand at the cut goes on: not the
    // seconds read ahead. Its sound goes on as silence beside the card.
    std::size_t ofTheMedium = 0;
    bool marker = false;
    uint64_t picturesUntil = 0, silenceUntil = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const bool cardPicture = seen[i].type == VIDEO && seen[i].size == kCardBytes;
        const bool silence = seen[i].type == AUDIO && seen[i].silent;
        if (seen[i].type == STREAM_CHANGED)
            marker = true;
        if (i < first && seen[i].time > kHoldFromUs && (seen[i].type == VIDEO || seen[i].type == AUDIO))
            ++ofTheMedium;
        if (i > first) {
            EXPECT_TRUE(cardPicture || silence || seen[i].type == END) << "packet " << i << " of type " << seen[i].type;
            EXPECT_GE(seen[i].time, seen[first].time) << "packet " << i;
        }
        if (i >= first && cardPicture)
            picturesUntil = seen[i].time;
        if (i >= first && silence)
            silenceUntil = seen[i].time;
    }
    EXPECT_TRUE(marker) << "the output is told that its input changed";
    EXPECT_GE(silenceUntil + 200000, picturesUntil) << "silence up to the last picture";
    EXPECT_LE(ofTheMedium, 12u) << "packets of the medium after the hold, of about 3 s read ahead";
}
