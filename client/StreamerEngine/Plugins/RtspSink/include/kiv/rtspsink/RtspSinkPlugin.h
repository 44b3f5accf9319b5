#pragma once
// The output plug-in that feeds one stream to the RTSP server: announced,
// then sample by sample as UDP datagrams to the server's receiver port.

#include "kiv/rtspsink/RTSPServerProtocolHandler.h"
#include "kiv/rtspsink/RtspSinkSettings.h"
#include "kiv/streamer/OutputPluginInterface.h"

#include <memory>

class CBBLog;

namespace kiv::rtspsink {

class RtspSinkPlugin : public kiv::streamer::OutputPluginInterface {
public:
    /// Creates the log "RtspSink.log" and makes it the module's logger.
    RtspSinkPlugin();
    ~RtspSinkPlugin() override;
    // The settings and the socket are owned: a copy would close them twice.
    RtspSinkPlugin(const RtspSinkPlugin&) = delete;
    RtspSinkPlugin& operator=(const RtspSinkPlugin&) = delete;

    void write(kiv::streamer::SamplePacket* packet) override;
    void resetPosition(uint64_t position) override;
    /// 0, or 2 when the stream name does not fit or the server's receiver
    /// cannot be reached by a socket.
    kiv::streamer::PluginErrorCodes init(int streamId, kiv::streamer::StreamerEngine* engine,
                                         const kiv::streamer::MediumDescription* medium,
                                         const kiv::streamer::InputStreamDescription* input,
                                         const kiv::streamer::RequestedStreamDescription* requested,
                                         const kiv::streamer::MapGeneric* options) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    bool abort() override;
    int getPort() override { return 0; }

    const RTSPServerProtocolHandler& handler() const { return m_handler; }

private:
    kiv::streamer::StreamerEngine* m_engine{nullptr};
    RTSPServerProtocolHandler m_handler;
    std::unique_ptr<RtspSinkSettings> m_settings;
    std::shared_ptr<CBBLog> m_logger;
};

} // namespace kiv::rtspsink
