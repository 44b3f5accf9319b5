// The sample-size converters and the stereo mixes.
#include "kiv/codecplugins/AudioSampleConverters.h"

#include <algorithm>
#include <cstdint>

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

/// Mixes frames of c samples with pick(frame, left, right).
template <typename Pick>
SampleBuffer mixDown(const unsigned char* data, uint32_t n, uint32_t c, Pick pick)
{
    if (!data)
        return {};
    const uint32_t frames = n / (2 * c);
    SampleBuffer out = allocate(frames * 2);
    int s[6];
    for (uint32_t f = 0; f < frames; ++f) {
        const unsigned char* in = data + f * 2 * c;
        for (uint32_t i = 0; i < c; ++i)
            s[i] = readSample(in + 2 * i);
        int left = 0;
        int right = 0;
        pick(s, left, right);
        writeSample(out.data.get() + 4 * f, left);
        writeSample(out.data.get() + 4 * f + 2, right);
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

SampleBuffer downmix4To2Channels(const unsigned char* data, uint32_t n)
{
    return mixDown(data, n, 4, [](const int* s, int& l, int& r) {
        l = s[1];
        r = s[2];
    });
}

SampleBuffer downmix5To2Channels(const unsigned char* data, uint32_t n)
{
    return mixDown(data, n, 5, [](const int* s, int& l, int& r) {
        l = s[1] + s[4];
        r = s[2] + s[4];
    });
}

SampleBuffer downmix6To2Channels(const unsigned char* data, uint32_t n)
{
    return mixDown(data, n, 6, [](const int* s, int& l, int& r) {
        l = s[0] + s[1];
        r = s[2] + s[1];
    });
}

} // namespace kiv::codecplugins
