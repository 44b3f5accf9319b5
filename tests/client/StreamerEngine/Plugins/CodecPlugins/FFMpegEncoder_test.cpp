// The encoder transcoder on raw pictures and PCM: muxer choice, start sync,
// forced key frames, low-bitrate twins, the output queue's marks and stop,
// the packets it refuses, and the rate of its H.264 against the one asked.
#include "EncoderRig.h"
#include "EncoderTestSupport.h"

#include "CiSkip.h"

#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/codecplugins/InternalSamplePacket.h"
#include "kiv/streamer/SegmentGrid.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

using namespace codectest;
using namespace kiv::codecplugins;
using kiv::streamer::AUDIO;
using kiv::streamer::END;
using kiv::streamer::MUXED;
using kiv::streamer::VIDEO;

namespace {

using Clock = std::chrono::steady_clock;

InternalSamplePacket* bytesPacket(uint32_t size)
{
    auto* p = new InternalSamplePacket();
    std::vector<unsigned char> data(size, 0x55);
    p->set(MUXED, data.data(), size, 0, 0, false);
    return p;
}

std::string basePathOf(FFMpegEncoder& encoder)
{
    kiv::streamer::OutputStreamDescriptionInternal out;
    encoder.getOutputStreamDescription(&out);
    const char* value = out.getParameter("basePath");
    return value ? value : "";
}

} // namespace

TEST(FFMpegEncoderInit, ChoosesTheMuxerByExactFormatAndMethod)
{
    struct Case {
        const char* method;
        bool segmented;
    };
    const Case cases[] = {{"segmented", true}, {"Segmented", false}, {"", false}};
    for (const Case& c : cases) {
        CacheBase cache;
        EncoderRig rig;
        EncoderSetup s;
        s.audio = "none";
        if (*c.method)
            s.params["MpegTSMethod"] = c.method;
        ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK) << c.method;
        EXPECT_EQ(!basePathOf(rig.encoder).empty(), c.segmented) << c.method;
    }
}

TEST(FFMpegEncoderInit, StreamsMissingOrUnknownAreReported)
{
    {
        EncoderRig rig;
        EncoderSetup s;
        s.audio = "none";
        s.video = "none";
        EXPECT_EQ(rig.init(s), kiv::streamer::PLUGIN_NOT_AVAILABLE);
    }
    {
        EncoderLog log;
        {
            EncoderRig rig;
            EncoderSetup s;
            s.audio = "none";
            s.video = "nosuchencoder";
            EXPECT_EQ(rig.init(s), kiv::streamer::PLUGIN_NOT_AVAILABLE);
        }
        EXPECT_NE(log.text().find("codec not found nosuchencoder"), std::string::npos);
    }
    {
        // One stream missing leaves the other.
        EncoderRig rig;
        EncoderSetup s;
        s.audio = "nosuchencoder";
        EXPECT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    }
}

TEST(FFMpegEncoderInit, DurationsAreInFFmpegUnits)
{
    EncoderRig rig;
    EncoderSetup s;
    s.durationMs = 30000;
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    AVFormatContext* context = rig.encoder.formatContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->duration, 30000LL * 1000);
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* st = context->streams[i];
        EXPECT_EQ(st->duration, av_rescale_q(30000, AVRational{1, 1000}, st->time_base)) << i;
    }
}

// The start sync on queued packets: which are dropped and what comes first.
TEST(FFMpegEncoderSync, WindowDropsTheEarlierSide)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> audio, video;
        int dropped;
        int firstType;
        uint64_t firstTime;
    };
    const Case cases[] = {
        // audio 150 ms early: audio dropped until one at 140 ms or later
        {"audio early", {0, 40000, 80000, 120000, 160000}, {150000}, 4, VIDEO, 150000},
        // audio 150 ms late: pictures dropped until the gap is 100 ms or less
        {"audio late", {150000}, {0, 40000, 80000}, 2, VIDEO, 80000},
        {"within window", {50000}, {0}, 0, VIDEO, 0},
        {"edge -10 ms", {0}, {10000}, 0, AUDIO, 0},
        {"equal times give audio", {40000}, {40000}, 0, AUDIO, 40000},
    };
    for (const Case& c : cases) {
        EncoderRig rig;
        ASSERT_EQ(rig.init(EncoderSetup{}), kiv::streamer::PLUGIN_OK);
        for (uint64_t t : c.audio)
            rig.encoder.queueInput(rig.pcm(t, 1152));
        for (uint64_t t : c.video)
            rig.encoder.queueInput(rig.picture(t));
        kiv::streamer::SamplePacket* p = rig.encoder.getNextInputPacket();
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(rig.released, c.dropped) << c.name;
        EXPECT_EQ(p->getType(), c.firstType) << c.name;
        EXPECT_EQ(p->getTime(), c.firstTime) << c.name;
        p->release();
    }
}

