#pragma once
// AMR audio encoding, which FFmpeg here lacks: AMR-NB through opencore-amrnb
// and AMR-WB through vo-amrwbenc. It is set up from the same codec context
// as the FFmpeg encoders (codec id, mode bitrate, sample rate, one channel)
// and gives packets in the storage form that FFmpeg's AMR muxers and decoders
// take (one table-of-contents byte, then the speech bits).

#include <cstdint>
#include <vector>

struct AVCodecContext;

namespace kiv::codecplugins {

class AmrEncoder {
public:
    AmrEncoder() = default;
    ~AmrEncoder();
    AmrEncoder(const AmrEncoder&) = delete;
    AmrEncoder& operator=(const AmrEncoder&) = delete;

    /// True for the AMR-NB and AMR-WB codec ids.
    static bool handles(int codecId);
    /// The codec id for an encoder name of the settings ("libamr_nb",
    /// "libamr_wb"), which FFmpeg cannot find; AV_CODEC_ID_NONE for others.
    static int codecIdForName(const char* name);
    /// Opens for codec (its bit_rate one of the mode rates; another rate
    /// takes the next lower mode) and sets its frame_size; false when the
    /// codec is no AMR, the sample rate or channels do not fit, or the
    /// library fails.
    bool open(AVCodecContext* codec);
    void close();
    /// Samples per channel of one frame: 160 (NB) or 320 (WB); 0 when closed.
    int frameSamples() const;
    /// One frame of frameSamples() 16-bit mono samples; false on failure.
    bool encode(const int16_t* samples, std::vector<uint8_t>& frame);

private:
    void* m_state{nullptr};
    bool m_wide{false};
    int m_mode{0};
};

} // namespace kiv::codecplugins
