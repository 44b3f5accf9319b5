#pragma once
// The decoder transcoder: compressed audio and video packets written in by
// upstream become raw pictures and PCM audio. While the output carries
// video, audio decoded before the first picture is held back (dropped), so
// that the stream starts with a picture.
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PacketQueue.h"
#include "kiv/streamer/TranscoderPluginInterface.h"
#include <atomic>
#include <cstdint>
#include <memory>

namespace kiv::codecplugins {

class FFMpegDecoderCore;

class FFMpegDecoder : public streamer::TranscoderPluginInterface {
public:
    FFMpegDecoder();
    ~FFMpegDecoder() override;
    FFMpegDecoder(const FFMpegDecoder&) = delete;
    FFMpegDecoder& operator=(const FFMpegDecoder&) = delete;

    streamer::PluginErrorCodes init(const streamer::MediumDescription* medium,
                                    const streamer::InputStreamDescription* input,
                                    const streamer::RequestedStreamDescription* requested,
                                    const streamer::MapGeneric* options) override;
    void getOutputStreamDescription(streamer::OutputStreamDescription* description) override;
    bool readFrame(streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& keyFrame) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    void write(streamer::SamplePacket* packet) override;
    void resetPosition(uint64_t) override {}

private:
    FFMpegDecoderCore* m_core{nullptr};
    streamer::PacketQueue m_inputQueue{5, 0};
    std::shared_ptr<CBBLog> m_logger;
    PMutex m_lock{true};
    bool m_waitForVideo{false};
    bool m_videoStarted{false};
    /// Whether a core exists, read by readFrame before it takes the lock.
    std::atomic<bool> m_hasCore{false};
};

} // namespace kiv::codecplugins
