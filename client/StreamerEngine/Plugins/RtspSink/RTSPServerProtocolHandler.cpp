#include "kiv/rtspsink/RTSPServerProtocolHandler.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/rtspsink/RtspSinkSettings.h"

namespace kiv::rtspsink {

using Guard = std::lock_guard<std::recursive_mutex>;

RTSPServerProtocolHandler::~RTSPServerProtocolHandler()
{
    Guard guard(m_lock);
    m_held.reset();
}

int RTSPServerProtocolHandler::init(const RtspSinkSettings* settings, kiv::streamer::StreamerEngine* engine)
{
    Guard guard(m_lock);
    logInfo(L"RTSPServerProtocolHandler::init() ");
    m_engine = engine;
    m_settings = settings;
    m_held.reset();
    m_started = false;
    const int result = m_communication.init(settings);
    logInfo(L"RTSPServerProtocolHandler::init() done");
    return result;
}

void RTSPServerProtocolHandler::close()
{
    Guard guard(m_lock);
    m_engine = nullptr;
    m_settings = nullptr;
    m_held.reset();
    m_started = false;
    m_communication.closeNetwork();
}

bool RTSPServerProtocolHandler::start()
{
    Guard guard(m_lock);
    m_started = m_communication.start();
    return m_started;
}

void RTSPServerProtocolHandler::stop()
{
    Guard guard(m_lock);
    stopLocked();
}

void RTSPServerProtocolHandler::stopLocked()
{
    m_communication.sendEOS();
    m_communication.closeNetwork();
}

void RTSPServerProtocolHandler::abort()
{
    Guard guard(m_lock);
    m_communication.closeNetwork();
}

void RTSPServerProtocolHandler::write(kiv::streamer::SamplePacket* sample)
{
    if (!sample)
        return;
    Guard guard(m_lock);
    if (!m_started || !m_settings) {
        sample->release(); // before start there are no sequence counters
        return;
    }
    auto packet = std::make_unique<RTPPacket>(sample, m_settings->audioSampleRate());
    switch (packet->getType()) {
    case kiv::streamer::VIDEO:
        // The marker ends a picture: a held sample gets it only once the
        // next one shows a new picture (or the stream ends). A picture sent
        // in several samples must not end after its first one, or a player
        // decodes a cut picture.
        if (m_held) {
            if (m_held->getRtpTimestamp() != packet->getRtpTimestamp())
                m_held->setMarker(true);
            m_communication.sendRTPPacket(*m_held);
        }
        m_held = std::move(packet);
        break;
    case kiv::streamer::END:
        if (m_held) {
            m_held->setMarker(true); // the last picture ends with the stream
            m_communication.sendRTPPacket(*m_held);
            m_held.reset();
        }
        stopLocked();
        break;
    default:
        m_communication.sendRTPPacket(*packet);
        break;
    }
}

void RTSPServerProtocolHandler::resetPosition(uint64_t)
{
    Guard guard(m_lock);
    m_held.reset();
}

} // namespace kiv::rtspsink
