// The RDT sender on a connection (a socket pair stands in for the RTSP
// connection): '$' frames, numbering per stream, the start position of a
// PLAY, latency reports and the stream end sent twice.

#include "RdtTestSupport.h"
#include "kiv/rtsp/CRDTSession.h"
#include "kiv/rtsp/RdtPackets.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace rdttest;

namespace {

class Connection {
public:
    Connection() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds), 0); }
    ~Connection()
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    int server() const { return m_fds[0]; }
    /// The next '$' frame's bytes; false after ms without one.
    bool frame(std::string* out, int ms = 3000)
    {
        for (;;) {
            if (m_buffer.size() >= 4) {
                EXPECT_EQ(m_buffer[0], '$');
                EXPECT_EQ(m_buffer[1], 0) << "RDT frames use channel 0";
                const std::size_t n = be(m_buffer, 2, 2);
                if (m_buffer.size() >= 4 + n) {
                    *out = m_buffer.substr(4, n);
                    m_buffer.erase(0, 4 + n);
                    return true;
                }
            }
            pollfd p{m_fds[1], POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return false;
            char chunk[65536];
            const ssize_t n = ::recv(m_fds[1], chunk, sizeof chunk, 0);
            if (n <= 0)
                return false;
            m_buffer.append(chunk, std::size_t(n));
        }
    }

private:
    int m_fds[2]{-1, -1};
    std::string m_buffer;
};

TEST(CRDTSession, InterleavedSendsNumberedStampedPacketsThenTwoStreamEnds)
{
    CRDTSession idle;
    EXPECT_EQ(idle.Start(), -1) << "not initialised";

    Connection c;
    auto packets = std::make_shared<CPacketStream>();
    CRDTSession session;
    ASSERT_EQ(session.InitInterleaved(nullptr, c.server(), nullptr, packets), 0);
    EXPECT_EQ(session.mode(), CRDTSession::kModeTcp);
    // A first PLAY from 12.5 s, nothing sent yet.
    session.SetStart(12000, session.GetLastTime(0), session.GetLastTime(1));
    packets->AddPacket(0, packet(0, 1000, 1));
    packets->AddPacket(1, packet(1, 1500, 2));
    packets->AddPacket(0, packet(0, 2000, 3));
    ASSERT_EQ(session.Start(), 0);

    struct Expected {
        int stream;
        uint16_t sequence;
        int rule;
        bool backToBack;
        uint32_t timestamp;
    };
    const Expected first[] = {{0, 0, 1, false, 13000}, {1, 0, 2, true, 13500}, {0, 1, 3, false, 14000}};
    std::string f;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(c.frame(&f));
        DataPacket d;
        ASSERT_TRUE(readData(f, &d));
        if (i == 0) {
            EXPECT_TRUE(d.latency) << "the first packet carries a latency report";
            EXPECT_EQ(d.outTime, 0u);
        } else if (d.latency) {
            EXPECT_GE(d.outTime, 1010u) << "reports at most once a second";
        }
        EXPECT_EQ(d.stream, first[i].stream);
        EXPECT_EQ(d.sequence, first[i].sequence);
        EXPECT_EQ(d.rule, first[i].rule);
        EXPECT_EQ(d.backToBack, first[i].backToBack);
        EXPECT_EQ(d.timestamp, first[i].timestamp);
        EXPECT_EQ(d.payload.size(), 100u);
    }
    EXPECT_EQ(session.GetNextSeq(0), 2);
    EXPECT_EQ(session.GetNextSeq(1), 0) << "a last number of 0 gives 0";
    EXPECT_EQ(session.GetLastTime(1), 2000u);
    MediaPacketPtr kept;
    EXPECT_EQ(packets->TakeSentPacket(0, 1, &kept), 0) << "nothing is kept for resending on a connection";

    // A later PLAY from 12.5 s after fresh packets up to time B 40000.
    packets->AddPacket(0, packet(0, 40000, 1));
    ASSERT_TRUE(c.frame(&f));
    session.SetStart(12000, session.GetLastTime(0), session.GetLastTime(1));
    packets->AddPacket(0, packet(0, 41000, 1));
    DataPacket d;
    do {
        ASSERT_TRUE(c.frame(&f));
        ASSERT_TRUE(readData(f, &d));
    } while (d.sequence != 3);
    EXPECT_EQ(d.timestamp, 41000u + 12000u - 40000u);

    // The feed ends (no receiver: time-out 0): stream ends for both streams, twice.
    packets->setEndOfStream(true);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(c.frame(&f));
        ASSERT_EQ(f.size(), kiv::rtsp::rdt::kControlBytes);
        EXPECT_EQ(be(f, 1, 2), 0xFF06u);
        const int stream = i % 2;
        EXPECT_EQ(uint8_t(f[0]), 0x80 | (stream << 2));
        EXPECT_EQ(be(f, 3, 2), stream == 0 ? 4u : 1u) << "the last number plus 1";
        EXPECT_EQ(be(f, 5, 4), stream == 0 ? 13000u : 13500u) << "the last timestamp";
    }
    EXPECT_FALSE(c.frame(&f, 300));
    EXPECT_TRUE(session.channel().ended());
    EXPECT_EQ(session.Close(false), 0);
}

TEST(CRDTSession, DataHeadersExpandLargeStreamsAndRules)
{
    namespace rdt = kiv::rtsp::rdt;
    const struct {
        int stream;
        uint16_t sequence;
        int rule;
        std::vector<uint8_t> header;
    } rows[] = {
        {0, 7, 1, {0x40, 0, 7, 0x01, 0, 0, 0x12, 0x34, 0, 0}},
        {1, 20, 0, {0x42, 0, 20, 0x80, 0, 0, 0x12, 0x34, 0, 0}},
        {1, 21, 2, {0x42, 0, 21, 0x02, 0, 0, 0x12, 0x34, 0, 0}},
        {40, 1, 70, {0x7E, 0, 1, 0x3F, 0, 0, 0x12, 0x34, 0, 40, 0, 0, 0, 70}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stream);
        uint8_t out[rdt::kMaxDataHeader];
        const std::size_t n = rdt::writeDataHeader(out, row.stream, row.sequence, row.rule, 0x1234);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), row.header);
    }
}

} // namespace
