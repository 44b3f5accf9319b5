/*
 * Checks the sample converters as plain functions, then the resampler plug-in through packets
 * written to it and read back. Small helpers turn integers into little-endian 16-bit bytes and
 * back, so that inputs and expectations can be stated as numbers. The plug-in tests build a
 * Resampler, assert its init result first, then alternate write and read; video and END packets
 * take the same path as audio. The fixture copies a frame's samples before it hands the packet
 * back, so the context a test sees afterwards is an address to compare, not to use. Reading the
 * log destroys the plug-in, so it has to come last.
 */
#include "kiv/codecplugins/AudioSampleConverters.h"
#include "kiv/codecplugins/FFMpegAudioResampler.h"

#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "CodecTestSupport.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <vector>

using namespace kiv::codecplugins;
using kiv::streamer::AUDIO;
using kiv::streamer::END;
using kiv::streamer::PACKETTYPE;
using kiv::streamer::SamplePacket;
using kiv::streamer::SimpleSamplePacket;
using kiv::streamer::VIDEO;

namespace {

std::vector<unsigned char> le16(const std::vector<int>& samples)
{
    std::vector<unsigned char> out;
    for (int s : samples) {
        // Going through int16_t and then uint16_t gives the two's complement bits, so the shift
        // below works on an unsigned value: -2 becomes 0xFFFE and is stored as FE FF.
        const auto bits = static_cast<uint16_t>(static_cast<int16_t>(s));
        out.push_back(static_cast<unsigned char>(bits & 0xFF));
        out.push_back(static_cast<unsigned char>(bits >> 8));
    }
    return out;
}

std::vector<int> samplesOf(const unsigned char* data, uint32_t size)
{
    std::vector<int> out;
    // An odd last byte is ignored, and size 0 never touches data, so a null pointer is fine then.
    // The cast to int16_t restores the sign: bytes 00 80 give 0x8000, which is -32768.
    for (uint32_t i = 0; i + 1 < size; i += 2)
        out.push_back(static_cast<int16_t>(data[i] | (data[i + 1] << 8)));
    return out;
}

// Builds a heap packet around a copy of bytes; an empty vector gives a null data pointer with size
// 0. Nothing is deleted here: packet and buffer both leave with the returned pointer.
SimpleSamplePacket* packetOf(PACKETTYPE type, const std::vector<unsigned char>& bytes, uint64_t time = 0,
                             uint64_t duration = 0)
{
    auto* packet = new SimpleSamplePacket();
    unsigned char* data = nullptr;
    if (!bytes.empty()) {
        data = new unsigned char[bytes.size()];
        std::memcpy(data, bytes.data(), bytes.size());
    }
    packet->set(type, data, static_cast<uint32_t>(bytes.size()), time, duration, true);
    return packet;
}

// What one read returned. For packets other than audio, samples is just their bytes paired up as
// 16-bit values, so those tests compare type or context instead.
struct Frame {
    PACKETTYPE type{END};
    std::vector<int> samples;
    uint64_t time{0};
    uint64_t duration{0};
    void* context{nullptr};
};

/// A resampler between raw formats, with its log under a fresh root.
class Resampler {
public:
    // The init result is stored rather than asserted, because gtest's ASSERT macros cannot be used
    // in a constructor; each test checks initResult() before it writes. Video is "none" on both
    // sides, which leaves an audio-only stream.
    Resampler(int bits, int channels, int rate, int targetChannels, int targetRate)
    {
        auto& in = m_input.store();
        in.video->setCodec("none");
        in.audio->setCodec("raw");
        in.audio->setBitsPerSample(bits);
        in.audio->setChannels(channels);
        in.audio->setSampleRate(rate);
        auto& req = m_requested.store();
        req.video->setCodec("none");
        req.audio->setCodec("raw");
        req.audio->setChannels(targetChannels);
        req.audio->setSampleRate(targetRate);
        m_plugin = std::make_unique<FFMpegAudioResampler>();
        m_initResult = m_plugin->init(&m_medium, &m_input, &m_requested, &m_params);
        // Done after init, since this class installs no logger of its own and can only adjust one
        // that is already set.
        if (auto log = getModuleLogger())
            log->setLogLevel(4);
    }
    ~Resampler() { setModuleLogger(nullptr); }

