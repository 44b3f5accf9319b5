/*
 * Feeds complete request heads as text to StreamRequest::parse and compares the fields of the
 * value it returns: byte range, method, user agent and two kinds of time seek. Two of the tests
 * run a table in which each case puts one header line into the same GET request and names that
 * line when a check fails. In the number fields, -1 stands for a value that is absent or cannot be
 * used. The parse calls share no state, so cases can be added or reordered freely.
 */
#include "httpsink/StreamRequest.h"

#include <gtest/gtest.h>

using kiv::httpsink::StreamRequest;

TEST(StreamRequest, ReadsRangesWithChecks)
{
    struct Case {
        const char* line;
        int64_t start, end;
        bool overflow;
    };
    // An overflowing start is clamped to INT64_MAX and flagged, while an overflowing end is
    // clamped without the flag. A suffix range such as bytes=-500 reads as no range at all, and
    // 10-5 is reported as written, so whoever uses the fields has to compare start with end.
    const Case cases[] = {
        {"Range: bytes=1000-", 1000, -1, false},
        {"range: BYTES=10-", 10, -1, false},
        {"Range: bytes=0-499", 0, 499, false},
        {"Range: bytes=-500", -1, -1, false},
        {"Range: bytes=7", 7, -1, false},
        {"Range: bytes=abc", -1, -1, false},
        {"Range: items=5-", -1, -1, false},
        {"Range: bytes=99999999999999999999-", INT64_MAX, -1, true},
        {"Range: bytes=5-99999999999999999999", 5, INT64_MAX, false},
        {"Range: bytes=10-5", 10, 5, false},
    };
    for (const Case& c : cases) {
        const auto head = StreamRequest::parse(std::string("GET /x HTTP/1.1\r\n") + c.line + "\r\n\r\n");
        EXPECT_EQ(head.rangeStart, c.start) << c.line;
        EXPECT_EQ(head.rangeEnd, c.end) << c.line;
        EXPECT_EQ(head.rangeOverflow, c.overflow) << c.line;
    }
}

TEST(StreamRequest, ReadsMethodSeekAndUserAgent)
{
    auto head = StreamRequest::parse(
        "GET /x HTTP/1.1\r\nUser-Agent:   Lavf52.13.0  \r\nKiv-Seek: seconds=60\r\nRange: bytes=1-\r\n"
        "range: bytes=2-\r\n\r\n");
    EXPECT_EQ(head.method, StreamRequest::Get);
    EXPECT_EQ(head.userAgent, "lavf52.13.0");
    EXPECT_EQ(head.seekSeconds, 60);
    EXPECT_EQ(head.rangeStart, 2); // a later header overrides
    // Seconds that cannot become milliseconds are no seek.
    EXPECT_EQ(StreamRequest::parse("GET / HTTP/1.1\r\nKiv-Seek: seconds=9223372036854776\r\n\r\n").seekSeconds, -1);
    EXPECT_EQ(StreamRequest::parse("GET / HTTP/1.1\r\nKiv-Seek: seconds=99999999999999999999\r\n\r\n").seekSeconds,
              -1);
    EXPECT_EQ(StreamRequest::parse("GET / HTTP/1.1\r\nKiv-Seek: seconds=x\r\n\r\n").seekSeconds, -1);
    // The largest accepted value: INT64_MAX is 9223372036854775807, so 9223372036854775 seconds
    // still fit as milliseconds and 9223372036854776 do not.
    EXPECT_EQ(StreamRequest::parse("GET / HTTP/1.1\r\nkiv-seek: SECONDS=9223372036854775\r\n\r\n").seekSeconds,
              9223372036854775);
    EXPECT_EQ(StreamRequest::parse("HEAD / HTTP/1.1\r\n\r\n").method, StreamRequest::Head);
    EXPECT_EQ(StreamRequest::parse("POST / HTTP/1.1\r\n\r\n").method, StreamRequest::Other);
    // The method is matched by exact case, unlike header names and units.
    EXPECT_EQ(StreamRequest::parse("get / HTTP/1.1\r\n\r\n").method, StreamRequest::Other);
}

TEST(StreamRequest, ReadsARenderersTimeSeek)
{
    struct Case {
        const char* line;
        int64_t ms;
    };
    // The dash is required, so npt=90 gives -1, and a fraction may stand only in the last field.
    // 0:01:30.250 is 90 seconds and 250 ms, hence 90250. The end of the range is not checked here.
    const Case cases[] = {
        {"TimeSeekRange.dlna.org: npt=90-", 90000},
        {"timeseekrange.dlna.org: NPT=90.5-180", 90500},
        {"TimeSeekRange.dlna.org: npt=0:01:30.250-", 90250},
        {"TimeSeekRange.dlna.org: npt=01:00:00-02:00:00", 3600000},
        {"TimeSeekRange.dlna.org: npt=0-", 0},
        {"TimeSeekRange.dlna.org: npt=now-", -1},
        {"TimeSeekRange.dlna.org: npt=90", -1},
        {"TimeSeekRange.dlna.org: npt=1.5:30-", -1},
        {"TimeSeekRange.dlna.org: npt=99999999999999999999-", -1},
        {"TimeSeekRange.dlna.org: bytes=10-", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamRequest::parse(std::string("GET /x HTTP/1.1\r\n") + c.line + "\r\n\r\n").timeSeekMs, c.ms)
            << c.line;
    EXPECT_EQ(StreamRequest::parse("GET /x HTTP/1.1\r\n\r\n").timeSeekMs, -1);
}