TEST(FFMpegEncoderSync, GivesUpAfterAHundredPacketsOnOneSide)
{
    EncoderRig rig;
    ASSERT_EQ(rig.init(EncoderSetup{}), kiv::streamer::PLUGIN_OK);
    for (int i = 0; i < 100; ++i) {
        rig.encoder.queueInput(rig.picture(static_cast<uint64_t>(i) * 40000));
        ASSERT_EQ(rig.encoder.getNextInputPacket(), nullptr) << i;
    }
    rig.encoder.queueInput(rig.picture(100 * 40000));
    kiv::streamer::SamplePacket* p = rig.encoder.getNextInputPacket();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getTime(), 0u);
    EXPECT_EQ(rig.encoder.avDiff(), 0);
    p->release();
}

TEST(FFMpegEncoderSync, EndComesAfterTheQueuedAudio)
{
    EncoderRig rig;
    ASSERT_EQ(rig.init(EncoderSetup{}), kiv::streamer::PLUGIN_OK);
    rig.encoder.queueInput(rig.pcm(0, 1152));
    rig.encoder.queueInput(rig.pcm(26000, 1152));
    kiv::streamer::SamplePacket* end = rig.end();
    end->setTime(static_cast<uint64_t>(FFMpegEncoder::kUnset));
    rig.encoder.queueInput(end);
    std::vector<int> order;
    while (kiv::streamer::SamplePacket* p = rig.encoder.getNextInputPacket()) {
        order.push_back(p->getType());
        p->release();
    }
    EXPECT_EQ(order, (std::vector<int>{AUDIO, AUDIO, END}));
}

TEST(FFMpegEncoderVideo, ForcesKeyFramesForTheFirstElevenAndEveryGop)
{
    EncoderRig rig;
    EncoderSetup s;
    s.audio = "none";
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    rig.feed(40, false);
    rig.encoder.write(rig.end());
    const EncoderRig::Output out = rig.read(false);
    EXPECT_TRUE(out.sawEnd);
    const auto streams = probeBytes(out.muxed, "ts");
    ASSERT_EQ(streams.size(), 1u);
    ASSERT_EQ(streams[0].keys.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(streams[0].keys[i], i < 11 || i == 25) << "picture " << i;
    EXPECT_EQ(rig.released, 41);
}

TEST(FFMpegEncoderVideo, SegmentsStartWithAKeyPictureOnTheGrid)
{
    // At 12.5 pictures a second a key picture each 13 pictures misses the
    // pictures at 2, 4, 6 and 10 s: segment files still start with the
    // first picture on or after 0, 1, 2, 4, 6, 10 and 20 s.
    CacheBase cache;
    EncoderRig rig;
    EncoderSetup s;
    s.audio = "none";
    s.fps = 12.5;
    s.params = {{"MpegTSMethod", "segmented"}};
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    for (int i = 0; i < 325; ++i)
        rig.encoder.write(rig.picture(static_cast<uint64_t>(i) * 80000));
    rig.encoder.write(rig.end());
    const EncoderRig::Output out = rig.read(true);
    ASSERT_TRUE(out.sawEnd);
    ASSERT_EQ(out.segments.size(), 7u);
    int64_t origin = 0;
    for (size_t i = 0; i < out.segments.size(); ++i) {
        const auto streams = probeFile(out.segments[i]);
        ASSERT_EQ(streams.size(), 1u) << out.segments[i];
        ASSERT_FALSE(streams[0].pts.empty()) << out.segments[i];
        const int64_t first = *std::min_element(streams[0].pts.begin(), streams[0].pts.end());
        if (i == 0)
            origin = first;
        const auto start = static_cast<int64_t>(kiv::streamer::SegmentGrid::startMs(static_cast<uint32_t>(i + 1)));
        EXPECT_EQ(first - origin, (start + 79) / 80 * 80 * 90) << out.segments[i];
        EXPECT_TRUE(streams[0].keys.front()) << out.segments[i];
    }
    rig.encoder.stop();
}

TEST(FFMpegEncoderVideo, TwinsLargerThanTheInputGetTheirOwnPicture)
{
    // A 64 x 48 input against the 160 x 120, 2 pictures a second twin, and a
    // same-size twin: both are encoded into segment files of their own.
    CacheBase cache;
    EncoderRig rig;
    EncoderSetup s;
    s.audio = "none";
    s.video = "h264";
    s.params = {{"MpegTSMethod", "segmented"}, {"needLowBitrateStream", "2"}, {"lowVideoBitrate1", "64000"},
                {"lowVideoBitrate2", "200000"}};
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    rig.feed(50, false);
    rig.encoder.write(rig.end());
    const EncoderRig::Output out = rig.read(true);
    ASSERT_TRUE(out.sawEnd);
    ASSERT_EQ(out.segments.size(), 6u); // two seconds: segments 1 and 2 of each series
    std::map<std::pair<int, int>, size_t> pictures;
    for (const std::string& path : out.segments) {
        // A twin's encoder may still hold its pictures at the first cut:
        // its first file can be empty, its pictures in the next.
        const auto streams = probeFile(path);
        ASSERT_LE(streams.size(), 1u) << path;
        if (!streams.empty())
            pictures[{streams[0].width, streams[0].height}] += streams[0].keys.size();
    }
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[std::make_pair(64, 48)], 100u); // the main stream and its same-size twin
    EXPECT_GE(pictures[std::make_pair(160, 120)], 4u);  // 2 s at 2 pictures a second
    EXPECT_LE(pictures[std::make_pair(160, 120)], 5u);
    rig.encoder.stop();
}