    FFMpegAudioResampler& plugin() { return *m_plugin; }
    int initResult() const { return m_initResult; }

    /// readFrame, failed when it has not returned within two seconds.
    bool read(Frame& frame)
    {
        // readFrame runs on a second thread so that a call that blocks becomes a test failure
        // instead of a hung program.
        auto pending = std::async(std::launch::async, [&] {
            unsigned char* data = nullptr;
            unsigned int size = 0;
            bool flag = false;
            const bool got = m_plugin->readFrame(frame.type, data, size, frame.time, frame.duration, frame.context, flag);
            // The samples are copied while the packet is still held; freeFrame below gives it
            // back, and data must not be used after that.
            if (got)
                frame.samples = samplesOf(data, size);
            return got;
        });
        if (pending.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
            ADD_FAILURE() << "readFrame waits";
            m_plugin->write(packetOf(END, {})); // lets the reader come back
            // The task writes to frame and to this object by reference, so it must have finished
            // before this function returns.
            pending.wait();
            return false;
        }
        const bool got = pending.get();
        // The packet is identified by its context alone, so no data pointer is needed. A false
        // result brings no packet, and then there is nothing to give back.
        if (got)
            m_plugin->freeFrame(nullptr, frame.context);
        return got;
    }

    /// Destroys the plug-in (its log is written out) and reads the log.
    std::string logText()
    {
        // The plug-in and the module's logger are both let go before the file is read. m_plugin is
        // null from here on, so neither plugin() nor read() may be called again.
        m_plugin.reset();
        setModuleLogger(nullptr);
        return readFileBytes(m_root.path() + "/ProgramData/Dorvane/Logs/FFMpegAudioResampler.log");
    }

private:
    // Declared first and so destroyed last: the folder outlives the plug-in that logs below it.
    TempRoot m_root;
    codectest::Params m_params;
    kiv::streamer::MediumDescriptionInternal m_medium;
    kiv::streamer::InputStreamDescriptionInternal m_input;
    kiv::streamer::RequestedStreamDescriptionInternal m_requested;
    // Declared after the descriptions and parameters whose addresses init receives, so it is
    // destroyed before them.
    std::unique_ptr<FFMpegAudioResampler> m_plugin;
    // Starts at a value that differs from both results the tests expect of init, 0 and -1.
    int m_initResult{-2};
};

/// Interleaved 16-bit sine of frames x channels, amplitude 10000.
std::vector<unsigned char> sine(int frames, int channels, int rate, int firstFrame)
{
    std::vector<unsigned char> out;
    for (int f = 0; f < frames; ++f) {
        // firstFrame carries the phase from one call to the next. At 48 kHz the tone repeats every
        // 48 frames, so a second packet starting at frame 1024 is 21 periods and 16 frames in and
        // begins at 8660, not at 0.
        const int value = static_cast<int>(std::lround(10000 * std::sin(2 * M_PI * 1000.0 * (firstFrame + f) / rate)));
        for (int c = 0; c < channels; ++c) {
            const auto bits = static_cast<uint16_t>(static_cast<int16_t>(value));
            out.push_back(static_cast<unsigned char>(bits & 0xFF));
            out.push_back(static_cast<unsigned char>(bits >> 8));
        }
    }
    return out;
}

} // namespace

