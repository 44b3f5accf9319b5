// The multipart parser over every way the network may cut a body into
// chunks, the header values it reads, and its bound on what it carries.
#include "kiv/mjpegsource/MultipartParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kiv::mjpegsource::MultipartParser;

namespace {

// Gathers a copy of each finished part, since the body pointer is only used during the callback.
// The callback captures this, so a Collector must stay where it was built and not be copied or
// moved. parts is declared before parser and therefore outlives it.
struct Collector {
    std::vector<std::string> parts;
    MultipartParser parser{[this](const uint8_t* body, size_t size) {
        parts.emplace_back(reinterpret_cast<const char*>(body), size);
        return true;
    }};
    void feed(const std::string& bytes) { parser.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
};

// The CR LF after the body belongs to the boundary that follows, not to the part, so
// Content-Length must not count it.
std::string part(const std::string& boundary, const std::string& headers, const std::string& body)
{
    return "--" + boundary + "\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}

} // namespace

TEST(MultipartParser, EveryChunkingGivesTheSameParts)
{
    // Bodies hold NUL bytes, CR LF and text like a header; header forms vary.
    const std::string b = "myb";
    // The explicit length is needed because the literal holds NUL bytes; without it the string
    // would end after two bytes. The 14 bytes are the 13 written out plus the literal's own
    // closing NUL.
    const std::string one("\xff\xd8\0\0\r\n\r\nxyz\xff\xd9", 14);
    // This body looks like a header followed by a blank line. It is 18 + 4 = 22 bytes long, and a
    // parser that searched the body instead of counting would take the 99 as a length.
    const std::string two = "Content-Length: 99\r\n\r\n";
    const std::string three(300, '\0');
    // Each stated length must equal the size of its body: 14, 22, 300 and 3. The last boundary
    // line is what releases "end".
    const std::string body = "preamble ignored\r\n" +
                             part(b, "Content-Type: image/jpeg\r\nContent-Length: 14", one) +
                             part(b, "content-length:22", two) +
                             part(b, "X-Timestamp: 1\r\nCONTENT-LENGTH:\t300 ", three) +
                             part(b, "Content-Length: 3", "end") + "--" + b + "\r\n";
    const std::vector<std::string> expected = {one, two, three, "end"};

    struct Chunking {
        const char* name;
        std::vector<size_t> cuts;
    };
    std::vector<Chunking> chunkings = {{"whole", {}}};
    std::vector<size_t> everyByte;
    // Cuts are offsets strictly inside the body, in rising order, so no piece is empty.
    for (size_t i = 1; i < body.size(); ++i)
        everyByte.push_back(i);
    chunkings.push_back({"byte by byte", everyByte});
    for (size_t i = 1; i < body.size(); ++i)
        chunkings.push_back({"two pieces", {i}});
    // The middle piece is 7 bytes long and its start moves in steps of 5 (1, 6, 11 and so on), so
    // short pieces fall across boundaries and headers.
    for (size_t i = 1; i + 7 < body.size(); i += 5)
        chunkings.push_back({"three pieces", {i, i + 7}});

    for (const Chunking& chunking : chunkings) {
        Collector c;
        c.parser.setBoundary(b);
        size_t from = 0;
        for (size_t cut : chunking.cuts) {
            c.feed(body.substr(from, cut - from));
            from = cut;
        }
        // Feeds what remains after the last cut; with no cuts this is the whole body.
        c.feed(body.substr(from));
        ASSERT_EQ(c.parts, expected) << chunking.name << " cut at " << (chunking.cuts.empty() ? 0 : chunking.cuts[0]);
    }
}

// A complete body of the stated length is still held back until the following boundary line is
// seen. The boundary is given with its leading dashes here, and it matches the line --frame
// without two more being added.
TEST(MultipartParser, LastPartWaitsForTheNextBoundary)
{
    Collector c;
    c.parser.setBoundary("--frame");
    EXPECT_EQ(c.parser.boundary(), "--frame");
    c.feed(part("frame", "Content-Length: 4", "abcd"));
    EXPECT_TRUE(c.parts.empty());
    c.feed("--frame\r\n");
    ASSERT_EQ(c.parts.size(), 1u);
    EXPECT_EQ(c.parts[0], "abcd");
}

TEST(MultipartParser, BytesBeforeTheBoundaryIsKnownAreParsedOnceItIs)
{
    // The body can arrive while the source still reads the content type: a
    // camera that sends its few frames at once lost them all before.
    Collector c;
    // The last boundary is split as "--ca" and "m", so the bytes kept from before the boundary was
    // known must join up with those fed after it. That boundary also releases "two".
    c.feed(part("cam", "Content-Length: 3", "one") + part("cam", "Content-Length: 3", "two") + "--ca");
    EXPECT_TRUE(c.parts.empty());
    c.parser.setBoundary("cam");
    c.feed("m\r\n");
    EXPECT_EQ(c.parts, (std::vector<std::string>{"one", "two"}));
    c.parser.clearBoundary();
    EXPECT_EQ(c.parser.carried(), 0u) << "a new stream starts empty";
}

TEST(MultipartParser, BoundaryParameter)
{
    // Quotes protect a semicolon or space inside the value and are themselves removed. An unquoted
    // value ends at the semicolon, and white space after it is dropped. Leading dashes are kept,
    // and a type without the parameter gives an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"multipart/x-mixed-replace;boundary=ffmpeg", "ffmpeg"},
        {"multipart/x-mixed-replace; boundary=\"myb\"", "myb"},
        {"multipart/x-mixed-replace; boundary=\"my b;x\"; charset=x", "my b;x"},
        {"multipart/mixed; boundary=myb; charset=utf-8", "myb"},
        {"multipart/mixed; Boundary=--myb\t", "--myb"},
        {"multipart/mixed", ""},
    };
    for (const auto& [type, boundary] : cases)
        EXPECT_EQ(MultipartParser::boundaryOf(type), boundary) << type;
}

TEST(MultipartParser, ContentLengthValue)
{
    // The greatest length accepted is 10485760, which is 10 × 1024 × 1024; one more gives -1, as
    // do a sign, trailing letters and an empty value. The name has to start its line, so
    // X-Content-Length is not mistaken for it.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"Content-Length: 1234\r\n", 1234},
        {"Content-Length:1234\r\n", 1234},
        {"content-length:\t 7 \r\n", 7},
        {"X: y\r\nContent-Length: 5\r\n", 5},
        {"Content-Length: 10485760\r\n", 10485760},
        {"Content-Length: 10485761\r\n", -1},
        {"Content-Length: 99999999999999999999999\r\n", -1},
        {"Content-Length: -5\r\n", -1},
        {"Content-Length: 12ab\r\n", -1},
        {"Content-Length: \r\n", -1},
        {"X-Content-Length: 5\r\n", -1},
        {"Content-Type: image/jpeg\r\n", -1},
    };
    for (const auto& [header, value] : cases)
        EXPECT_EQ(MultipartParser::contentLength(header.data(), header.size()), value) << header;
}

