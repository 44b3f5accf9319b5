// The audio resampler: sample size, then channels, then rate, each step
// only when the source differs from the target.
#include "kiv/codecplugins/FFMpegAudioResampler.h"

#include "kiv/codecplugins/FFMpegStreamingProfile.h"
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/Descriptions.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace kiv::codecplugins {

using namespace kiv::streamer;

FFMpegAudioResampler::FFMpegAudioResampler() = default;

// Abort comes first: from then on addPacket releases a late packet itself, so nothing can land in
// the queue after clear. swr_free accepts a context that was never made.
FFMpegAudioResampler::~FFMpegAudioResampler()
{
    m_queue.abort();
    m_queue.clear();
    swr_free(&m_resampler);
}

// When no profile can be computed, m_profile stays null and write drops the audio packets that
// follow. On success m_input holds a clone, because resampleAudioPacket reads the source format on
// each packet, long after this call has returned.
PluginErrorCodes FFMpegAudioResampler::init(const MediumDescription* medium, const InputStreamDescription* input,
                                            const RequestedStreamDescription* requested, const MapGeneric* options)
{
    m_log = std::make_shared<CBBLog>(L"FFMpegAudioResampler.log", false, 0x80000);
    setModuleLogger(m_log);
    swr_free(&m_resampler); // a new stream starts with a new filter
    // A count left over from an earlier stream would make readFrame return false for packets the
    // new stream never dropped.
    m_dropped = 0;
    auto* in = const_cast<InputStreamDescription*>(input);
    m_profile = FFMpegStreamingProfile::create(const_cast<MapGeneric*>(options), const_cast<MediumDescription*>(medium),
                                               in, const_cast<RequestedStreamDescription*>(requested));
    if (!m_profile) {
        logError(L"FFMpegAudioResampler::init : failed, could not compute profile");
        return PLUGIN_FAILED;
    }
    m_input.reset(in->clone());
    // What comes out follows the settings (the request's figures, or the
    // settings' own where the request leaves them at 0), always 16-bit.
    m_output.reset(in->toOutputStreamDescription());
    AudioPacketDescription* target = m_profile->getOutputDescription()->getAudioDescription();
    m_output->getAudioDescription()->setChannels(target->getChannels());
    m_output->getAudioDescription()->setSampleRate(target->getSampleRate());
    m_output->getAudioDescription()->setBitsPerSample(16);
    return PLUGIN_OK;
}

void FFMpegAudioResampler::getOutputStreamDescription(OutputStreamDescription* description)
{
    // Before the first successful init there is no m_output, and the caller's description stays as
    // it was.
    if (m_output && description)
        m_output->copyTo(description);
}

// Takes over the caller's hold on the packet: it is either queued as it is, or released here once
// a converted copy exists or the conversion gave nothing. Packets that are not audio pass through
// unchanged and in order.
void FFMpegAudioResampler::write(SamplePacket* packet)
{
    if (!packet)
        return;
    if (packet->getType() != AUDIO) {
        // The filter's tail has to be queued before the END packet, or a reader that stops at END
        // would lose the last samples.
        if (packet->getType() == END)
            flushResampler();
        queue(packet);
        return;
    }
    SamplePacket* converted = m_profile ? resampleAudioPacket(packet) : nullptr;
    if (!converted) {
        packet->release();
        // Tells readFrame that this write put nothing into the queue, so that it doesn't wait for
        // a packet.
        ++m_dropped;
        return;
    }
    // Taken before the release below, after which the packet may be gone. flushResampler stamps
    // the tail with this time.
    m_nextTime = packet->getTime() + packet->getDuration();
    if (converted != packet)
        packet->release();
    queue(converted);
}

void FFMpegAudioResampler::queue(SamplePacket* packet)
{
    // addPacket releases the packet itself when the queue is aborted.
    m_queue.addPacket(packet);
}

// Returns a new packet, the same packet when nothing has to change, or null when it can't be
// converted. It never releases its argument; write compares the pointers to decide that.
SamplePacket* FFMpegAudioResampler::resampleAudioPacket(SamplePacket* packet)
{
    AudioPacketDescription* source = m_input->getAudioDescription();
    AudioPacketDescription* target = m_profile->getOutputDescription()->getAudioDescription();
    const int bits = source->getBitsPerSample();
    int c = source->getChannels();
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        logWarn(L"FFMpegAudioResampler::encodeAudioPacket : unknown bitsPerSample value %d", bits);
        return nullptr;
    }
    // The two checks also keep frameBytes above zero for the division below. Example: 6 channels
    // of 24 bits make 18 bytes a frame, so 1000 bytes hold 55 whole frames, or 990 bytes.
    if (c != 1 && c != 2 && c != 4 && c != 5 && c != 6) {
        logWarn(L"FFMpegAudioResampler::encodeAudioPacket : unknown channels value %d", c);
        return nullptr;
    }
    // Whole frames only: a trailing partial frame is left out.
    const uint32_t frameBytes = static_cast<uint32_t>(c * bits / 8);
    const uint32_t bytes = packet->getData() ? packet->getSize() / frameBytes * frameBytes : 0;
    if (bytes == 0)
        return nullptr;

    // Only a view: the bytes belong to the packet, to converted or to mixed, and the owner must
    // live until the last step has read them. Sample size goes first because changeRate takes
    // 16-bit samples only.
    const unsigned char* samples = packet->getData();
    uint32_t size = bytes;
    SampleBuffer converted;
    if (bits == 8)
        converted = convert8To16Bits(samples, size);
    else if (bits == 24)
        converted = convert24To16Bits(samples, size);
    else if (bits == 32)
        converted = convert32To16Bits(samples, size);
    if (converted.data) {
        samples = converted.data.get();
        size = converted.size;
    }

    SampleBuffer mixed;
    if (c == 4)
        mixed = downmix4To2Channels(samples, size);
    else if (c == 5)
        mixed = downmix5To2Channels(samples, size);
    else if (c == 6)
        mixed = downmix6To2Channels(samples, size);
    if (mixed.data) {
        converted = SampleBuffer(); // the 16-bit step is no longer needed
        samples = mixed.data.get();
        size = mixed.size;
        c = 2;
    }

    // A target of 0 keeps what the source has, with c already being 2 after a downmix. Six
    // channels at 48000 with targets 0 and 44100 thus need a rate change only.
    const int targetChannels = target->getChannels() > 0 ? target->getChannels() : c;
    const int targetRate = target->getSampleRate() > 0 ? target->getSampleRate() : source->getSampleRate();
    SampleBuffer result;
    if (targetChannels != c || targetRate != source->getSampleRate()) {
        if (!changeRate(samples, size, c, result))
            return nullptr;
    } else if (mixed.data) {
        result = std::move(mixed);
    } else if (converted.data) {
        result = std::move(converted);
    } else {
        return packet; // 16-bit, one or two channels, nothing to change
    }
    auto* out = new SimpleSamplePacket();
    // The new packet keeps the source's time and duration; the delay inside the rate filter is not
    // added.
    out->set(AUDIO, result.data.release(), result.size, packet->getTime(), packet->getDuration(), false);
    return out;
}