TEST(FFMpegEncoderAudio, VariableFrameSizeCodecsTakeChunks)
{
    // PCM has no frame size: the samples still leave the FIFO, in chunks.
    EncoderRig rig;
    EncoderSetup s;
    s.format = "wav";
    s.video = "none";
    s.audio = "pcm_s16le";
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    for (int i = 0; i < 20; ++i)
        rig.encoder.write(rig.pcm(static_cast<uint64_t>(i) * 100000, 4410));
    rig.encoder.write(rig.end());
    const EncoderRig::Output out = rig.read(false);
    const auto streams = probeBytes(out.muxed, "wav");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].codec, "pcm_s16le");
    // 88200 samples, all but the last partial chunk of 1024.
    EXPECT_EQ(streams[0].bytes, (88200 / 1024) * 1024 * 4);
}

TEST(FFMpegEncoderInput, RefusedPacketsAreDroppedAndTheStreamGoesOn)
{
    struct Case {
        const char* name;
        int pixel;
        int bits;
        int channels;
        uint32_t pictureSize;
        const char* warning;
    };
    const Case cases[] = {
        {"raw format 6", 6, 16, 2, 0, "unknown raw video format 6"},
        {"short picture", kiv::streamer::PIXEL_YUV422, 16, 2, 100, "picture of 100 bytes"},
        {"12-bit samples", kiv::streamer::PIXEL_YUV422, 12, 2, 0, "unknown bitsPerSample value 12"},
        {"3 channels", kiv::streamer::PIXEL_YUV422, 16, 3, 0, "unknown channels value 3"},
    };
    for (const Case& c : cases) {
        EncoderLog log;
        auto rigHolder = std::make_unique<EncoderRig>();
        EncoderRig& rig = *rigHolder;
        EncoderSetup s;
        s.pixel = c.pixel;
        s.bits = c.bits;
        s.channels = c.channels;
        ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK) << c.name;
        rig.encoder.verbose();
        ASSERT_TRUE(rig.encoder.start());
        for (int i = 0; i < 5; ++i) {
            const uint64_t t = static_cast<uint64_t>(i) * 40000;
            rig.encoder.write(rig.pcm(t, 1764));
            rig.encoder.write(rig.picture(t, c.pictureSize));
        }
        rig.encoder.write(rig.end());
        const EncoderRig::Output out = rig.read(false);
        EXPECT_TRUE(out.sawEnd) << c.name;
        EXPECT_EQ(rig.released, 11) << c.name;
        rigHolder.reset();
        const std::string logged = log.text();
        EXPECT_NE(logged.find(c.warning), std::string::npos) << c.name;
    }
}