TEST(MultipartParser, CarryIsBoundedAndParsingResumesAtTheNextBoundary)
{
    // A small bound lets the 40 chunks of 1000 bytes below exceed it many times over.
    constexpr size_t kCap = 4096;
    const std::string chunk(1000, 'x');
    struct Case {
        const char* name;
        std::string start;
    };
    // Each start leaves the parser waiting in a different state. In the third case a length of
    // 4000 fits the bound, but the bytes after the body are no boundary, so the part must not be
    // delivered.
    const std::vector<Case> cases = {
        {"no boundary at all", ""},
        {"part without Content-Length", "--b\r\nContent-Type: image/jpeg\r\n\r\n"},
        {"part that never ends", "--b\r\nContent-Length: 4000\r\n\r\n"},
        {"length above the bound", "--b\r\nContent-Length: 20000000\r\n\r\n"},
        {"header that never ends", "--b\r\nX: "},
    };
    for (const Case& test : cases) {
        std::vector<std::string> parts;
        MultipartParser parser(
            [&parts](const uint8_t* body, size_t size) {
                parts.emplace_back(reinterpret_cast<const char*>(body), size);
                return true;
            },
            kCap);
        parser.setBoundary("b");
        auto feed = [&parser](const std::string& bytes) {
            parser.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        };
        feed(test.start);
        for (int i = 0; i < 40; ++i) {
            feed(chunk);
            // Checked after every chunk, because the bound has to hold during the flood and not
            // only at its end.
            ASSERT_LE(parser.carried(), kCap) << test.name;
        }
        EXPECT_GE(parser.overflows(), 1u) << test.name;
        EXPECT_TRUE(parts.empty()) << test.name;
        // A boundary split over two chunks right after the overflow is still found.
        const std::string good = part("b", "Content-Length: 2", "ok") + "--b";
        feed(good.substr(0, 1));
        feed(good.substr(1));
        ASSERT_EQ(parts.size(), 1u) << test.name;
        EXPECT_EQ(parts[0], "ok") << test.name;
    }
}
