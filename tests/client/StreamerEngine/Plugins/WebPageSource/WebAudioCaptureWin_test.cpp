#include "kiv/webpagesource/WebAudioCaptureWin.h"

#include "kiv/streamer/InterleavedPacketQueue.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using kiv::streamer::InterleavedPacketQueue;
using kiv::streamer::SamplePacket;
using kiv::webpagesource::WebAudioCaptureWin;

namespace {

struct Taken {
    uint32_t size;
    uint64_t time;
    uint64_t duration;
    bool silent;
};

/// Takes what is queued now (waiting at most 5 s for the first n).
std::vector<Taken> take(InterleavedPacketQueue& queue, size_t n)
{
    std::vector<Taken> taken;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (taken.size() < n && std::chrono::steady_clock::now() < deadline) {
        SamplePacket* p = queue.getPacket(false);
        if (!p) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        bool silent = true;
        for (uint32_t i = 0; i < p->getSize(); ++i)
            silent = silent && p->getData()[i] == 0;
        EXPECT_EQ(p->getType(), kiv::streamer::AUDIO);
        taken.push_back({p->getSize(), p->getTime(), p->getDuration(), silent});
        p->release();
    }
    return taken;
}

uint64_t stamp(uint64_t index, uint64_t size)
{
    return index * size * 1000000 / 176400;
}

} // namespace

TEST(WebAudioCaptureWin, OneCaptureAProcessAndItsFormat)
{
    InterleavedPacketQueue queue(100, 0);
    {
        WebAudioCaptureWin capture(&queue);
        EXPECT_EQ(WebAudioCaptureWin::getInstance(), &capture);
        try {
            WebAudioCaptureWin second(&queue);
            ADD_FAILURE() << "a second capture was made";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "WebAudioCaptureWin instance already created");
        }
        EXPECT_TRUE(capture.init());
        EXPECT_EQ(capture.getLatency(), 0);
        EXPECT_EQ(capture.getPacketDuration(), 46439);
        kiv::streamer::OutputStreamDescriptionInternal description;
        capture.fillOutputStreamDescription(&description);
        auto* audio = description.getAudioDescription();
        EXPECT_STREQ(audio->getCodec(), "raw");
        EXPECT_EQ(audio->getSampleRate(), 44100);
        EXPECT_EQ(audio->getChannels(), 2);
        EXPECT_EQ(audio->getBitsPerSample(), 16);
        EXPECT_EQ(audio->getBitrate(), 1411200);
        EXPECT_EQ(audio->getNumber(), 32);
    }
    try {
        WebAudioCaptureWin::getInstance();
        ADD_FAILURE() << "the destroyed capture is still registered";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "WebAudioCaptureWin should have been created");
    }
    WebAudioCaptureWin again(&queue);
}

TEST(WebAudioCaptureWin, SilenceFromTimeZeroInRealTime)
{
    InterleavedPacketQueue queue(100, 0);
    WebAudioCaptureWin capture(&queue);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture.start());
    const std::vector<Taken> taken = take(queue, 11);
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_EQ(taken.size(), 11U);
    for (size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(taken[i].size, 8192U);
        EXPECT_EQ(taken[i].time, stamp(i, 8192));
        EXPECT_EQ(taken[i].duration, 46439U);
        EXPECT_TRUE(taken[i].silent);
    }
    // Paced: the eleventh packet is due at 464 ms, one packet ahead.
    EXPECT_GE(took, std::chrono::milliseconds(400));
    capture.stop();
    EXPECT_FALSE(capture.isReceivingAudio());
}

TEST(WebAudioCaptureWin, SoundReplacesSilenceUntilThePlayerStops)
{
    InterleavedPacketQueue queue(100, 0);
    WebAudioCaptureWin capture(&queue);
    // Sound before start is taken too; sizes other than 8192 keep their own stamps.
    capture.start();
    take(queue, 1);
    capture.stop();
    queue.clear();
    std::vector<unsigned char> sound(4410, 7);
    capture.ReceiveBuffer(sound.data(), 4410);
    EXPECT_EQ(queue.size(), 0) << "sound after stop was taken";

    capture.start();
    // The sound comes once the silence has begun (its first packet is due
    // at once), as a page's sound does: its stamps then run on from it.
    for (int i = 0; i < 400 && queue.size() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(queue.size(), 0) << "no silence within 2 s of the start";
    for (int i = 0; i < 4; ++i)
        capture.ReceiveBuffer(sound.data(), 4410);
    EXPECT_TRUE(capture.isReceivingAudio());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<Taken> taken = take(queue, static_cast<size_t>(queue.size()));
    // The counter runs on from the silence before; a silent packet read
    // stale by the silence thread may follow the sound, never split it.
    std::vector<Taken> heard;
    for (const Taken& t : taken)
        if (!t.silent)
            heard.push_back(t);
    ASSERT_EQ(heard.size(), 4U);
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].size, 4410U);
        EXPECT_EQ(heard[i].duration, 25000U);
        EXPECT_EQ(heard[i].time % 25000, 0U);
        EXPECT_EQ(heard[i].time, heard[0].time + i * 25000);
    }
    EXPECT_GT(heard[0].time, 0U);

    // The player went quiet: silence resumes, once.
    capture.restartSilence();
    capture.restartSilence();
    EXPECT_FALSE(capture.isReceivingAudio());
    taken = take(queue, 2);
    ASSERT_EQ(taken.size(), 2U);
    EXPECT_TRUE(taken[0].silent);
    // 8192 bytes last 46439.5 us: the truncated stamps step by 46439 or 46440.
    EXPECT_NEAR(static_cast<double>(taken[1].time - taken[0].time), 46439.5, 1);
    capture.stop();
}

TEST(WebAudioCaptureWin, SoundIsDroppedWhenTheQueueIsFull)
{
    InterleavedPacketQueue queue(2, 0);
    WebAudioCaptureWin capture(&queue);
    std::vector<unsigned char> sound(8192, 1);
    for (int i = 0; i < 3; ++i)
        capture.ReceiveBuffer(sound.data(), 8192);
    ASSERT_EQ(queue.size(), 2);
    // The dropped packet leaves a gap: the next one has the fourth stamp.
    take(queue, 2);
    capture.ReceiveBuffer(sound.data(), 8192);
    const std::vector<Taken> taken = take(queue, 1);
    ASSERT_EQ(taken.size(), 1U);
    EXPECT_EQ(taken[0].time, stamp(3, 8192));
}
