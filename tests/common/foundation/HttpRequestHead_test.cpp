/*
 * Checks two parsers with tables of texts and expected results: one for the value of a Range
 * header, one for the head of an HTTP request. A range is handled in two steps, as parse reads the
 * text without knowing any length and resolve then fits the result to the length of a resource.
 * The request parser returns an object even for broken input, so its status has to be looked at
 * along with the fields it could read.
 */
#include "kiv/foundation/HttpRequestHead.h"

#include <gtest/gtest.h>

#include <string>

using kiv::ByteRange;
using kiv::HttpRequestHead;

TEST(ByteRange, ReadsTheRangeFormsOfAByteRangeSet)
{
    // A position that the form does not have is -1, so "bytes=-500" has only a suffix and
    // "bytes=1000-" only a first position.
    struct Case {
        const char* value;
        ByteRange::Form form;
        int64_t first, last, suffix;
        bool overflow;
        int count;
    };
    // Another unit or a missing '=' gives kNone, while a bad list after "bytes=" gives kMalformed,
    // and one bad member spoils the whole list. Empty members are passed over and not counted.
    // Numbers too large for 64 bits become INT64_MAX, but only a first position sets the overflow
    // flag, since a huge last position or suffix can still be clamped.
    const Case cases[] = {
        {"bytes=0-499", ByteRange::kFirstLast, 0, 499, -1, false, 1},
        {"bytes=1000-", ByteRange::kFrom, 1000, -1, -1, false, 1},
        {"bytes=0-", ByteRange::kFrom, 0, -1, -1, false, 1},
        {"bytes=-500", ByteRange::kSuffix, -1, -1, 500, false, 1},
        // A lone first position, which players send for "first-".
        {"bytes=7", ByteRange::kFrom, 7, -1, -1, false, 1},
        {"BYTES=10-", ByteRange::kFrom, 10, -1, -1, false, 1},
        {"  bytes= 5-9 ", ByteRange::kFirstLast, 5, 9, -1, false, 1},
        // Backwards: read as written, named no byte by resolve.
        {"bytes=10-5", ByteRange::kFirstLast, 10, 5, -1, false, 1},
        // Several ranges: the first is the one answered.
        {"bytes=0-1, 5-6,-3", ByteRange::kFirstLast, 0, 1, -1, false, 3},
        {"bytes=,4-,", ByteRange::kFrom, 4, -1, -1, false, 1},
        {"bytes=99999999999999999999-", ByteRange::kFrom, INT64_MAX, -1, -1, true, 1},
        {"bytes=5-99999999999999999999", ByteRange::kFirstLast, 5, INT64_MAX, -1, false, 1},
        {"bytes=-99999999999999999999", ByteRange::kSuffix, -1, -1, INT64_MAX, false, 1},
        {"", ByteRange::kNone, -1, -1, -1, false, 0},
        {"items=5-", ByteRange::kNone, -1, -1, -1, false, 0},
        {"bytes", ByteRange::kNone, -1, -1, -1, false, 0},
        {"bytes=", ByteRange::kMalformed, -1, -1, -1, false, 0},
        {"bytes=abc", ByteRange::kMalformed, -1, -1, -1, false, 0},
        {"bytes=5-abc", ByteRange::kMalformed, -1, -1, -1, false, 0},
        {"bytes=5 -9", ByteRange::kMalformed, -1, -1, -1, false, 0},
        {"bytes=--5", ByteRange::kMalformed, -1, -1, -1, false, 0},
        {"bytes=-", ByteRange::kMalformed, -1, -1, -1, false, 0},
        {"bytes=+5-", ByteRange::kMalformed, -1, -1, -1, false, 0},
        {"bytes=0-1,x", ByteRange::kMalformed, -1, -1, -1, false, 0},
    };
    for (const Case& c : cases) {
        const ByteRange range = ByteRange::parse(c.value);
        EXPECT_EQ(range.form, c.form) << c.value;
        EXPECT_EQ(range.first, c.first) << c.value;
        EXPECT_EQ(range.last, c.last) << c.value;
        EXPECT_EQ(range.suffix, c.suffix) << c.value;
        EXPECT_EQ(range.overflow, c.overflow) << c.value;
        EXPECT_EQ(range.count, c.count) << c.value;
    }
}

