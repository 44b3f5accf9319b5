#include "kiv/streamerproxy/StreamProxy.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

namespace kiv::streamerproxy {

StreamProxy::StreamProxy(const std::wstring& sessionKey, bool direct) : m_sessionKey(sessionKey), m_direct(direct) {}

StreamProxy::~StreamProxy()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_launcher.joinable())
        m_launcher.join();
}

bool StreamProxy::launchStream(const std::shared_ptr<ProfileInfo>& session, int32_t profileId, bool audio,
                               const ProxyMediumInfo& medium, const std::wstring& component)
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_launcher.joinable() && !m_launched.isSet()) {
        logError(L"Don't do StartStream, another identical one is starting");
        return true;
    }
    if (m_launcher.joinable())
        m_launcher.join();
    m_launched.reset();
    m_started = false;
    m_component = component;
    logDebug(L"launch start stream (profile %d)", static_cast<int>(profileId));
    try {
        m_launcher = std::thread(&StreamProxy::launch, this, session, audio, medium);
    } catch (const std::system_error& e) {
        logError(L"The stream launch thread could not be made: %s", e.what());
        return false;
    }
    return true;
}

std::wstring StreamProxy::component()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    return m_component;
}

bool StreamProxy::waitLaunched(int ms)
{
    if (!m_launched.waitFor(ms))
        return false;
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_launcher.joinable())
        m_launcher.join();
    return m_started;
}

void StreamProxy::reapLauncher()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (m_launcher.joinable() && m_launched.isSet())
        m_launcher.join();
}

void StreamProxy::launch(std::shared_ptr<ProfileInfo> session, bool audio, ProxyMediumInfo medium)
{
    HeldVariant none;
    StartedStream started;
    const int result = CKivStreamerInterface::getInstance().StartStream(
        session->user(), session->sessionKey(), medium.mediumId(), session->resolvedProfile(), none.v, none.v,
        session->guest(), 0, 0, audio, false, started);
    if (result == 0) {
        if (started.host.empty())
            logError(L"hostname is null after StartStreamFromID !!! asuming localhost");
        m_streamId = started.streamId;
        m_speedKbps = started.speedKbps;
        m_started = true;
    }
    m_launched.signal();
}

} // namespace kiv::streamerproxy
