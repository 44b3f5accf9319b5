/*
 * Builds the first line of a server's answer from a protocol and a code, taking the reason from
 * one of two constant tables, one for HTTP and one for RTSP.
 */
#include "kiv/players/StatusLine.h"

namespace kiv::players {

namespace {

struct Reason {
    int code;
    const char* text;
};

// Players match these texts, some of them byte for byte (a reason's case and
// its full stop included): they stay as they are.
constexpr Reason kHttpReasons[] = {
    {200, "OK"},
    {206, "Partial Content"},
    {400, "Bad Request"},
    {404, "Not Found"},
    {410, "Gone"},
    {413, "Request Entity Too Large"},
    {416, "Requested Range Not Satisfiable"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
};
// The same code can read differently here: 404 gives "Stream not found." for RTSP but "Not Found"
// for HTTP, so the two tables cannot be merged.
constexpr Reason kRtspReasons[] = {
    {200, "OK"},
    {400, "Bad Request"},
    {404, "Stream not found."},
    {454, "Session Not Found"},
    {461, "Unsupported transport"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {503, "Service Unavailable"},
};

// N is deduced from the array, so a row added to either table is searched without a count to
// update.
template <std::size_t N>
const char* reasonOf(const Reason (&table)[N], int code)
{
    for (const Reason& reason : table)
        if (reason.code == code)
            return reason.text;
    return "Unknown";
}

} // namespace

std::string statusLine(Protocol protocol, int code)
{
    const char* version = protocol == Protocol::kHttp10   ? "HTTP/1.0 "
                          : protocol == Protocol::kHttp11 ? "HTTP/1.1 "
                                                          : "RTSP/1.0 ";
    const char* reason = protocol == Protocol::kRtsp10 ? reasonOf(kRtspReasons, code) : reasonOf(kHttpReasons, code);
    return std::string(version) + std::to_string(code) + ' ' + reason + "\r\n";
}

} // namespace kiv::players
