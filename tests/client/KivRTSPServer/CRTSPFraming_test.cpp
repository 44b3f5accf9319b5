// Framing of a connection's byte stream, the tunnel's Base64 text, the RTP
// and RTCP packets and the server's UDP port counter.
#include "kiv/rtsp/CRTCPPacket.h"
#include "kiv/rtsp/CRTPPacket.h"
#include "kiv/rtsp/CRTPSession.h"
#include "kiv/rtsp/CRequestBuffer.h"
#include "kiv/rtsp/CTunnelDecoder.h"
#include "kiv/foundation/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string b64(const std::string& s)
{
    std::string out(Base64::encodeBufferSize(s.size()), '\0');
    Base64::encode(reinterpret_cast<const unsigned char*>(s.data()), s.size(), &out[0]);
    out.resize(std::strlen(out.c_str()));
    return out;
}

/// The requests and leftover of text cut one after another.
struct Cut {
    std::vector<std::string> requests;
    std::vector<std::string> bodies;
    int last;
    std::size_t left;
};

Cut cutAll(const std::string& text)
{
    auto b = std::make_unique<CRequestBuffer>();
    EXPECT_TRUE(b->append(text.data(), text.size()));
    Cut c;
    while ((c.last = b->CutRequest()) > 0) {
        c.requests.emplace_back(b->requestText(), b->requestLength());
        c.bodies.emplace_back(b->body(), b->bodyLength());
    }
    c.left = b->used();
    return c;
}

} // namespace

TEST(CRequestBuffer, TakesExactlyTheDeclaredBodySoPipelinedRequestsStayWhole)
{
    const std::string first = "SET_PARAMETER rtsp://h/a RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 5\r\n\r\n";
    const std::string second = "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    const Cut c = cutAll(first + "hello" + second);
    ASSERT_EQ(c.requests.size(), 2u);
    EXPECT_EQ(c.requests[0], first);
    EXPECT_EQ(c.bodies[0], "hello");
    EXPECT_EQ(c.requests[1], second);
    EXPECT_EQ(c.bodies[1], "");
    EXPECT_EQ(c.left, 0u);
}

TEST(CRequestBuffer, WaitsForIncompleteRequestsAndRefusesOnesThatCanNeverFit)
{
    struct Case {
        const char* what;
        std::string text;
        int result;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"no blank line yet", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n", 0, 0},
        {"body not all there", "SET_PARAMETER x RTSP/1.0\r\nContent-Length: 10\r\n\r\nabc", 0, 0},
        {"lower-case header name", "SET_PARAMETER x RTSP/1.0\r\ncontent-length: 3\r\n\r\nabcOPTIONS * RTSP/1.0\r\n\r\n", 0,
         2},
        {"length beyond the buffer", "SET_PARAMETER x RTSP/1.0\r\nContent-Length: 99999\r\n\r\nabc", -1, 0},
        {"tunnel POST takes what is there", "POST /a HTTP/1.0\r\nContent-Length: 32767\r\n\r\nT1BU", 0, 1},
        {"tunnel POST waits for its first bytes", "POST /a HTTP/1.0\r\nContent-Length: 32767\r\n\r\n", 0, 0},
        // Cut, so that its answer (400) goes out instead of a wait for a mark never sent.
        {"bare line feeds end a request", "OPTIONS * RTSP/1.0\nCSeq: 1\n\nOPTIONS * RTSP/1.0\r\n\r\n", 0, 2},
    };
    for (const Case& k : cases) {
        const Cut c = cutAll(k.text);
        EXPECT_EQ(c.last, k.result) << k.what;
        EXPECT_EQ(c.requests.size(), k.requests) << k.what;
    }
    EXPECT_EQ(cutAll("POST /a HTTP/1.0\r\nContent-Length: 32767\r\n\r\nT1BU").bodies.at(0), "T1BU");

    auto full = std::make_unique<CRequestBuffer>();
    const std::string filler(CRequestBuffer::kBytes, 'x');
    ASSERT_TRUE(full->append(filler.data(), filler.size()));
    EXPECT_EQ(full->CutRequest(), -1) << "a full buffer without a request can never complete";
}