TEST(AudioSampleConverters, SampleSizesAndSaturatedMixes)
{
    struct Row {
        const char* what;
        SampleBuffer (*convert)(const unsigned char*, uint32_t);
        std::vector<unsigned char> input;
        std::vector<int> expected;
    };
    // Worked values: 8-bit input is unsigned around 0x80, so 0xFF gives 127 * 256 = 32512. For 24
    // bits, FF FF 80 keeps 0x80FF, which is -32513, and the lone 0x99 is dropped. For 6 to 2, left
    // is 1000 + 0.7071 * (3000 + 5000) = 6657 and right is 2000 + 0.7071 * (3000 + 6000) = 8364;
    // the 4000 on LFE adds nothing. When saturating, 20000 + 21213 is held at 32767 instead of
    // wrapping to a negative sample.
    const Row rows[] = {
        {"8 bit", convert8To16Bits, {0x80, 0xFF, 0x00, 0x81}, {0, 32512, -32768, 256}},
        {"24 bit: bytes 2 and 1", convert24To16Bits, {0x11, 0x34, 0x12, 0xFF, 0xFF, 0x80, 0x99}, {0x1234, -32513}},
        {"32 bit: bytes 3 and 2", convert32To16Bits, {0x00, 0x00, 0xFF, 0x7F, 0xAA, 0xBB, 0x00, 0x80, 0x01},
         {32767, -32768}},
        // FL FR FC LFE BL BR: fronts whole, centre and surrounds at -3 dB.
        {"6 to 2", downmix6To2Channels, le16({1000, 2000, 3000, 4000, 5000, 6000}), {6657, 8364}},
        {"6 to 2 saturates up", downmix6To2Channels, le16({20000, 0, 30000, 0, 0, 0}), {32767, 21213}},
        {"6 to 2 saturates down", downmix6To2Channels, le16({0, -20000, -30000, 0, 0, 0}), {-21213, -32768}},
        {"5 to 2 saturates", downmix5To2Channels, le16({32000, -32000, 0, 32000, 0}), {32767, -32000}},
        // A trailing partial frame is left out and never read.
        {"5 to 2 partial frame", downmix5To2Channels, le16({10, 20, 0, 0, 0, 9, 9}), {10, 20}},
        {"less than a frame", downmix6To2Channels, le16({1, 2, 3}), {}},
        {"empty", convert8To16Bits, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // An exact-size copy, so that a read past the end is a read past the heap block.
        std::unique_ptr<unsigned char[]> input(new unsigned char[row.input.size()]);
        std::memcpy(input.get(), row.input.data(), row.input.size());
        // new[] of zero bytes still returns a non-null pointer, so the empty row passes null
        // explicitly.
        SampleBuffer out = row.convert(row.input.empty() ? nullptr : input.get(), static_cast<uint32_t>(row.input.size()));
        EXPECT_EQ(samplesOf(out.data.get(), out.size), row.expected);
        // size counts bytes, two for each sample. When no whole frame comes out, data must be null
        // and not an empty allocation.
        EXPECT_EQ(out.size, row.expected.size() * 2);
        EXPECT_EQ(out.data == nullptr, row.expected.empty());
    }
}

// A tone on one channel at a time, for every position of FFmpeg's layout of
// 4, 5 and 6 channels: each comes out of the speakers its name says.
TEST(AudioSampleConverters, EachChannelOfFFmpegsLayoutLandsInItsSpeakers)
{
    using Mix = SampleBuffer (*)(const unsigned char*, uint32_t);
    // Indexed by channel count; the four null entries only pad the table so that mixes[4] to
    // mixes[6] line up with the loop.
    const Mix mixes[] = {nullptr, nullptr, nullptr, nullptr, downmix4To2Channels, downmix5To2Channels,
                         downmix6To2Channels};
    constexpr int kTone = 10000;
    constexpr int kFolded = 7071; // -3 dB
    for (int c = 4; c <= 6; ++c) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, c);
        for (int k = 0; k < c; ++k) {
            const AVChannel channel = av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(k));
            char name[32] = {};
            av_channel_name(name, sizeof name, channel);
            SCOPED_TRACE(std::to_string(c) + " channels, tone on " + name);
            int left = 0;
            int right = 0;
            // The expectation follows the speaker name FFmpeg reports for position k, not the
            // position itself, so a converter that assumes another channel order fails here. Back
            // and side speakers fold alike, a centre goes to both sides, and LFE is expected to be
            // silent.
            switch (channel) {
            case AV_CHAN_FRONT_LEFT: left = kTone; break;
            case AV_CHAN_FRONT_RIGHT: right = kTone; break;
            case AV_CHAN_FRONT_CENTER:
            case AV_CHAN_BACK_CENTER: left = right = kFolded; break;
            case AV_CHAN_BACK_LEFT:
            case AV_CHAN_SIDE_LEFT: left = kFolded; break;
            case AV_CHAN_BACK_RIGHT:
            case AV_CHAN_SIDE_RIGHT: right = kFolded; break;
            case AV_CHAN_LOW_FREQUENCY: break;
            default: ADD_FAILURE() << "a speaker this test does not know";
            }
            // Three frames of a square wave, +tone, -tone, +tone, on channel k only.
            std::vector<int> frames(static_cast<size_t>(3 * c), 0);
            // Several frames with changing sign also check the step from frame to frame: a wrong
            // frame length would pick up a zero or the wrong sign.
            for (int f = 0; f < 3; ++f)
                frames[static_cast<size_t>(f * c + k)] = f % 2 ? -kTone : kTone;
            const std::vector<unsigned char> bytes = le16(std::vector<int>(frames.begin(), frames.end()));
            SampleBuffer out = mixes[c](bytes.data(), static_cast<uint32_t>(bytes.size()));
            EXPECT_EQ(samplesOf(out.data.get(), out.size),
                      (std::vector<int>{left, right, -left, -right, left, right}));
        }
        av_channel_layout_uninit(&layout);
    }
}