TEST(ByteRange, ResolvesAgainstTheLengthWithClampingAndRefusals)
{
    struct Case {
        const char* value;
        int64_t length;
        bool satisfiable;
        int64_t first, last;
    };
    // Of 1000 bytes, "bytes=-300" starts at 1000 - 300 = 700, and a suffix longer than the
    // resource starts at 0. A range that starts at or past the end is refused, so a resource of
    // length 0 satisfies none of them. A refused range is 0 to -1, which makes last - first + 1
    // come to zero bytes.
    const Case cases[] = {
        {"bytes=0-499", 1000, true, 0, 499},
        {"bytes=0-", 1000, true, 0, 999},
        {"bytes=500-", 1000, true, 500, 999},
        {"bytes=999-", 1000, true, 999, 999},
        {"bytes=900-5000", 1000, true, 900, 999}, // clamped to the end
        {"bytes=5-99999999999999999999", 1000, true, 5, 999},
        {"bytes=-300", 1000, true, 700, 999},
        {"bytes=-1000", 1000, true, 0, 999},
        {"bytes=-5000", 1000, true, 0, 999},
        {"bytes=5-5", 1000, true, 5, 5},
        {"bytes=1000-", 1000, false, 0, -1},
        {"bytes=1000-1200", 1000, false, 0, -1},
        {"bytes=99999999999999999999-", 1000, false, 0, -1},
        {"bytes=10-5", 1000, false, 0, -1},
        {"bytes=-0", 1000, false, 0, -1},
        {"bytes=0-", 0, false, 0, -1},
        {"bytes=abc", 1000, false, 0, -1},
        {"items=0-", 1000, false, 0, -1},
    };
    for (const Case& c : cases) {
        // Absent and malformed ranges resolve to the same refused span as one past the end. A
        // caller that wants to treat them differently has to look at the form first.
        const ByteRange::Span span = ByteRange::parse(c.value).resolve(c.length);
        EXPECT_EQ(span.satisfiable, c.satisfiable) << c.value << " of " << c.length;
        EXPECT_EQ(span.first, c.first) << c.value << " of " << c.length;
        EXPECT_EQ(span.last, c.last) << c.value << " of " << c.length;
    }
}

TEST(HttpRequestHead, ReadsTheRequestLineAndFields)
{
    // The two Range fields differ in case and in blanks around the value, which tests the lookup
    // without case, the trimming and the choice between copies together.
    const std::string text = "GET /a/b.mp4?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange:  bytes=1-  \r\n"
                             "range: bytes=2-\r\nUser-Agent: Lavf52.13.0\r\n\r\nbody";
    const HttpRequestHead head = HttpRequestHead::parse(text);
    EXPECT_EQ(head.status(), HttpRequestHead::kComplete);
    ASSERT_TRUE(head.hasRequestLine());
    EXPECT_EQ(head.method(), "GET");
    EXPECT_EQ(head.target(), "/a/b.mp4?x=1");
    EXPECT_EQ(head.majorVersion(), 1);
    EXPECT_EQ(head.minorVersion(), 1);
    // The request line's length leaves out its line end, while the head's length includes the
    // blank line and so is the offset of the body's first byte.
    EXPECT_EQ(head.requestLineLength(), text.find("\r\n"));
    EXPECT_EQ(head.length(), text.find("body"));
    // Both Range copies stay in the list, which makes four fields, although a lookup by name
    // returns just one of them.
    EXPECT_EQ(head.fields().size(), 4u);
    // A lookup gives a null pointer for an absent field, so this must stop the test before the
    // pointer is used.
    ASSERT_NE(head.field("RANGE"), nullptr);
    EXPECT_EQ(head.field("RANGE")->value, "bytes=2-"); // the last copy answers
    EXPECT_EQ(head.field("user-agent")->value, "Lavf52.13.0");
    EXPECT_EQ(head.field("Accept"), nullptr);

    // Bare LF line ends and runs of blanks in the request line.
    const HttpRequestHead bare = HttpRequestHead::parse("HEAD  /x  HTTP/1.0\nA: 1\n\n");
    EXPECT_EQ(bare.status(), HttpRequestHead::kComplete);
    EXPECT_EQ(bare.method(), "HEAD");
    EXPECT_EQ(bare.target(), "/x");
    EXPECT_EQ(bare.minorVersion(), 0);
    EXPECT_EQ(bare.field("a")->value, "1");
}

