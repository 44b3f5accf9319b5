#pragma once
// The audio resampler transcoder: raw PCM of 8, 16, 24 or 32 bits with 1, 2,
// 4, 5 or 6 channels becomes signed 16-bit PCM with the channel count and
// sample rate of the settings. It has no thread: write converts on the
// caller's thread into a queue of five packets, readFrame hands them out.
// Packets other than audio pass unchanged and in order.
#include "kiv/codecplugins/AudioSampleConverters.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PacketQueue.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct SwrContext;

namespace kiv::codecplugins {

class FFMpegStreamingProfile;

class FFMpegAudioResampler : public streamer::TranscoderPluginInterface {
public:
    FFMpegAudioResampler();
    ~FFMpegAudioResampler() override;
    FFMpegAudioResampler(const FFMpegAudioResampler&) = delete;
    FFMpegAudioResampler& operator=(const FFMpegAudioResampler&) = delete;

    streamer::PluginErrorCodes init(const streamer::MediumDescription* medium,
                                    const streamer::InputStreamDescription* input,
                                    const streamer::RequestedStreamDescription* requested,
                                    const streamer::MapGeneric* options) override;
    void getOutputStreamDescription(streamer::OutputStreamDescription* description) override;
    /// False at once when the write before it dropped its packet and nothing
    /// is queued; otherwise waits for the next packet (false once aborted).
    bool readFrame(streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& keyFrame) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool close() override;
    bool start() override { return true; }
    bool stop() override { return true; }
    /// Takes over the caller's reference; waits while five packets are queued.
    void write(streamer::SamplePacket* packet) override;
    void resetPosition(uint64_t) override {}

private:
    /// The converted packet (the input itself when nothing changes), or
    /// null when the packet is dropped; the input is then still the caller's.
    streamer::SamplePacket* resampleAudioPacket(streamer::SamplePacket* packet);
    /// Rate and channel change of 16-bit samples with c channels; false
    /// when the resampler refuses (warned) or gives nothing yet.
    bool changeRate(const unsigned char* samples, uint32_t bytes, int c, SampleBuffer& out);
    /// Queues what the resampler still holds, then frees it (end of stream).
    void flushResampler();
    void queue(streamer::SamplePacket* packet);

    std::shared_ptr<CBBLog> m_log;
    streamer::PacketQueue m_queue{5, 0};
    std::unique_ptr<FFMpegStreamingProfile> m_profile;
    SwrContext* m_resampler{nullptr};
    /// Bytes of one output frame of the resampler.
    uint32_t m_outFrameBytes{4};
    std::unique_ptr<streamer::OutputStreamDescription> m_output;
    /// The source format: a copy of the input description given to init.
    std::unique_ptr<streamer::InputStreamDescription> m_input;
    /// Packets that write dropped and that no readFrame has answered yet.
    std::atomic<int> m_dropped{0};
    /// The end time of the last audio packet, for what a flush gives.
    uint64_t m_nextTime{0};
};

} // namespace kiv::codecplugins