// Converts interleaved 16-bit samples to the target's channels and rate in one pass. The context
// is built from the first packet's c and stays until flushResampler or init frees it.
bool FFMpegAudioResampler::changeRate(const unsigned char* samples, uint32_t bytes, int c, SampleBuffer& out)
{
    AudioPacketDescription* source = m_input->getAudioDescription();
    AudioPacketDescription* target = m_profile->getOutputDescription()->getAudioDescription();
    const int sourceRate = source->getSampleRate();
    const int targetChannels = target->getChannels() > 0 ? target->getChannels() : c;
    const int targetRate = target->getSampleRate() > 0 ? target->getSampleRate() : sourceRate;
    if (!m_resampler) {
        // One context for the stream: its filter state carries from one
        // packet to the next.
        AVChannelLayout inLayout{};
        AVChannelLayout outLayout{};
        av_channel_layout_default(&inLayout, c);
        av_channel_layout_default(&outLayout, targetChannels);
        const int made = swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_S16, targetRate, &inLayout,
                                             AV_SAMPLE_FMT_S16, sourceRate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        if (made < 0 || swr_init(m_resampler) < 0) {
            // Sets m_resampler back to null, so the next packet tries again instead of using a
            // half-made context.
            swr_free(&m_resampler);
            logWarn(L"FFMpegAudioResampler: Unsupported format: channels=%d, sampleRate=%d", c, sourceRate);
            return false;
        }
        // Two bytes per 16-bit sample, so 4 for stereo. Kept as a member because flushResampler
        // needs it too.
        m_outFrameBytes = static_cast<uint32_t>(targetChannels) * 2;
    }
    // Frames, not single samples: 4608 bytes of stereo are 1152 frames.
    const int inFrames = static_cast<int>(bytes / (static_cast<uint32_t>(c) * 2));
    // Room for everything this call can give: the new frames and what the
    // filter still holds from earlier packets.
    const int room = swr_get_out_samples(m_resampler, inFrames);
    if (room < 0)
        return false;
    const uint32_t frameBytes = m_outFrameBytes;
    // At least one frame is allocated, so the output pointer is valid even when room is 0.
    // Interleaved samples need just one plane.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(room > 0 ? room : 1) * frameBytes]);
    uint8_t* outPlanes[1] = {buffer.get()};
    const uint8_t* inPlanes[1] = {samples};
    const int frames = swr_convert(m_resampler, outPlanes, room, inPlanes, inFrames);
    // Zero frames is no error of the filter: it may hold the new input and give it out with a
    // later call. For write it still counts as a packet without output.
    if (frames <= 0)
        return false;
    out.data = std::move(buffer);
    out.size = static_cast<uint32_t>(frames) * frameBytes;
    return true;
}

