#pragma once
// What the three registration services share: the profile values they read
// from the profile parameter list as the request gives it, the route request
// they fill from it, the stream speed and the joined route-check thread.

#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamRouteRequest.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>
#include <thread>

namespace kiv::streamerproxy {

class StreamProxyManager;

/// The profile values of a registration (pair names compared without case).
struct RegistrationValues {
    std::wstring audioTransport;
    std::wstring videoTransport;
    std::wstring audioContainer;
    std::wstring videoContainer;
    int32_t useSdp{0};
    int32_t bitrateKbps{0}; ///< "bitrate" (kbit/s; 0 when absent)
    int32_t marginPercent{15};
    int32_t startStream{1};
    bool disableDirect{false};
    bool disableLan{false};
    bool disableServer{false};
    bool hasServerSidePlaylist{false};
    int32_t serverSidePlaylist{0};

    /// Reads the values; throws the bus's invalid-parameter error when the
    /// profile is not a list.
    static RegistrationValues read(const VARIANT& profile);
    /// The container of a medium's kind.
    const std::wstring& containerFor(bool audio) const { return audio ? audioContainer : videoContainer; }
};

/// The route request of a session: needs HTTP unless both transports are
/// "rtsp", needs RTSP when either is.
void fillRouteRequest(StreamRouteRequest& request, const RegistrationValues& values, const ProfileInfo& session);

/// Joins a thread on every way out of a scope; a thread never runs on
/// after the request it writes into is gone.
class JoinOnExit {
public:
    explicit JoinOnExit(std::thread& thread) : m_thread(thread) {}
    ~JoinOnExit() { join(); }
    JoinOnExit(const JoinOnExit&) = delete;
    JoinOnExit& operator=(const JoinOnExit&) = delete;
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread& m_thread;
};

/// The stream speed in kbps: the session's "forcebitrate" / 1000 when set,
/// else the manager's available bit rate; less the margin. Stored as the
/// session's "bitrate" (bits per second).
int32_t registerStreamSpeed(StreamProxyManager& manager, ProfileInfo& session, const RegistrationValues& values,
                            bool lan, bool direct, int32_t reserveKbps);

} // namespace kiv::streamerproxy
