#pragma once
// Raw PCM converted to signed 16-bit little-endian samples, and 4, 5 or 6
// interleaved channels mixed down to stereo. Each converter reads whole
// samples (or whole frames) of the n bytes given and never past them; a
// trailing partial sample or frame is left out. Used by the resampler and by
// the encoder's audio path.

#include <cstdint>
#include <memory>

namespace kiv::codecplugins {

/// A buffer of converted samples; data is null and size 0 when nothing was
/// converted (empty input, or less than one sample or frame).
struct SampleBuffer {
    std::unique_ptr<unsigned char[]> data;
    uint32_t size{0};
};

/// Unsigned 8-bit samples: (byte - 128) x 256.
SampleBuffer convert8To16Bits(const unsigned char* data, uint32_t n);
/// 24-bit little-endian samples: their top two bytes.
SampleBuffer convert24To16Bits(const unsigned char* data, uint32_t n);
/// 32-bit little-endian samples: their top two bytes.
SampleBuffer convert32To16Bits(const unsigned char* data, uint32_t n);

// The mixes take 16-bit frames in FFmpeg's channel order for the count
// (4: FL FR FC BC, 5: FL FR FC BL BR, 6: FL FR FC LFE BL BR) and fold them to
// left/right: each front side whole, centre and surrounds at -3 dB, the
// low-frequency channel left out; sums are saturated to the 16-bit range.

SampleBuffer downmix4To2Channels(const unsigned char* data, uint32_t n);
SampleBuffer downmix5To2Channels(const unsigned char* data, uint32_t n);
SampleBuffer downmix6To2Channels(const unsigned char* data, uint32_t n);

} // namespace kiv::codecplugins