TEST(HttpRequestHead, ReportsMalformedHeadsAndKeepsWhatItCouldRead)
{
    // The last two members say what survives a bad head: whether the request line was read, and
    // how many fields were kept.
    struct Case {
        const char* name;
        std::string text;
        HttpRequestHead::Status status;
        bool requestLine;
        std::size_t fields;
    };
    // A field counts only once its line has ended, so the cut "B:" is left out while "A: 1" before
    // it is kept. A bad header line does not stop the reading: after "A 1" the field B is still
    // read, but the status stays kBadHeader.
    const Case cases[] = {
        {"no line end", "GET /x HTTP/1.1", HttpRequestHead::kIncomplete, true, 0},
        {"no blank line", "GET /x HTTP/1.1\r\nA: 1\r\n", HttpRequestHead::kIncomplete, true, 1},
        {"cut in a line", "GET /x HTTP/1.1\r\nA: 1\r\nB:", HttpRequestHead::kIncomplete, true, 1},
        {"too long", "GET /x HTTP/1.1\r\nA: " + std::string(HttpRequestHead::kMostBytes, 'a') + "\r\n\r\n",
         HttpRequestHead::kTooLong, true, 0},
        {"no version", "GET /x\r\n\r\n", HttpRequestHead::kBadRequestLine, false, 0},
        {"no target", "GET HTTP/1.1\r\n\r\n", HttpRequestHead::kBadRequestLine, false, 0},
        {"bad version", "GET /x HTTP/1.10\r\n\r\n", HttpRequestHead::kBadRequestLine, false, 0},
        {"lower-case version", "GET /x http/1.1\r\n\r\n", HttpRequestHead::kBadRequestLine, false, 0},
        {"bad method", "G(T /x HTTP/1.1\r\n\r\n", HttpRequestHead::kBadRequestLine, false, 0},
        {"empty", "\r\n\r\n", HttpRequestHead::kBadRequestLine, false, 0},
        {"header without colon", "GET /x HTTP/1.1\r\nA 1\r\nB: 2\r\n\r\n", HttpRequestHead::kBadHeader, true, 1},
        {"blank before colon", "GET /x HTTP/1.1\r\nA : 1\r\n\r\n", HttpRequestHead::kBadHeader, true, 0},
        {"folded line", "GET /x HTTP/1.1\r\nA: 1\r\n B: 2\r\n\r\n", HttpRequestHead::kBadHeader, true, 1},
        {"empty name", "GET /x HTTP/1.1\r\n: 1\r\n\r\n", HttpRequestHead::kBadHeader, true, 0},
    };
    for (const Case& c : cases) {
        const HttpRequestHead head = HttpRequestHead::parse(c.text);
        EXPECT_EQ(head.status(), c.status) << c.name;
        EXPECT_EQ(head.hasRequestLine(), c.requestLine) << c.name;
        EXPECT_EQ(head.fields().size(), c.fields) << c.name;
    }
    // A folded line is no value of the field before it.
    EXPECT_EQ(HttpRequestHead::parse("GET /x HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n").field("A")->value, "1");
    // A tab at the start of a line marks a folded line just as a blank does, so the text after it
    // does not become a field of its own.
    EXPECT_EQ(HttpRequestHead::parse("GET /x HTTP/1.1\r\nA: 1\r\n\tB: 2\r\n\r\n").field("B"), nullptr);
    // The limit is the caller's.
    EXPECT_EQ(HttpRequestHead::parse("GET /x HTTP/1.1\r\n\r\n", 10).status(), HttpRequestHead::kTooLong);
}
