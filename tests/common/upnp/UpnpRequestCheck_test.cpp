// The check every request to the stack's server passes as it is read: its
// target, its body's length by either framing, and its XML's nesting.
#include "UpnpRequestCheck.h"
#include "UpnpXmlDepth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// What the check says of bytes fed whole, and fed a byte at a time, as a
/// slow peer's reads come; both must agree.
int verdict(const std::string& bytes, std::size_t mostBody, int mostDepth)
{
    // A check carries its state from one feed to the next, so each way of feeding needs a fresh
    // one.
    UpnpRequestCheck whole(mostBody, mostDepth);
    const int once = whole.feed(bytes.data(), bytes.size());
    UpnpRequestCheck piecewise(mostBody, mostDepth);
    // Only the answer to the last byte is kept. That equals the whole feed's verdict only because
    // a refusal stands for all the bytes after it.
    int last = 0;
    for (char c : bytes)
        last = piecewise.feed(&c, 1);
    EXPECT_EQ(once, last) << "fed whole and byte by byte differ: " << bytes.substr(0, 200);
    return once;
}

// headers are whole lines, each with its own line end; the one added here after them is the blank
// line that ends the head.
std::string post(const std::string& headers, const std::string& body)
{
    return "POST /ContentDirectory/control HTTP/1.1\r\nHost: 127.0.0.1\r\nSOAPACTION: \"x#Browse\"\r\n" + headers + "\r\n"
        + body;
}

// Each level adds 7 bytes, "<e>" and "</e>", which is where the Content-Length of 28 for four
// levels and 35 for five comes from.
std::string nested(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<e>";
    for (int i = 0; i < levels; ++i)
        text += "</e>";
    return text;
}

std::string chunked(const std::string& body)
{
    // Sends body as a single chunk with the closing chunk of size zero behind it. The size is
    // written in hex: 100 bytes are announced as "64".
    return post("Transfer-Encoding: chunked\r\n",
                [&body] {
                    // A 64-bit size takes at most 16 hex digits and the ending NUL, so 32 is
                    // ample.
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx", body.size());
                    return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
                }());
}

} // namespace

