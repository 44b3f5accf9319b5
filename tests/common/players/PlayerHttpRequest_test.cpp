#include "kiv/players/PlayerHttpRequest.h"

#include <gtest/gtest.h>

#include <string>

using kiv::HttpRequestHead;
using kiv::players::PlayerHttpRequest;

namespace {

// The head and the text must belong together, since the user agent's position is checked as an
// offset into this same text.
PlayerHttpRequest readRequest(const std::string& text)
{
    return PlayerHttpRequest::read(HttpRequestHead::parse(text), text);
}

} // namespace

TEST(PlayerHttpRequest, FieldsAreReadFromTheParsedHead)
{
    // Field names come in mixed case and User-Agent comes twice, so the expectations below also
    // cover matching without regard to case and the choice among duplicates.
    const std::string text = "GET /a/b.wmv HTTP/1.1\r\nHost: x\r\nuser-agent: NSPlayer/9.0  \r\nUser-Agent: Later\r\n"
                             "RANGE: bytes=100-199\r\nPragma: no-cache,rate=1.000,stream-time=5000,packet-num=1\r\n"
                             "kiv-seek: seconds=60\r\nAccept: application/x-rtsp-tunnelled\r\n"
                             "getcontentFeatures.dlna.org: 1\r\n\r\n";
    const PlayerHttpRequest r = readRequest(text);
    ASSERT_TRUE(r.userAgent.has_value());
    EXPECT_EQ(*r.userAgent, "NSPlayer/9.0"); // the first one, without its blanks
    EXPECT_EQ(text.substr(r.userAgentAt, r.userAgentLength), "NSPlayer/9.0");
    EXPECT_EQ(r.range.form, kiv::ByteRange::kFirstLast);
    EXPECT_EQ(r.range.first, 100);
    EXPECT_EQ(r.range.last, 199);
    EXPECT_EQ(r.streamTimeMs, 5000);
    EXPECT_TRUE(r.timeSeek);
    EXPECT_TRUE(r.rtspTunnelled);
    EXPECT_TRUE(r.featuresAsked);

    const PlayerHttpRequest plain = readRequest("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_FALSE(plain.userAgent.has_value());
    EXPECT_EQ(plain.range.form, kiv::ByteRange::kNone);
    EXPECT_FALSE(plain.streamTimeMs.has_value());
    EXPECT_FALSE(plain.timeSeek);
    EXPECT_FALSE(plain.rtspTunnelled);
    EXPECT_FALSE(plain.featuresAsked);
}

TEST(PlayerHttpRequest, StreamTimeCountsOnlyBeforeAComma)
{
    struct Case {
        const char* fields;
        std::optional<int32_t> ms;
    };
    // A comma must follow the digits directly: "5000,x" gives 5000, while "5000 ,x" gives nothing.
    // No digits before the comma count as 0, which differs from no value.
    const Case cases[] = {
        {"Pragma: stream-time=0,x\r\n", 0},
        {"Pragma: stream-time=5000,x\r\n", 5000},
        {"Pragma: stream-time=,x\r\n", 0},
        {"Pragma: stream-time=5000\r\n", std::nullopt},
        {"Pragma: stream-time=5000 ,x\r\n", std::nullopt},
        // The first one decides, even when it is not well formed.
        {"Pragma: stream-time=7\r\nPragma: stream-time=8,\r\n", std::nullopt},
        {"Pragma: stream-time=7,\r\nPragma: stream-time=8,\r\n", 7},
        // The request line is no field.
        {"X: y\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // The request line holds a well-formed "stream-time=9,", so a reader that searched the
        // whole text would give 9 in the last case.
        const std::string text = std::string("GET /s?stream-time=9, HTTP/1.1\r\n") + c.fields + "\r\n";
        EXPECT_EQ(readRequest(text).streamTimeMs, c.ms) << c.fields;
    }
}