TEST(FFMpegEncoderQueue, PausesAboveTheHighMarkAndResumesBelowTheLowMark)
{
    EncoderRig rig;
    EncoderSetup s;
    s.audio = "none";
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    const uint32_t mb = 1048576;
    // Drain the header bytes, then count from an empty queue.
    while (rig.encoder.queuedBytes() > 0) {
        kiv::streamer::PACKETTYPE t;
        unsigned char* d;
        unsigned n;
        uint64_t a, b;
        void* ctx;
        bool f;
        ASSERT_TRUE(rig.encoder.readFrame(t, d, n, a, b, ctx, f));
        rig.encoder.freeFrame(d, ctx);
    }
    for (int i = 0; i < 15; ++i)
        rig.encoder.pushPacket(bytesPacket(mb));
    EXPECT_TRUE(rig.encoder.isBufferNotFull()) << "exactly 15728640 bytes is not above the mark";
    rig.encoder.pushPacket(bytesPacket(mb));
    EXPECT_FALSE(rig.encoder.isBufferNotFull());
    auto pop = [&] {
        kiv::streamer::PACKETTYPE t;
        unsigned char* d;
        unsigned n;
        uint64_t a, b;
        void* ctx;
        bool f;
        ASSERT_TRUE(rig.encoder.readFrame(t, d, n, a, b, ctx, f));
        rig.encoder.freeFrame(d, ctx);
    };
    for (int i = 0; i < 13; ++i)
        pop();
    EXPECT_EQ(rig.encoder.queuedBytes(), 3u * mb);
    EXPECT_FALSE(rig.encoder.isBufferNotFull()) << "exactly 3145728 bytes does not resume";
    pop();
    EXPECT_TRUE(rig.encoder.isBufferNotFull());
    rig.encoder.stop();
}

TEST(FFMpegEncoderQueue, StopReleasesAWaitingWriterAndReader)
{
    EncoderRig rig;
    EncoderSetup s;
    s.audio = "none";
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    for (int i = 0; i < 16; ++i)
        rig.encoder.pushPacket(bytesPacket(1048576));
    ASSERT_FALSE(rig.encoder.isBufferNotFull());
    auto writer = std::async(std::launch::async, [&] {
        rig.encoder.write(rig.picture(0));
        return Clock::now();
    });
    EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout) << "the writer waits";
    const auto stopped = Clock::now();
    rig.encoder.stop();
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(writer.get() - stopped, std::chrono::milliseconds(200));
    EXPECT_EQ(rig.released, 1);
    rig.encoder.flush();

    // A reader waiting on the empty queue returns false once stopped.
    EncoderRig idle;
    ASSERT_EQ(idle.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(idle.encoder.start());
    auto reader = std::async(std::launch::async, [&] {
        kiv::streamer::PACKETTYPE t;
        unsigned char* d;
        unsigned n;
        uint64_t a, b;
        void* ctx;
        bool f;
        bool got = true;
        while (got) {
            got = idle.encoder.readFrame(t, d, n, a, b, ctx, f);
            if (got)
                idle.encoder.freeFrame(d, ctx);
        }
        return Clock::now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    idle.encoder.wakeReaders();
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout)
        << "a wake-up without a packet is no end";
    const auto readerStopped = Clock::now();
    idle.encoder.stop();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(reader.get() - readerStopped, std::chrono::milliseconds(200));
}

TEST(FFMpegEncoderOutput, FlvHeaderIsRebuiltAndEndsTheStream)
{
    EncoderRig rig;
    EncoderSetup s;
    s.format = "flv";
    s.video = "flv";
    s.audio = "libmp3lame";
    s.durationMs = 2000;
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    rig.feed(50);
    rig.encoder.write(rig.end());
    const EncoderRig::Output out = rig.read(false);
    ASSERT_GE(out.muxed.size(), 13u);
    EXPECT_EQ(out.muxed.substr(0, 3), "FLV");
    EXPECT_EQ(out.muxed[4], 5) << "audio and video flags";
    EXPECT_NE(out.muxed.find("onMetaData"), std::string::npos);
    ASSERT_FALSE(out.types.empty());
    const auto streams = probeBytes(out.muxed, "flv");
    ASSERT_EQ(streams.size(), 2u);
    for (const ProbedStream& st : streams)
        EXPECT_GE(st.keys.size(), 40u) << st.codec;
}

namespace {

struct RtpPacket {
    int type;
    std::string data;
    uint64_t time, duration;
    bool flag;
};

std::vector<RtpPacket> readRtp(EncoderRig& rig)
{
    rig.encoder.stop();
    std::vector<RtpPacket> packets;
    kiv::streamer::PACKETTYPE type;
    unsigned char* data;
    unsigned size;
    uint64_t time, duration;
    void* context;
    bool flag;
    while (rig.encoder.readFrame(type, data, size, time, duration, context, flag)) {
        if (type == AUDIO || type == VIDEO)
            packets.push_back({type, std::string(reinterpret_cast<const char*>(data), size), time, duration, flag});
        rig.encoder.freeFrame(data, context);
    }
    return packets;
}

} // namespace

TEST(FFMpegEncoderRtp, AudioFramesBecomePayloadsTimedBySamples)
{
    // 44.1 kHz stereo into 8 kHz mono AMR: 160-sample frames of 20 ms.
    EncoderRig rig;
    EncoderSetup s;
    s.video = "none";
    s.audio = "amr_nb";
    s.audioBitrate = 12200;
    s.rtp = true;
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    for (int i = 0; i < 10; ++i)
        rig.encoder.write(rig.pcm(static_cast<uint64_t>(i) * 100000, 4410));
    const std::vector<RtpPacket> packets = readRtp(rig);
    ASSERT_GE(packets.size(), 48u);
    ASSERT_LE(packets.size(), 50u);
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].type, AUDIO);
        EXPECT_EQ(packets[i].time, i * 20000) << i;
        EXPECT_EQ(packets[i].duration, 20000u) << i;
        EXPECT_TRUE(packets[i].flag);
        ASSERT_FALSE(packets[i].data.empty());
        EXPECT_EQ(static_cast<uint8_t>(packets[i].data[0]), 0xF0) << "no mode request";
    }
}