TEST(UpnpRequestCheck, RefusesWhatLibupnpWouldNotHoldAndPassesTheRest)
{
    // Small limits keep the cases readable and let them sit right at the edge: 100 bytes and 4
    // levels pass, 101 bytes and 5 levels do not.
    constexpr std::size_t kMost = 100;
    constexpr int kDepth = 4;
    const std::string hundred(100, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    // Chunk sizes in these cases are hex. Two chunks of 32 hold 50 bytes each and reach exactly
    // 100; 32 and then 33 make 50 + 51 = 101, which is refused with 413, as is a single 65, also
    // 101. A status of 0 means that the request is let through.
    const Case cases[] = {
        {"a GET", "GET /description.xml HTTP/1.1\r\nHost: a\r\n\r\n", 0},
        {"a GET's target naming a host", "GET //etc/passwd HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"...after blanks", "GET \t //etc/passwd HTTP/1.1\r\n", 400},
        {"an absolute target naming a host", "GET http://etc/passwd HTTP/1.1\r\n", 400},
        {"an absolute target with an IPv4 literal", "GET http://10.0.0.1:80/x HTTP/1.1\r\n\r\n", 0},
        {"a target with an IPv6 literal", "GET //[::1]/x HTTP/1.1\r\n\r\n", 0},
        {"a path with an empty segment inside", "GET /a//b HTTP/1.1\r\n\r\n", 0},
        {"a head that never ends", "GET /x HTTP/1.1\r\nX-Pad: " + std::string(UpnpRequestCheck::kMostHeadBytes, 'a'), 400},
        {"a body of its Content-Length", post("Content-Length: 100\r\n", hundred), 0},
        {"...with leading zeros", post("Content-Length: 000100\r\n", hundred), 0},
        {"a Content-Length past the most, before its body", post("Content-Length: 101\r\n", ""), 413},
        {"...of twenty digits", post("Content-Length: 99999999999999999999\r\n", ""), 413},
        {"a Content-Length that is no number", post("Content-Length: 1e2\r\n", ""), 400},
        {"two Content-Lengths that differ", post("Content-Length: 5\r\nContent-Length: 6\r\n", "hello"), 400},
        {"a chunked body", chunked(hundred), 0},
        {"...in several chunks, with an extension and a trailer",
         post("Transfer-Encoding: Chunked\r\nContent-Length: 3\r\n", "32 ;x=1\r\n" + std::string(50, 'a') + "\r\n32\r\n"
                                                                      + std::string(50, 'b') + "\r\n0\r\nX-T: 1\r\n\r\n"),
         0},
        {"chunked wins over a Content-Length", post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "65\r\n"), 413},
        {"chunks past the most", post("Transfer-Encoding: chunked\r\n", "32\r\n" + std::string(50, 'a') + "\r\n33\r\n"), 413},
        {"a chunk size past any length", post("Transfer-Encoding: chunked\r\n", "ffffffffffffffffffff\r\n"), 413},
        {"a chunk size that is no number", post("Transfer-Encoding: chunked\r\n", "zz\r\n"), 400},
        {"a negative chunk size", post("Transfer-Encoding: chunked\r\n", "-5\r\n"), 400},
        {"an empty chunk size line", post("Transfer-Encoding: chunked\r\n", "\r\n"), 400},
        {"a chunk longer than its size", post("Transfer-Encoding: chunked\r\n", "3\r\nhello\r\n"), 400},
        {"a chunk size line without end", post("Transfer-Encoding: chunked\r\n", "5;" + std::string(2000, 'e')), 400},
        {"XML as deep as taken", post("Content-Length: 28\r\n", nested(4)), 0},
        {"XML deeper, by Content-Length", post("Content-Length: 35\r\n", nested(5)), 400},
        {"XML deeper, chunked", chunked(nested(5)), 400},
        {"bytes behind a whole request are the next one's",
         post("Content-Length: 3\r\n", "abc") + "junk" + std::string(200, '<'), 0},
        {"a GET's bytes behind its head are no body", "GET /x HTTP/1.1\r\n\r\n" + std::string(200, 'x'), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verdict(c.bytes, kMost, kDepth), c.status) << c.what;

    // With a most of 0 the length is not limited, so a body ten times the size allowed above
    // passes.
    EXPECT_EQ(verdict(post("Content-Length: 1000\r\n", std::string(1000, 'x')), 0, kDepth), 0) << "0: no most";
}

TEST(UpnpRequestCheck, ARefusalStandsAndSaysWhy)
{
    UpnpRequestCheck check(100, 4);
    const std::string head = post("Transfer-Encoding: chunked\r\n", "");
    // The head alone is fine and leaves no reason; the body's length is not known until a chunk's
    // size line comes.
    EXPECT_EQ(check.feed(head.data(), head.size()), 0);
    EXPECT_TRUE(check.reason().empty());
    // Hex 65 is 101 bytes, one past the most, so the size line alone brings the refusal before any
    // of the chunk's data.
    EXPECT_EQ(check.feed("65\r\n", 4), 413);
    // These bytes would end a chunked body properly, yet the answer stays 413: nothing fed later
    // takes a refusal back.
    EXPECT_EQ(check.feed("0\r\n\r\n", 5), 413);
    EXPECT_NE(check.reason().find("100 bytes"), std::string::npos) << check.reason();
}

TEST(UpnpXmlDepth, CountsOnlyTheLevelsElementsOpen)
{
    struct Case {
        const char* text;
        int deepest;
    };
    // deepest is the highest level reached and not the level at the end: three closed siblings in
    // a row give 1. An element that closes itself still counts as a level, while the XML
    // declaration does not.
    const Case cases[] = {
        {"", 0},
        {"<?xml version=\"1.0\"?><s:Envelope><s:Body><u:Browse><ObjectID>0</ObjectID></u:Browse></s:Body></s:Envelope>", 4},
        {"<a/><b/><c x='1'/>", 1},
        {"<a><b/><b/><b></b></a>", 2},
        {"<a x=\"/>\" y='>'><b>", 2},           // a quoted "/>" or ">" ends no tag
        {"<a><!-- <b><c><d> --><e>", 2},        // nor does anything in a comment open one
        {"<a><![CDATA[<b><c>]]]></a><f>", 1},   // or in CDATA, which ends only at "]]>"
        {"<?pi <b><c> ?><a>", 1},
        {"<!DOCTYPE a [<!ENTITY e \"<b>\">]><a>", 1},
        {"</a></a><a>", 1},                     // stray end tags never go below the top
        {"<a><b><c><d><e></e></d></c></b></a>", 5},
    };
    for (const Case& c : cases) {
        const std::string text = c.text;
        UpnpXmlDepth whole;
        whole.feed(text.data(), text.size());
        EXPECT_EQ(whole.deepest(), c.deepest) << text;
        // Fed singly, each marker of several characters, such as "-->", "]]>" or "/>", is split
        // between calls, so the counter has to remember how much of one it has seen.
        UpnpXmlDepth piecewise;
        for (char b : text)
            piecewise.feed(&b, 1);
        EXPECT_EQ(piecewise.deepest(), c.deepest) << "byte by byte: " << text;
    }
}
