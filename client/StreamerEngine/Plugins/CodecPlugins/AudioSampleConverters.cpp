// The sample-size converters and the stereo mixes.
#include "kiv/codecplugins/AudioSampleConverters.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace kiv::codecplugins {

namespace {

int16_t readSample(const unsigned char* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

void writeSample(unsigned char* p, int value)
{
    // A sum of two samples can leave the 16-bit range: clip it rather than
    // let it wrap into a click.
    const int clipped = std::clamp(value, -32768, 32767);
    const auto bits = static_cast<uint16_t>(static_cast<int16_t>(clipped));
    p[0] = static_cast<unsigned char>(bits & 0xFF);
    p[1] = static_cast<unsigned char>(bits >> 8);
}

SampleBuffer allocate(uint32_t count)
{
    SampleBuffer out;
    if (count == 0 || count > UINT32_MAX / 2)
        return out;
    out.size = count * 2;
    out.data.reset(new unsigned char[out.size]);
    return out;
}

/// The two top bytes of each sample of width bytes.
SampleBuffer topTwoBytes(const unsigned char* data, uint32_t n, uint32_t width)
{
    if (!data)
        return {};
    const uint32_t samples = n / width;
    SampleBuffer out = allocate(samples);
    for (uint32_t i = 0; i < samples; ++i) {
        const unsigned char* in = data + i * width;
        out.data[2 * i] = in[width - 2];
        out.data[2 * i + 1] = in[width - 1];
    }
    return out;
}

/// What one channel adds to the left and to the right side, in 1/32768.
struct Fold {
    int left{0};
    int right{0};
};

// Front left and right go to their side whole; the centre and the surrounds
// at -3 dB (one over the square root of two), the centre to both sides; the
// low-frequency channel is left out, as a stereo fold usually does.
constexpr int kWhole = 32768;
constexpr int kMinus3dB = 23170;

Fold foldOf(AVChannel channel)
{
    switch (channel) {
    case AV_CHAN_FRONT_LEFT:
        return {kWhole, 0};
    case AV_CHAN_FRONT_RIGHT:
        return {0, kWhole};
    case AV_CHAN_FRONT_CENTER:
    case AV_CHAN_BACK_CENTER:
        return {kMinus3dB, kMinus3dB};
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_SIDE_LEFT:
        return {kMinus3dB, 0};
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_SIDE_RIGHT:
        return {0, kMinus3dB};
    default:
        return {};
    }
}

/// Mixes frames of c samples to stereo. The decoder hands on its samples in
/// FFmpeg's order for the count, so each position's speaker is looked up in
/// that layout rather than assumed.
SampleBuffer mixDown(const unsigned char* data, uint32_t n, int c)
{
    if (!data)
        return {};
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, c);
    Fold folds[8];
    for (int i = 0; i < c && i < 8; ++i)
        folds[i] = foldOf(av_channel_layout_channel_from_index(&layout, static_cast<unsigned>(i)));
    av_channel_layout_uninit(&layout);
    const uint32_t width = 2u * static_cast<uint32_t>(c);
    const uint32_t frames = n / width;
    SampleBuffer out = allocate(frames * 2);
    for (uint32_t f = 0; f < frames; ++f) {
        const unsigned char* in = data + f * width;
        int64_t left = 0;
        int64_t right = 0;
        for (int i = 0; i < c; ++i) {
            const int s = readSample(in + 2 * i);
            left += static_cast<int64_t>(s) * folds[i].left;
            right += static_cast<int64_t>(s) * folds[i].right;
        }
        // Rounded to the nearest sample, halves away from zero.
        const auto scale = [](int64_t v) {
            return static_cast<int>(v >= 0 ? (v + kWhole / 2) / kWhole : -((-v + kWhole / 2) / kWhole));
        };
        writeSample(out.data.get() + 4 * f, scale(left));
        writeSample(out.data.get() + 4 * f + 2, scale(right));
    }
    return out;
}

} // namespace

SampleBuffer convert8To16Bits(const unsigned char* data, uint32_t n)
{
    if (!data)
        return {};
    SampleBuffer out = allocate(n);
    if (!out.data)
        return out; // empty, or twice n would not fit a packet's size
    for (uint32_t i = 0; i < n; ++i)
        writeSample(out.data.get() + 2 * i, (data[i] - 128) * 256);
    return out;
}

SampleBuffer convert24To16Bits(const unsigned char* data, uint32_t n) { return topTwoBytes(data, n, 3); }

SampleBuffer convert32To16Bits(const unsigned char* data, uint32_t n) { return topTwoBytes(data, n, 4); }

SampleBuffer downmix4To2Channels(const unsigned char* data, uint32_t n) { return mixDown(data, n, 4); }

SampleBuffer downmix5To2Channels(const unsigned char* data, uint32_t n) { return mixDown(data, n, 5); }

SampleBuffer downmix6To2Channels(const unsigned char* data, uint32_t n) { return mixDown(data, n, 6); }

} // namespace kiv::codecplugins
