/*
 * Compares whole status lines, line end included, for pairs of protocol and code.
 */
#include "kiv/players/StatusLine.h"

#include <gtest/gtest.h>

using kiv::players::Protocol;
using kiv::players::statusLine;

TEST(StatusLine, TextsAreTheOnesPlayersHaveAlwaysSeen)
{
    struct Case {
        Protocol protocol;
        int code;
        const char* line;
    };
    // The reason text depends on the protocol as well as the code: 404 reads "Stream not found."
    // with its full stop for RTSP, but "Not Found" for HTTP. The code 299 shows the fallback,
    // which keeps the number and says "Unknown".
    const Case cases[] = {
        {Protocol::kHttp11, 206, "HTTP/1.1 206 Partial Content\r\n"},
        {Protocol::kHttp11, 416, "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"},
        {Protocol::kHttp11, 413, "HTTP/1.1 413 Request Entity Too Large\r\n"},
        {Protocol::kHttp11, 410, "HTTP/1.1 410 Gone\r\n"},
        {Protocol::kHttp11, 503, "HTTP/1.1 503 Service Unavailable\r\n"},
        {Protocol::kHttp10, 200, "HTTP/1.0 200 OK\r\n"},
        {Protocol::kRtsp10, 200, "RTSP/1.0 200 OK\r\n"},
        {Protocol::kRtsp10, 404, "RTSP/1.0 404 Stream not found.\r\n"},
        {Protocol::kRtsp10, 461, "RTSP/1.0 461 Unsupported transport\r\n"},
        {Protocol::kRtsp10, 454, "RTSP/1.0 454 Session Not Found\r\n"},
        {Protocol::kHttp11, 404, "HTTP/1.1 404 Not Found\r\n"},
        {Protocol::kHttp11, 299, "HTTP/1.1 299 Unknown\r\n"},
    };
    // The code is printed on a failure, but 200 and 404 occur under two protocols, so the compared
    // lines tell which case it was.
    for (const Case& c : cases)
        EXPECT_EQ(statusLine(c.protocol, c.code), c.line) << c.code;
}
