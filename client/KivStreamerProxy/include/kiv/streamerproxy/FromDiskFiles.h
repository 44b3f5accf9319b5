#pragma once
// The files a session sends unchanged from disk: the rule that decides it
// for a medium (one rule for the URL handed out and for the file served),
// the URL and direct file path of such a medium, and the file's
// registration with the RTSP server, made when a player first asks for it
// rather than when it is listed (a player that only browses costs nothing).

#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/ProxyMediumInfo.h"
#include "kiv/streamerproxy/StreamRegistration.h"
#include "kiv/streamerproxy/StreamUrls.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace kiv::streamerproxy {

/// "useSDP" becomes 2 for a medium whose kind's container is "3gp".
void applyContainerRule(int32_t& useSdp, const RegistrationValues& values, const ProxyMediumInfo& medium);

/// The profile rules' answers within one request, by what of a medium they
/// read: a page of songs of one kind asks the profile and its alternatives
/// once, not once per song.
struct FromDiskAnswers {
    struct Answer {
        bool fromDisk{false};
        bool bitrateSet{false};
        int32_t bitrate{0};
    };
    std::unordered_map<std::wstring, Answer> byFacts;
};

/// Whether session sends medium from disk: only with useSdp 0, the session
/// flags allowing it and a local file; then the "always" flag or
/// canSendFromDisk with the available bit rate (kbit/s), taken from answers
/// when a medium with the same facts was decided in this request.
bool sessionSendsFromDisk(const ProfileInfo& session, int32_t useSdp, int32_t availableKbps,
                          ProxyMediumInfo& medium, FromDiskAnswers* answers = nullptr);

/// The URL of a medium sent from disk: urlTemplate formatted with "N" and
/// its id, "live" and its own extension, the "rtsp" scheme made "http"; its
/// direct file path is stored in the medium.
std::wstring fromDiskUrl(const StreamUrlTemplate& urlTemplate, ProxyMediumInfo& medium);

/// Registers the file of mediumId with the RTSP server when session sends
/// it from disk and has not registered it before: the library is asked
/// for the medium (the path served is the library's, never a caller's) and
/// the rule decides again. 0 when the file is registered (now or before);
/// else the library's or the server's code, or 404 for a medium that is not
/// sent from disk.
int registerFileOnFirstPlay(ProfileInfo& session, const std::wstring& mediumId);

} // namespace kiv::streamerproxy
