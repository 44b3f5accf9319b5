#pragma once
// The status lines the player-facing servers (the stream proxy, the RTSP
// server, the media server's web server) begin their answers with.

#include <string>

namespace kiv::players {

enum class Protocol {
    kHttp10, ///< "HTTP/1.0"
    kHttp11, ///< "HTTP/1.1"
    kRtsp10, ///< "RTSP/1.0"
};

/// "HTTP/1.1 206 Partial Content\r\n": the protocol's version, the code and
/// its reason as these servers have always sent them, and CR LF. A code
/// these servers never send has the reason "Unknown".
std::string statusLine(Protocol protocol, int code);

} // namespace kiv::players
