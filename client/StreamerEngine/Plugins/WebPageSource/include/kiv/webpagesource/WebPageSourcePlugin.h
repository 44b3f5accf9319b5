#pragma once
// The web page input: a page rendered off screen as live video, with its
// sound track, merged by time stamp into one queue that readFrame drains.
// open must not run on the application's main thread, which renders.

#include "kiv/webpagesource/HTMLRenderer.h"
#include "kiv/webpagesource/WebAudioCapture.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/streamer/InputPluginBase.h"
#include "kiv/streamer/InterleavedPacketQueue.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace kiv::webpagesource {

class WebPageSourcePlugin : public kiv::streamer::InputPluginBase {
public:
    static constexpr uint32_t kQueuePackets = 100;

    WebPageSourcePlugin();
    /// Stops both producers; the renderer is deleted on the main thread.
    ~WebPageSourcePlugin() override;
    WebPageSourcePlugin(const WebPageSourcePlugin&) = delete;
    WebPageSourcePlugin& operator=(const WebPageSourcePlugin&) = delete;

    void getOutputStreamDescription(kiv::streamer::OutputStreamDescription* description) override;
    bool readFrame(kiv::streamer::PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                   uint64_t& duration, void*& context, bool& flag) override;
    void freeFrame(unsigned char* data, void* context) override;
    bool open(const kiv::streamer::MediumDescription* medium, kiv::streamer::Error* error) override;
    bool updateMedium(const kiv::streamer::MediumDescription* medium, kiv::streamer::Error* error) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    bool pause() override;
    bool resume() override;
    void getMediumDescription(kiv::streamer::MediumDescription* description) override;

    /// Whether the stream has a sound track.
    bool hasAudio() const { return m_audio != nullptr; }

private:
    /// Creates the renderer on the queue.
    void init();

    std::shared_ptr<CBBLog> m_logger;
    HTMLRenderer* m_renderer{nullptr};
    std::unique_ptr<WebAudioCapture> m_audio;
    QString m_address;
    kiv::streamer::InterleavedPacketQueue m_queue{kQueuePackets, 0};
    std::string m_title;
    uint64_t m_duration{0};
};

} // namespace kiv::webpagesource