TEST(CRequestBuffer, SkipsWholeBinaryFramesOnly)
{
    auto b = std::make_unique<CRequestBuffer>();
    const char dollar[] = {'$', 1, 0, 3, 'a', 'b', 'c'};
    const char rtcp[] = {char(0x81), char(201), 0, 1, 1, 2, 3, 4};
    const std::string request = "OPTIONS * RTSP/1.0\r\n\r\n";
    b->append(dollar, sizeof dollar);
    b->append(rtcp, sizeof rtcp);
    b->append(request.data(), request.size());
    EXPECT_EQ(b->DropInterleavedData(), sizeof dollar + sizeof rtcp);
    EXPECT_GT(b->CutRequest(), 0);
    EXPECT_EQ(std::string(b->requestText()), request);

    const char partial[] = {'$', 0, 0, 10, 'x'};
    b->append(partial, sizeof partial);
    EXPECT_EQ(b->DropInterleavedData(), 0u) << "an incomplete frame waits";
    EXPECT_EQ(b->used(), sizeof partial);
}

TEST(CTunnelDecoder, KeepsGroupsSplitAcrossReads)
{
    const std::string plain = "DESCRIBE rtsp://127.0.0.1/1234.3gp RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    const std::string text = b64(plain) + "\r\n";
    for (std::size_t split = 0; split <= text.size(); ++split) {
        CTunnelDecoder d;
        std::string out(plain.size() + 8, '\0');
        const long a = d.Decode(text.data(), split, &out[0], out.size());
        ASSERT_GE(a, 0);
        const long b = d.Decode(text.data() + split, text.size() - split, &out[a], out.size() - a);
        ASSERT_GE(b, 0);
        EXPECT_EQ(out.substr(0, a + b), plain) << "split at " << split;
        EXPECT_EQ(d.pending(), 0u);
    }
    CTunnelDecoder d;
    char small[2];
    EXPECT_EQ(d.Decode("QUJD", 4, small, sizeof small), -1) << "three bytes do not fit in two";
    EXPECT_EQ(d.pending(), 0u) << "nothing consumed";
}

TEST(CRTCPPacket, CompoundHasReportDescriptionAndBye)
{
    uint8_t b[CRTCPPacket::kMaxCompoundBytes];
    const CRTCPPacket::Report r{0x11223344, 5, 6, 7, 8, 9};
    ASSERT_EQ(CRTCPPacket::BuildCompound(b, sizeof b, r, false), 52u);
    const std::size_t n = CRTCPPacket::BuildCompound(b, sizeof b, r, true);
    ASSERT_EQ(n, 60u);
    EXPECT_EQ(b[0], 0x80);
    EXPECT_EQ(b[1], 200);
    EXPECT_EQ(b[3], 6);
    EXPECT_EQ(b[4], 0x11);
    EXPECT_EQ(b[27], 9) << "octet count";
    EXPECT_EQ(b[28], 0x81);
    EXPECT_EQ(b[29], 202);
    EXPECT_EQ(b[31], 5) << "24 bytes";
    EXPECT_EQ(b[36], 1) << "CNAME";
    EXPECT_EQ(b[37], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 38), 10), "Kiv Stream");
    EXPECT_EQ(b[48], 0) << "end of the item list";
    EXPECT_EQ(b[52], 0x81);
    EXPECT_EQ(b[53], 203);
    EXPECT_EQ(b[55], 1);
    EXPECT_EQ(b[59], 0x44);
    EXPECT_EQ(CRTCPPacket::BuildCompound(b, 59, r, true), 0u) << "too small";
}

TEST(CRTPPacket, HeaderCarriesMarkerTypeSequenceTimeAndSsrc)
{
    uint8_t b[32];
    const uint8_t payload[] = {9, 8, 7};
    ASSERT_EQ(CRTPPacket::Build(b, sizeof b, 0xABCD, 0x80000001u, 0x01020304, 96, true, payload, 3), 15u);
    const uint8_t header[] = {0x80, 0x80 | 96, 0xAB, 0xCD, 0x80, 0, 0, 1, 1, 2, 3, 4, 9, 8, 7};
    EXPECT_EQ(std::vector<uint8_t>(b, b + 15), std::vector<uint8_t>(header, header + 15));
    EXPECT_EQ(CRTPPacket::Build(b, 14, 0, 0, 0, 96, false, payload, 3), 0u);
}

TEST(CRTPSession, PortCounterRunsFrom7028To19000AndStartsAgain)
{
    CRTPSession::ResetPortCounter();
    int port = 0;
    for (int i = 0; i < 5987; ++i)
        port = CRTPSession::TakePortPair();
    EXPECT_EQ(port, 19000);
    EXPECT_EQ(CRTPSession::TakePortPair(), 7028);
    CRTPSession::ResetPortCounter();
}
