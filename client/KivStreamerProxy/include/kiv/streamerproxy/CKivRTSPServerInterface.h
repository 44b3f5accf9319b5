#pragma once
// The stream proxy's client of the RTSP server (satellite "RTSPServer"):
// readiness, listening port, session descriptions of fed streams and the
// files it serves straight from disk.

#include "kiv/streamerproxy/ProxyMediumInfo.h"

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::streamerproxy {

class CKivRTSPServerInterface {
public:
    static constexpr const wchar_t* kSatellite = L"RTSPServer";

    /// The server answers "IsReady" with 0.
    static bool IsReady();
    /// The SDP of the stream fed as "<streamNumber>.3gp": out becomes [SDP text]; 0,
    /// the bus's result, or E_FAIL.
    static int GetSDPFileFromRTSPServer(const std::wstring& host, const std::wstring& url, int streamNumber,
                                        VARIANT* out);
    /// Replaces port by the server's non-zero "ListenPort": 0, the bus's result, or E_FAIL.
    static int GetPortFromRTSPServer(uint16_t& port);
    /// Registers the media with a direct file path (nothing sent when none has one).
    static int RegisterDirectFileStream(const std::vector<ProxyMediumInfo>& media);
};

} // namespace kiv::streamerproxy