TEST(FFMpegEncoderRtp, PicturesLeaveInSlices)
{
    struct Case {
        const char* codec;
        bool nalUnits;
    };
    for (const Case& c : {Case{"h264", true}, Case{"mpeg4", false}}) {
        EncoderRig rig;
        EncoderSetup s;
        s.audio = "none";
        s.video = c.codec;
        s.width = 320;
        s.height = 240;
        s.videoBitrate = 2000000;
        s.rtp = true;
        ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK) << c.codec;
        ASSERT_TRUE(rig.encoder.start());
        rig.feed(20, false);
        rig.encoder.write(rig.end());
        const std::vector<RtpPacket> packets = readRtp(rig);
        ASSERT_GE(packets.size(), 20u) << c.codec;
        std::set<uint64_t> times;
        bool sawKeyNal = false;
        for (const RtpPacket& p : packets) {
            ASSERT_EQ(p.type, VIDEO);
            times.insert(p.time);
            if (c.nalUnits) {
                EXPECT_NE(p.data.compare(0, 3, std::string("\0\0\1", 3)), 0) << "start code left in";
                const int nalType = p.data[0] & 0x1f;
                if (nalType == 5)
                    sawKeyNal = p.flag;
            } else {
                EXPECT_LE(p.data.size(), 1320u);
            }
            EXPECT_EQ(p.duration, 40000u);
        }
        EXPECT_EQ(times.size(), 20u) << c.codec << ": one time a picture";
        if (c.nalUnits) {
            EXPECT_TRUE(sawKeyNal);
        }
    }
}

