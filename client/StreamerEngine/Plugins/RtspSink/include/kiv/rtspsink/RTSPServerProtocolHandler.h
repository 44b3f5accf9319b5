#pragma once
// The feed's life cycle and its packetiser: video samples are held back one
// at a time so that the last sample before each change of RTP timestamp can
// carry the marker that ends the frame.

#include "kiv/rtspsink/RTPPacket.h"
#include "kiv/rtspsink/RTSPServerCommunication.h"

#include <memory>
#include <mutex>

namespace kiv::streamer {
class StreamerEngine;
}

namespace kiv::rtspsink {

class RtspSinkSettings;

class RTSPServerProtocolHandler {
public:
    RTSPServerProtocolHandler() = default;
    virtual ~RTSPServerProtocolHandler();
    RTSPServerProtocolHandler(const RTSPServerProtocolHandler&) = delete;
    RTSPServerProtocolHandler& operator=(const RTSPServerProtocolHandler&) = delete;

    /// The communication's init: 0 or 2.
    virtual int init(const RtspSinkSettings* settings, kiv::streamer::StreamerEngine* engine);
    virtual void close();
    virtual bool start();
    /// End of stream twice: once here, once as the socket closes.
    virtual void stop();
    virtual void abort();
    /// Takes over the caller's reference.
    virtual void write(kiv::streamer::SamplePacket* sample);
    /// Drops the held video sample unsent.
    virtual void resetPosition(uint64_t position);
    virtual int getPort() { return 0; }

    const RTSPServerCommunication& communication() const { return m_communication; }

private:
    void stopLocked();

    kiv::streamer::StreamerEngine* m_engine{nullptr};
    const RtspSinkSettings* m_settings{nullptr};
    RTSPServerCommunication m_communication;
    std::recursive_mutex m_lock;
    std::unique_ptr<RTPPacket> m_held;
    bool m_started{false};
};

} // namespace kiv::rtspsink