// Passing null input to swr_convert drains what the filter holds. The context is freed afterwards,
// so audio after an END starts with a fresh filter.
void FFMpegAudioResampler::flushResampler()
{
    if (!m_resampler)
        return;
    const int room = swr_get_out_samples(m_resampler, 0);
    const uint32_t frameBytes = m_outFrameBytes;
    if (room > 0) {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(room) * frameBytes]);
        uint8_t* outPlanes[1] = {buffer.get()};
        const int frames = swr_convert(m_resampler, outPlanes, room, nullptr, 0);
        if (frames > 0) {
            auto* tail = new SimpleSamplePacket();
            tail->set(AUDIO, buffer.release(), static_cast<uint32_t>(frames) * frameBytes, m_nextTime, 0, false);
            queue(tail);
        }
    }
    swr_free(&m_resampler);
}

// Hands out the next queued packet without copying it: data points into the packet, and context is
// the packet itself. The caller must give context back through freeFrame and not use data after
// that.
bool FFMpegAudioResampler::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                                     uint64_t& duration, void*& context, bool& keyFrame)
{
    // The write just before dropped its packet: nothing will come for it.
    int dropped = m_dropped.load();
    // Packets already queued go first; a drop is reported only when the queue is empty. A failed
    // exchange reloads dropped, and the loop then looks at both conditions again.
    while (dropped > 0 && m_queue.size() == 0) {
        if (m_dropped.compare_exchange_weak(dropped, dropped - 1))
            return false;
    }
    SamplePacket* packet = m_queue.getPacket(true);
    if (!packet)
        return false;
    type = packet->getType();
    data = packet->getData();
    size = packet->getSize();
    time = packet->getTime();
    duration = packet->getDuration();
    keyFrame = packet->getFlag();
    context = packet;
    return true;
}

void FFMpegAudioResampler::freeFrame(unsigned char*, void* context)
{
    if (context)
        static_cast<SamplePacket*>(context)->release();
}

bool FFMpegAudioResampler::close() { return stop(); }

} // namespace kiv::codecplugins