// With equal formats on both sides the packet is not copied: the context read back must be the
// address that was written.
TEST(FFMpegAudioResampler, SameFormatPassesTheVeryPacket)
{
    Resampler r(16, 2, 44100, 2, 44100);
    ASSERT_EQ(r.initResult(), 0);
    SimpleSamplePacket* packet = packetOf(AUDIO, le16({1, 2, 3, 4}), 100, 20);
    r.plugin().write(packet);
    Frame frame;
    ASSERT_TRUE(r.read(frame));
    EXPECT_EQ(frame.context, static_cast<void*>(packet));
    EXPECT_EQ(frame.samples, (std::vector<int>{1, 2, 3, 4}));
}

TEST(FFMpegAudioResampler, ConvertsSizeAndChannelsIntoNewPackets)
{
    struct Row {
        const char* what;
        int bits;
        int channels;
        std::vector<unsigned char> input;
        std::vector<int> expected;
        int outChannels;
    };
    // The 24-bit row passes two stages: its single frame of four 3-byte samples shrinks to 1, 2,
    // 0, 0 and is then mixed to 1, 2. In the 5-channel row the right side is 200 + 0.7071 * 400 =
    // 483.
    const Row rows[] = {
        {"8-bit mono", 8, 1, {0x80, 0xFF, 0x00}, {0, 32512, -32768}, 1},
        {"6 channels", 16, 6, le16({1000, 2000, 3000, 4000, 5000, 6000}), {6657, 8364}, 2},
        {"5 channels", 16, 5, le16({100, 200, 0, 0, 400}), {100, 483}, 2},
        {"24-bit 4 channels", 24, 4, {0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, {1, 2}, 2},
        // Whole frames only: the last 3 bytes are no stereo frame of 8-bit.
        {"8-bit stereo partial frame", 8, 2, {0x80, 0x81, 0x82}, {0, 256}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Resampler r(row.bits, row.channels, 44100, row.outChannels, 44100);
        ASSERT_EQ(r.initResult(), 0);
        SimpleSamplePacket* packet = packetOf(AUDIO, row.input, 5000, 40);
        r.plugin().write(packet);
        Frame frame;
        ASSERT_TRUE(r.read(frame));
        EXPECT_EQ(frame.type, AUDIO);
        // Converted audio arrives in a packet of its own, which must still carry the time and
        // duration of the input packet.
        EXPECT_NE(frame.context, static_cast<void*>(packet));
        EXPECT_EQ(frame.samples, row.expected);
        EXPECT_EQ(frame.time, 5000u);
        EXPECT_EQ(frame.duration, 40u);
    }
}

// No packet is written: the output figures are known once init has returned. The 16 bits hold
// although the input has 8.
TEST(FFMpegAudioResampler, AnnouncesSixteenBitsAndTheTargetFigures)
{
    Resampler r(8, 6, 48000, 1, 22050);
    ASSERT_EQ(r.initResult(), 0);
    kiv::streamer::OutputStreamDescriptionInternal out;
    r.plugin().getOutputStreamDescription(&out);
    EXPECT_EQ(out.getAudioDescription()->getBitsPerSample(), 16);
    EXPECT_EQ(out.getAudioDescription()->getChannels(), 1);
    EXPECT_EQ(out.getAudioDescription()->getSampleRate(), 22050);
}

TEST(FFMpegAudioResampler, UnsupportedInputIsDroppedWithAWarningAndReadReturnsAtOnce)
{
    struct Row {
        const char* what;
        int bits;
        int channels;
        int rate;
        std::vector<unsigned char> input;
        const char* warning; // null: dropped without a word
    };
    // The last two rows have equal formats on both sides, so even there a packet without one whole
    // frame is dropped, not passed on: 2 bytes are half of a 4-byte stereo frame.
    const Row rows[] = {
        {"3 channels", 16, 3, 44100, le16({1, 2, 3}), "unknown channels value 3"},
        {"0 channels", 16, 0, 44100, le16({1, 2}), "unknown channels value 0"},
        {"7 channels", 16, 7, 44100, le16({1, 2, 3, 4, 5, 6, 7}), "unknown channels value 7"},
        {"12 bits", 12, 2, 44100, le16({1, 2, 3}), "unknown bitsPerSample value 12"},
        {"rate FFmpeg refuses", 16, 2, 0, le16({1, 2}), "Unsupported format: channels=2, sampleRate=0"},
        {"empty packet", 16, 2, 44100, {}, nullptr},
        {"less than a frame", 16, 2, 44100, {0x01, 0x02}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Resampler r(row.bits, row.channels, row.rate, 2, 44100);
        // Init accepts these formats too; the refusal comes only with the first audio packet.
        ASSERT_EQ(r.initResult(), 0);
        r.plugin().write(packetOf(AUDIO, row.input, 10, 10));
        Frame frame;
        // A dropped packet must make readFrame return false rather than wait for the next one; a
        // wait would be reported by read().
        EXPECT_FALSE(r.read(frame));
        // The stream goes on: a video packet still comes through.
        r.plugin().write(packetOf(VIDEO, {1, 2, 3}, 20, 10));
        ASSERT_TRUE(r.read(frame));
        EXPECT_EQ(frame.type, VIDEO);
        const std::string log = r.logText();
        if (row.warning) {
            EXPECT_NE(log.find("WARN"), std::string::npos) << log;
            EXPECT_NE(log.find(row.warning), std::string::npos) << log;
        }
    }
}

// All four packets are written before the first read, so converted audio has to keep its place
// between the packets that pass through.
TEST(FFMpegAudioResampler, OtherPacketsPassUnchangedAndInOrder)
{
    Resampler r(8, 1, 44100, 1, 44100);
    ASSERT_EQ(r.initResult(), 0);
    SimpleSamplePacket* video = packetOf(VIDEO, {9, 9, 9}, 1, 1);
    SimpleSamplePacket* end = packetOf(END, {}, 3, 0);
    r.plugin().write(packetOf(AUDIO, {0x80}, 0, 1));
    r.plugin().write(video);
    r.plugin().write(packetOf(AUDIO, {0xFF}, 2, 1));
    r.plugin().write(end);
    Frame frame;
    ASSERT_TRUE(r.read(frame));
    EXPECT_EQ(frame.samples, std::vector<int>{0});
    ASSERT_TRUE(r.read(frame));
    EXPECT_EQ(frame.context, static_cast<void*>(video));
    ASSERT_TRUE(r.read(frame));
    EXPECT_EQ(frame.samples, std::vector<int>{32512});
    ASSERT_TRUE(r.read(frame));
    EXPECT_EQ(frame.context, static_cast<void*>(end));
}

TEST(FFMpegAudioResampler, RateChangeKeepsTheFilterStateAcrossPackets)
{
    // 48 kHz stereo sine in 20 packets of 1024 frames, to 44.1 kHz stereo.
    Resampler r(16, 2, 48000, 2, 44100);
    ASSERT_EQ(r.initResult(), 0);
    constexpr int kPackets = 20;
    constexpr int kFrames = 1024;
    std::vector<int> left;
    int produced = 0;
    for (int p = 0; p < kPackets; ++p) {
        const uint64_t time = 1000u * p;
        r.plugin().write(packetOf(AUDIO, sine(kFrames, 2, 48000, p * kFrames), time, 21));
        Frame frame;
        if (!r.read(frame))
            continue; // the filter may hold the very first frames back
        ++produced;
        EXPECT_EQ(frame.time, time);
        EXPECT_EQ(frame.duration, 21u);
        ASSERT_EQ(frame.samples.size() % 2, 0u);
        for (size_t i = 0; i < frame.samples.size(); i += 2) {
            // Both input channels carry the same tone, so any difference would mean that the
            // channels were mixed up or shifted against each other.
            EXPECT_EQ(frame.samples[i], frame.samples[i + 1]);
            left.push_back(frame.samples[i]);
        }
        // 1024 frames at 48 kHz make 940.8 at 44.1 kHz, so the count varies from packet to packet.
        // The first packet is left out because the filter is still filling.
        if (p > 0) {
            const double expected = kFrames * 44100.0 / 48000.0;
            EXPECT_NEAR(frame.samples.size() / 2.0, expected, 2.0);
        }
    }
    EXPECT_GE(produced, kPackets - 1);
    // END drains what the filter still holds.
    r.plugin().write(packetOf(END, {}, 99999, 0));
    Frame frame;
    ASSERT_TRUE(r.read(frame));
    // The remainder is optional: if the filter holds nothing more, END comes at once; otherwise
    // one audio packet precedes it.
    if (frame.type == AUDIO) {
        for (size_t i = 0; i < frame.samples.size(); i += 2)
            left.push_back(frame.samples[i]);
        ASSERT_TRUE(r.read(frame));
    }
    EXPECT_EQ(frame.type, END);
    // 20480 input frames make 18816 output frames; losing the filter's remainder at each packet
    // would add up to far more than the tolerance of 2.
    EXPECT_NEAR(static_cast<double>(left.size()), kPackets * kFrames * 44100.0 / 48000.0, 2.0);
    // A filter restarted at each packet would jump at the packet borders; a
    // 1 kHz sine of amplitude 10000 at 44.1 kHz moves at most ~1425 a sample.
    // The first few samples are the filter's own start.
    int steepest = 0;
    for (size_t i = 64; i + 1 < left.size() - 64; ++i)
        steepest = std::max(steepest, std::abs(left[i + 1] - left[i]));
    EXPECT_LT(steepest, 1600);
}

TEST(FFMpegAudioResampler, OutputIsSizedFromTheInputNotAFixedBuffer)
{
    // 3 s of 8 kHz stereo to 48 kHz stereo in one packet: 576000 bytes out,
    // more than a fixed 524288-byte buffer would hold.
    Resampler r(16, 2, 8000, 2, 48000);
    ASSERT_EQ(r.initResult(), 0);
    r.plugin().write(packetOf(AUDIO, sine(24000, 2, 8000, 0), 0, 3000));
    Frame frame;
    ASSERT_TRUE(r.read(frame));
    EXPECT_GT(frame.samples.size() * 2, 524288u);
    // 24000 frames times 6 are 144000. No END is written, so the frames the filter still holds are
    // missing, which the tolerance allows for.
    EXPECT_NEAR(frame.samples.size() / 2.0, 144000.0, 100.0);
}

TEST(FFMpegAudioResampler, InitFailsWithoutSettings)
{
    // Compressed input that is not passed through: no settings can be made.
    TempRoot root;
    kiv::streamer::InputStreamDescriptionInternal input;
    input.store().video->setCodec("none");
    input.store().audio->setCodec("mp3");
    kiv::streamer::RequestedStreamDescriptionInternal requested;
    requested.store().video->setCodec("none");
    requested.store().audio->setCodec("aac");
    FFMpegAudioResampler plugin;
    // The counterpart of the 0 asserted elsewhere: init reports the failure by its result, here
    // with null medium and parameters.
    EXPECT_EQ(plugin.init(nullptr, &input, &requested, nullptr), -1);
}
