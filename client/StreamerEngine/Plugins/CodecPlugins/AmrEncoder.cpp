/*
 * Encodes 16-bit mono speech as AMR, narrowband or wideband, each through its own library. open()
 * chooses the library by codec id and the mode by bit rate, then writes the values really used
 * back into the codec context. encode() takes one frame of frameSamples() samples at a time. A
 * non-null m_state marks the encoder as open, and m_wide tells which library it belongs to.
 */
#include "kiv/codecplugins/AmrEncoder.h"

#include "kiv/codecplugins/FFMpegCodecSettings.h"

#include "kiv/foundation/CBBLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>
}

#include <string>

namespace kiv::codecplugins {

namespace {

// Mode rates in mode order; the mode is the index.
const int kNbRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
const int kWbRates[] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};

// Picks the highest rate not above the bitrate, which needs the table in ascending order.
// Narrowband 12000 gives mode 6 (10200); anything below the lowest rate gives mode 0.
template <size_t N> int modeOf(const int (&rates)[N], int bitrate)
{
    int mode = 0;
    for (size_t i = 0; i < N; ++i)
        if (rates[i] <= bitrate)
            mode = static_cast<int>(i);
    return mode;
}

// Room for the largest frame: 23850 bit/s over 20 ms is 477 bits, so 60 bytes and one header byte.
constexpr int kMaxFrameBytes = 64;

} // namespace

AmrEncoder::~AmrEncoder() { close(); }

bool AmrEncoder::handles(int codecId) { return codecId == AV_CODEC_ID_AMR_NB || codecId == AV_CODEC_ID_AMR_WB; }

int AmrEncoder::codecIdForName(const char* name)
{
    const std::string text = name ? name : "";
    if (text == "libamr_nb" || text == "libopencore_amrnb")
        return AV_CODEC_ID_AMR_NB;
    if (text == "libamr_wb" || text == "libvo_amrwbenc")
        return AV_CODEC_ID_AMR_WB;
    return AV_CODEC_ID_NONE;
}

bool AmrEncoder::open(AVCodecContext* codec)
{
    // Must come before m_wide changes, since close() uses it to choose the library that frees the
    // old state.
    close();
    if (!codec || !handles(codec->codec_id))
        return false;
    m_wide = codec->codec_id == AV_CODEC_ID_AMR_WB;
    const int rate = m_wide ? 16000 : 8000;
    if (codec->sample_rate != rate || codec->ch_layout.nb_channels != 1) {
        logError(L"AmrEncoder::open : %d Hz, %d channels; AMR takes %d Hz mono", codec->sample_rate,
                 codec->ch_layout.nb_channels, rate);
        return false;
    }
    const int bitrate = static_cast<int>(codec->bit_rate);
    m_mode = m_wide ? modeOf(kWbRates, bitrate) : modeOf(kNbRates, bitrate);
    m_state = m_wide ? E_IF_init() : Encoder_Interface_init(0);
    if (!m_state) {
        logError(L"AmrEncoder::open : the AMR library could not start");
        return false;
    }
    codec->bit_rate = m_wide ? kWbRates[m_mode] : kNbRates[m_mode];
    // Read after m_state is set, as frameSamples() returns 0 for a closed encoder.
    codec->frame_size = frameSamples();
    codec->sample_fmt = AV_SAMPLE_FMT_S16;
    return true;
}

void AmrEncoder::close()
{
    if (!m_state)
        return;
    if (m_wide)
        E_IF_exit(m_state);
    else
        Encoder_Interface_exit(m_state);
    m_state = nullptr;
}

// Both sizes are 20 ms: 320 samples at 16000 Hz, 160 at 8000 Hz.
int AmrEncoder::frameSamples() const { return m_state ? (m_wide ? 320 : 160) : 0; }

bool AmrEncoder::encode(const int16_t* samples, std::vector<uint8_t>& frame)
{
    if (!m_state || !samples)
        return false;
    // The libraries are not told the buffer's size, so it gets its full length first and is cut to
    // the written bytes afterwards. On a failed encode the frame is left empty.
    frame.assign(kMaxFrameBytes, 0);
    const int written = m_wide ? E_IF_encode(m_state, m_mode, samples, frame.data(), 0)
                               : Encoder_Interface_Encode(m_state, static_cast<Mode>(m_mode), samples, frame.data(), 0);
    if (written <= 0 || written > kMaxFrameBytes) {
        frame.clear();
        return false;
    }
    frame.resize(static_cast<size_t>(written));
    return true;
}

} // namespace kiv::codecplugins
