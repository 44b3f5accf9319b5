#pragma once
// A stream relay registered ahead of its player: the registration launches
// the stream of one medium on the local engines in the background, so that
// the stream is up (or its description can be asked for) when the player
// comes. The launch thread is joined by waitLaunched or by the destructor,
// never left running on its own.

#include "kiv/streamerproxy/CKivStreamerInterface.h"
#include "kiv/streamerproxy/ProfileInfo.h"

#include "kiv/foundation/PCondMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kiv::streamerproxy {

class StreamProxy {
public:
    /// direct: the player will come through the machine's own ports (else
    /// through a stream server of the service).
    StreamProxy(const std::wstring& sessionKey, bool direct);
    virtual ~StreamProxy();
    StreamProxy(const StreamProxy&) = delete;
    StreamProxy& operator=(const StreamProxy&) = delete;

    /// Starts the stream of medium for session in the background ("launch
    /// start stream"); when a launch is already under way it is kept ("Don't
    /// do StartStream, another identical one is starting"). True when a
    /// launch is under way or done.
    bool launchStream(const std::shared_ptr<ProfileInfo>& session, int32_t profileId, bool audio,
                      const ProxyMediumInfo& medium, const std::wstring& component);
    /// Waits up to ms for the launch; true when the stream started.
    bool waitLaunched(int ms);
    /// Joins a launch thread that has finished (none waits for it otherwise).
    void reapLauncher();

    const std::wstring& sessionKey() const { return m_sessionKey; }
    bool isDirectStream() const { return m_direct; }
    /// The query text of the relay's URLs (none so far).
    std::wstring queryText() const { return std::wstring(); }
    /// The started stream's id; 0 before.
    int32_t streamId() const { return m_streamId; }
    /// The stream runs.
    bool started() const { return m_started; }
    /// The path component ("E%d") of the medium launched last.
    std::wstring component();
    /// The started stream's speed in kbps; 0 before.
    int32_t speedKbps() const { return m_speedKbps; }

private:
    void launch(std::shared_ptr<ProfileInfo> session, bool audio, ProxyMediumInfo medium);

    const std::wstring m_sessionKey;
    const bool m_direct;
    std::mutex m_threadLock;
    std::thread m_launcher;
    std::wstring m_component;
    PCondMutex m_launched{false};
    std::atomic<bool> m_started{false};
    std::atomic<int32_t> m_streamId{0};
    std::atomic<int32_t> m_speedKbps{0};
};

} // namespace kiv::streamerproxy