TEST(FFMpegEncoderVideo, BottomUpPicturesAreFlipped)
{
    // BGR32 stored bottom-up: memory rows 0..23 bright are the lower half.
    // The rawvideo encoder's picture shows the dark half on top.
    for (int extra : {0, 1}) {
        EncoderRig rig;
        EncoderSetup s;
        s.format = "nut";
        s.video = "rawvideo";
        s.audio = "none";
        s.pixel = kiv::streamer::PIXEL_BGR32;
        s.extraVideo = extra;
        ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
        ASSERT_TRUE(rig.encoder.start());
        kiv::streamer::SamplePacket* p = rig.picture(0);
        for (int y = 0; y < s.height; ++y)
            std::memset(p->getData() + y * s.width * 4, y < s.height / 2 ? 255 : 0, s.width * 4);
        rig.encoder.write(p);
        rig.encoder.write(rig.end());
        const auto streams = probeBytes(rig.read(false).muxed, "nut");
        ASSERT_EQ(streams.size(), 1u);
        const std::string& luma = streams[0].firstPacket;
        ASSERT_GE(luma.size(), static_cast<size_t>(s.width * s.height));
        const auto top = static_cast<uint8_t>(luma[0]);
        const auto bottom = static_cast<uint8_t>(luma[(s.height - 1) * s.width]);
        if (extra == 0) {
            EXPECT_LT(top, 64) << "bottom-up: the dark rows are on top";
            EXPECT_GT(bottom, 192);
        } else {
            EXPECT_GT(top, 192) << "top-down: kept as stored";
            EXPECT_LT(bottom, 64);
        }
    }
}

TEST(FFMpegEncoderSeek, MuxerIsMadeAgainAndTheStreamGoesOn)
{
    {
        // Before anything is encoded a seek only resets the sync state.
        EncoderRig rig;
        ASSERT_EQ(rig.init(EncoderSetup{}), kiv::streamer::PLUGIN_OK);
        ASSERT_TRUE(rig.encoder.start());
        AVFormatContext* before = rig.encoder.formatContext();
        rig.encoder.resetPosition(5000);
        EXPECT_EQ(rig.encoder.formatContext(), before);
        EXPECT_EQ(rig.encoder.avDiff(), FFMpegEncoder::kUnset);
    }
    EncoderRig rig;
    EncoderSetup s;
    s.audio = "none";
    ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    rig.feed(30, false);
    rig.encoder.resetPosition(0);
    const uint64_t before = rig.encoder.queuedBytes();
    rig.feed(30, false);
    EXPECT_GT(rig.encoder.queuedBytes(), before) << "bytes after the seek";
    rig.encoder.write(rig.end());
    const EncoderRig::Output out = rig.read(false);
    EXPECT_TRUE(out.sawEnd);
    const auto streams = probeBytes(out.muxed, "ts");
    ASSERT_EQ(streams.size(), 1u);
    // The seek dropped what was queued before it: the output is the second
    // run, whose first 11 pictures are key frames again.
    ASSERT_EQ(streams[0].keys.size(), 30u);
    for (int i = 0; i < 11; ++i)
        EXPECT_TRUE(streams[0].keys[i]) << i;
    EXPECT_FALSE(streams[0].keys[11]);
    EXPECT_EQ(rig.released, 61);
}

// After a seek of an MPEG-TS stream the sound is stamped at the new
// position as the pictures are: it ran on from the samples before the seek,
// a minute behind the pictures, and a player reading from the seek found no
// picture in what it read ahead.
TEST(FFMpegEncoderSeek, SoundAndPicturesOfATransportStreamMeetAfterASeek)
{
    EncoderRig rig;
    ASSERT_EQ(rig.init(EncoderSetup{}), kiv::streamer::PLUGIN_OK);
    ASSERT_TRUE(rig.encoder.start());
    rig.feed(30);
    rig.encoder.resetPosition(60000);
    for (int i = 0; i < 50; ++i) {
        const uint64_t t = 60000000 + static_cast<uint64_t>(i) * 40000;
        rig.encoder.write(rig.pcm(t, 1764));
        rig.encoder.write(rig.picture(t));
    }
    rig.encoder.write(rig.end());
    const EncoderRig::Output out = rig.read(false);
    const auto streams = probeBytes(out.muxed, "ts");
    ASSERT_EQ(streams.size(), 2u);
    int64_t first[2] = {-1, -1};
    for (int i = 0; i < 2; ++i)
        if (!streams[i].pts.empty())
            first[i] = *std::min_element(streams[i].pts.begin(), streams[i].pts.end());
    ASSERT_GE(first[0], 0);
    ASSERT_GE(first[1], 0);
    EXPECT_LT(std::llabs(first[0] - first[1]), 90000) << streams[0].codec << " at " << first[0] << ", "
                                                       << streams[1].codec << " at " << first[1] << " (90 kHz)";
}

TEST(FFMpegEncoderInit, EncoderRefusingItsSettingsIsNamed)
{
    // mp2 takes no 12345 Hz: the stream is missing, and with it the encoder.
    EncoderLog log;
    {
        EncoderRig rig;
        EncoderSetup s;
        s.video = "none";
        s.outputSampleRate = 12345;
        EXPECT_EQ(rig.init(s), kiv::streamer::PLUGIN_NOT_AVAILABLE);
    }
    EXPECT_NE(log.text().find("avcodec_open failed mp2"), std::string::npos);
}

TEST(FFMpegEncoderAudio, PacketTooLargeToResampleIsRefused)
{
    // 8 kHz mono into 44.1 kHz stereo: 40000 samples would need 882000 bytes.
    EncoderLog log;
    {
        EncoderRig rig;
        EncoderSetup s;
        s.format = "wav";
        s.video = "none";
        s.audio = "pcm_s16le";
        s.sampleRate = 8000;
        s.channels = 1;
        ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
        rig.encoder.verbose();
        ASSERT_TRUE(rig.encoder.start());
        rig.encoder.write(rig.pcm(0, 40000));
        rig.encoder.write(rig.pcm(5000000, 8000));
        rig.encoder.write(rig.end());
        const auto streams = probeBytes(rig.read(false).muxed, "wav");
        ASSERT_EQ(streams.size(), 1u);
        // Only the second packet: one second at 44.1 kHz (less the
        // resampler's delay), in whole chunks of 1024.
        EXPECT_GE(streams[0].bytes, 40 * 1024 * 4);
        EXPECT_LE(streams[0].bytes, 44100 * 4);
    }
    EXPECT_NE(log.text().find("too large to resample"), std::string::npos);
}

TEST(FFMpegEncoderRate, H264KeepsTheAskedBitRate)
{
    // 10 s of the ffmpeg program's testsrc2 at the size and frame rate of a
    // phone's stream: simple pictures on which a constant rate factor gives
    // a third of the asked rate. The video's bytes over the clip must come
    // near what the profile asked, neither far under it (a picture worse
    // than the link allows) nor over it (a player that stalls).
    constexpr int kWidth = 640, kHeight = 360, kPictures = 300;
    const std::string clip = Media::make(
        "testsrc2-360p.yuv", "-f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 300 -f rawvideo -pix_fmt yuv420p");
    if (clip.empty())
        KIV_SKIP_OR_FAIL("the ffmpeg program cannot make media");
    for (const int asked : {928000, 1800000}) {
        SCOPED_TRACE("asked " + std::to_string(asked) + " bit/s");
        EncoderRig rig;
        EncoderSetup s;
        s.video = "h264";
        s.audio = "none";
        s.width = kWidth;
        s.height = kHeight;
        s.fps = 30.0;
        s.pixel = kiv::streamer::PIXEL_YUV420P;
        s.videoBitrate = asked;
        FILE* source = std::fopen(clip.c_str(), "rb");
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(rig.init(s), kiv::streamer::PLUGIN_OK);
        ASSERT_TRUE(rig.encoder.start());
        std::future<EncoderRig::Output> output = std::async(std::launch::async, [&rig] { return rig.read(true); });
        // A failed check still ends the reader before the future waits for it.
        struct StopOnExit {
            TestEncoder& encoder;
            ~StopOnExit() { encoder.stop(); }
        } stopOnExit{rig.encoder};
        const size_t bytes = kWidth * kHeight * 3 / 2;
        int fed = 0;
        for (; fed < kPictures; ++fed) {
            auto* data = new unsigned char[bytes];
            if (std::fread(data, 1, bytes, source) != bytes) {
                delete[] data;
                break;
            }
            auto* p = new kiv::streamer::SimpleSamplePacket();
            p->set(VIDEO, data, static_cast<uint32_t>(bytes), static_cast<uint64_t>(fed) * 1000000 / 30, 1000000 / 30,
                   false);
            rig.encoder.write(p);
        }
        std::fclose(source);
        ASSERT_EQ(fed, kPictures);
        rig.encoder.write(rig.end());
        ASSERT_EQ(output.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const auto streams = probeBytes(output.get().muxed, "ts");
        ASSERT_EQ(streams.size(), 1u);
        ASSERT_EQ(streams[0].keys.size(), static_cast<size_t>(kPictures));
        const double rate = static_cast<double>(streams[0].bytes) * 8 / (kPictures / 30.0);
        EXPECT_GE(rate, asked * 0.85);
        EXPECT_LE(rate, asked * 1.1);
    }
}
