/*
 * Drives CPacketStream directly, without a running server, through its live queues, its table of
 * sent packets, its resend lists and its file mode. The live tests add packets, call
 * GetPriorityPacket through a small wrapper, and compare the order, delay and sequence number that
 * come out. Reading by byte offset is checked apart from that, with a read position that the
 * caller owns and the stream advances. The file tests write temporary files and check 64-bit
 * offsets, who owns the descriptor and which paths are refused. Apart from the packet builder and
 * the wrapper the tests share nothing, so they can run in any order.
 */
#include "FeedDatagrams.h"

#include "kiv/rtsp/CEncReceiver.h"
#include "kiv/rtsp/CPacketStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Times are passed B first, then A. The fill byte lets a test recognise a packet by its content.
MediaPacketPtr packet(int stream, uint32_t timeB, uint32_t payload = 10, uint32_t timeA = 0, uint8_t fill = 0)
{
    auto p = std::make_shared<MediaPacket>();
    p->stream = uint16_t(stream);
    p->timeB = timeB;
    p->timeA = timeA;
    // Both the buffer and length include the spare bytes, while payloadLength() leaves them out: a
    // payload of 10 is reported as 10.
    p->data.assign(payload + MediaPacket::kSpareBytes, fill);
    p->length = payload + MediaPacket::kSpareBytes;
    return p;
}

struct Taken {
    int result;
    MediaPacketPtr packet;
    int delay;
};

Taken take(CPacketStream& s, bool keep = false, int mode = 0)
{
    // Starts zeroed, so a take that yields nothing cannot show values left from an earlier one.
    Taken t{};
    uint32_t length = 0;
    t.result = s.GetPriorityPacket(&t.packet, &length, keep, &t.delay, mode);
    return t;
}

} // namespace

// Without keep the earlier time B wins. With keep the last chosen queue, 1, still wins when its
// head is 100 ticks later, but loses when it is 200 later.
TEST(CPacketStream, TakesTheEarlierHeadUnlessKeepingTheInterleaving)
{
    struct Case {
        uint32_t t0, t1;
        bool keep;
        int firstStream;
    } const cases[] = {
        {1000, 1100, false, 0}, {1100, 1000, false, 1}, {1000, 1100, true, 1 /* last chosen queue */},
        {1000, 1200, true, 0},  {0xFFFFFFF0u, 5, false, 0 /* signed: -16 is earlier */},
    };
    for (const Case& c : cases) {
        CPacketStream s;
        // The first take leaves queue 1 as the last chosen one.
        s.AddPacket(1, packet(1, 0));
        ASSERT_EQ(take(s).result, 1);
        s.AddPacket(0, packet(0, c.t0));
        s.AddPacket(1, packet(1, c.t1));
        const Taken t = take(s, c.keep);
        ASSERT_EQ(t.result, 1);
        EXPECT_EQ(t.packet->stream, c.firstStream) << c.t0 << " " << c.t1 << " " << c.keep;
        if (c.keep) {
            EXPECT_EQ(t.delay, 0);
        }
    }
}

// The delay comes from the step between the times of successive packets: time B in mode 0, time A
// in mode 1.
TEST(CPacketStream, PacingDelayFollowsTheTimesAndIsCapped)
{
    CPacketStream s;
    s.AddPacket(0, packet(0, 0, 10, 0));
    s.AddPacket(0, packet(0, 100, 10, 0));
    // 90000 ticks after the previous packet would be 36000 at 0.4, far over the cap of 100.
    s.AddPacket(0, packet(0, 90100, 10, 0));
    EXPECT_EQ(take(s).delay, 0);
    EXPECT_EQ(take(s).delay, 40) << "mode 0: 100 ticks x 0.4";
    EXPECT_EQ(take(s).delay, 100) << "capped";
    CPacketStream a;
    a.AddPacket(0, packet(0, 0, 10, 50000));
    a.AddPacket(0, packet(0, 0, 10, 50100));
    a.AddPacket(0, packet(0, 0, 10, 40000));
    EXPECT_EQ(take(a, false, 1).delay, 100);
    EXPECT_EQ(take(a, false, 1).delay, 50) << "mode 1: 100 us x 0.5";
    EXPECT_EQ(take(a, false, 1).delay, 0) << "an earlier time A waits nothing";
    // All three packets are gone, so this take finds empty queues: the result is 0, yet a delay of
    // 10 is still given.
    const Taken none = take(s);
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.delay, 10);
}

// Numbers run from 0 to 65279 (0xFF00 values), so the packet with i = 65280 gets 0 again.
TEST(CPacketStream, SequenceNumbersWrapAt65280)
{
    CPacketStream s;
    uint16_t last = 0;
    for (int i = 0; i < 65281; ++i) {
        s.AddPacket(0, packet(0, 0, 0));
        const Taken t = take(s);
        ASSERT_EQ(t.result, 1);
        // Without this check the final 0 would also pass if the numbers never moved.
        if (i == 65279) {
            EXPECT_EQ(t.packet->sequence, 65279);
        }
        last = t.packet->sequence;
    }
    EXPECT_EQ(last, 0);
}

// Each payload length identifies one packet: 33 is the priority resend, 11 and 22 the plain
// resends, 10 the queued one. Sequence 1 comes out before 2 although it was queued after it.
TEST(CPacketStream, PriorityThenResendThenQueues)
{
    CPacketStream s;
    s.AddPacket(0, packet(0, 1));
    for (uint16_t seq : {1, 2, 3})
        s.AddSentPacket(0, seq, 100u + seq, packet(0, seq));
    s.QueueResend(0, 2, packet(0, 2, 22));
    s.QueuePriorityResend(0, 3, packet(0, 3, 33));
    s.QueueResend(0, 1, packet(0, 1, 11));
    const uint32_t order[] = {33, 11, 22, 10};
    for (uint32_t expected : order) {
        const Taken t = take(s);
        ASSERT_EQ(t.result, 1);
        EXPECT_EQ(t.packet->payloadLength(), expected);
        EXPECT_EQ(t.packet->resent, expected == 10 ? 0 : 1);
    }
    MediaPacketPtr sent;
    // Taking a sent packet also removes it; with 1 and 3 acknowledged below, nothing is left in
    // the table.
    EXPECT_EQ(s.TakeSentPacket(0, 2, &sent), 1);
    EXPECT_TRUE(sent);
    s.AckPacket(0, 1);
    s.AckPacket(0, 3);
    EXPECT_EQ(s.TakeSentPacket(0, 1, &sent), 0) << "the table is empty";
}

TEST(CPacketStream, TablesKeepTheirLimitsAndAnEmptySlotRefuses)
{
    CPacketStream s;
    for (uint32_t seq = 0; seq < 1200; ++seq)
        ASSERT_EQ(s.AddSentPacket(1, uint16_t(seq), seq, packet(1, seq)), 0);
    MediaPacketPtr p;
    // Result 1 with a null packet means that the table has entries but not this one; 0 is the
    // answer of an empty table.
    EXPECT_EQ(s.TakeSentPacket(1, 100, &p), 1);
    EXPECT_FALSE(p) << "the oldest were dropped";
    EXPECT_EQ(s.TakeSentPacket(1, 1199, &p), 1);
    EXPECT_TRUE(p);
    // Across the sequence wrap the oldest packets go, not the lowest numbers.
    CPacketStream w;
    for (uint32_t n = 0; n < 1080; ++n)
        ASSERT_EQ(w.AddSentPacket(0, uint16_t((64800 + n) % 0xFF00), n, packet(0, n)), 0);
    // The numbers start at 64800 and reach 0 at n = 480. Of the 1080 packets the newest 1000 stay,
    // so n = 79 (64879) is gone, n = 80 (64880) is the oldest kept, and 599 is the last one added.
    for (const auto& [sequence, kept] : {std::pair<uint16_t, bool>{64879, false}, {64880, true}, {0, true}, {599, true}}) {
        EXPECT_EQ(w.TakeSentPacket(0, sequence, &p), 1);
        EXPECT_EQ(bool(p), kept) << sequence;
    }

    CPacketStream q;
    for (uint16_t seq = 0; seq <= 500; ++seq)
        q.AddSentPacket(0, seq, seq, packet(0, seq));
    // Fills the priority list with 500 entries, the first without a packet. That one entry decides
    // both results below, although the 499 behind it hold packets.
    for (uint16_t seq = 0; seq < 500; ++seq)
        ASSERT_EQ(q.QueuePriorityResend(0, seq, seq == 0 ? nullptr : packet(0, seq)), 0);
    EXPECT_EQ(q.QueuePriorityResend(0, 500, packet(0, 500)), -1) << "the oldest slot holds nothing";
    EXPECT_EQ(take(q).result, 0) << "an empty slot first is not served";
}

TEST(CPacketStream, FullQueueDropsTheOldestAndOffsetsStayConsistent)
{
    CPacketStream s;
    // The first argument is the stream length. A huge one makes an offset beyond the received
    // bytes mean "wait" until it is lowered further down.
    s.SetStreamPointer(1ULL << 40, 0, 0, 0);
    for (int i = 0; i < CPacketStream::kMaxQueue; ++i)
        s.AddPacket(0, packet(0, uint32_t(i), 100, 0, uint8_t(i)));
    // One packet more than the queue holds. totalBytes still counts the dropped one: 15001 x 100 =
    // 1500100.
    s.AddPacket(0, packet(0, 15000, 100, 0, uint8_t(15000)));
    EXPECT_EQ(s.queueSize(0), size_t(CPacketStream::kMaxQueue));
    EXPECT_EQ(s.droppedCount(), 1);
    EXPECT_EQ(s.droppedBytes(), 100u);
    EXPECT_EQ(s.totalBytes(), 1500100u);

    // Offset 250 is inside the third packet; the dropped first one is gone.
    PacketReadPosition at;
    // Offsets count from the first byte ever added, dropped or not. The third packet covers 200 to
    // 299, so 50 bytes are skipped, 50 remain and the position moves to 300.
    at.requested = 250;
    MediaPacketPtr p;
    uint32_t skip = 0, length = 0;
    ASSERT_EQ(s.GetPacketAtOffset(&p, &skip, &length, &at), 1);
    EXPECT_EQ(p->data[0], 2);
    EXPECT_EQ(skip, 50u);
    EXPECT_EQ(length, 50u);
    EXPECT_EQ(at.requested, 300u);
    ASSERT_EQ(s.GetPacketAtOffset(&p, &skip, &length, &at), 1);
    EXPECT_EQ(p->data[0], 3) << "the next call continues after it";
    EXPECT_EQ(skip, 0u);
    EXPECT_EQ(length, 100u);
    // A reader behind the dropped bytes gets the first packet still there.
    PacketReadPosition behind;
    ASSERT_EQ(s.GetPacketAtOffset(&p, &skip, &length, &behind), 1);
    EXPECT_EQ(p->data[0], 1);
    // Beyond what arrived: wait, or out of reach past the stream length.
    PacketReadPosition ahead;
    ahead.requested = 2000000;
    EXPECT_EQ(s.GetPacketAtOffset(&p, &skip, &length, &ahead), 0);
    // Offset 2000000 now lies past the stream length, so waiting could not help and the answer
    // changes from 0 to -1.
    s.SetStreamPointer(1500000, 0, 0, 0);
    EXPECT_EQ(s.GetPacketAtOffset(&p, &skip, &length, &ahead), -1);
}

// A stream that belongs to no receiver gets -1 at once. The single-stream case really waits about
// three seconds, so this test is slow by design.
TEST(CPacketStream, WaitForStreamsWaitsOnlyForASingleStreamFeed)
{
    CPacketStream orphan;
    EXPECT_EQ(orphan.WaitForStreams(), -1);
    for (int streams : {1, 2}) {
        CEncReceiver r;
        feedtest::Properties p;
        p.number("StreamCount", streams);
        const feedtest::Bytes s = feedtest::setup("8.3gp");
        r.HandlePacket(s.data(), s.size());
        r.HandlePacket(p.bytes.data(), p.bytes.size());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(r.packetStream()->WaitForStreams(), 0);
        const auto waited = std::chrono::steady_clock::now() - start;
        // The lower bound sits a little under three seconds to leave room for timer inaccuracy.
        if (streams == 2)
            EXPECT_LT(waited, std::chrono::milliseconds(100));
        else
            EXPECT_GE(waited, std::chrono::milliseconds(2900));
    }
}

TEST(CPacketStream, FileModeSeeksBeyondFourGibibytes)
{
    char name[] = "/tmp/kiv_packet_stream_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const off_t far = (off_t(1) << 32) + 100; // low 32 bits: 100
    // A seek that kept only the low 32 bits would land on this text, so reading "far!" proves that
    // the whole offset was used.
    ASSERT_EQ(pwrite(fd, "near", 4, 100), 4);
    ASSERT_EQ(pwrite(fd, "far!", 4, far), 4);
    close(fd);
    CPacketStream s;
    // The array's size includes the terminator, which must not become part of the wide path.
    ASSERT_EQ(s.OpenFile(std::wstring(name, name + sizeof name - 1), "video/mp4"), 0);
    EXPECT_EQ(s.fileLength(), uint64_t(far) + 4);
    s.SetStreamPointer(0, uint64_t(far), 0, 0);
    MediaPacket p;
    uint32_t length = 4;
    ASSERT_EQ(s.ReadFileBlock(&p, &length), 1);
    EXPECT_EQ(std::string(p.data.begin(), p.data.begin() + 4), "far!");
    EXPECT_EQ(s.ReadFileBlock(&p, &length), -2) << "the end of the file";
    char type[40];
    s.GetContentType(type);
    EXPECT_STREQ(type, "video/mp4");
    std::remove(name);

    CPacketStream missing;
    EXPECT_EQ(missing.OpenFile(L"/nonexistent/kiv/file", nullptr), -1);
    // After a failed open a read gives the same -2 as the end of a file.
    EXPECT_EQ(missing.ReadFileBlock(&p, &length), -2);
}

// The answer of a download takes the stream's own descriptor: it stays open
// after the stream goes, and the stream has none left to give or read.
TEST(CPacketStream, AReleasedFileOutlivesTheStream)
{
    char name[] = "/tmp/kiv_packet_stream_XXXXXX";
    const int made = mkstemp(name);
    ASSERT_GE(made, 0);
    ASSERT_EQ(write(made, "payload", 7), 7);
    close(made);
    int released = -1;
    {
        // The inner scope destroys the stream before the descriptor is read, which is what shows
        // that ownership has passed to the caller, who must close it.
        CPacketStream s;
        ASSERT_EQ(s.OpenFile(std::wstring(name, name + sizeof name - 1), "video/mp4"), 0);
        released = s.releaseFile();
        ASSERT_GE(released, 0);
        EXPECT_EQ(s.releaseFile(), -1);
        EXPECT_EQ(s.duplicateFile(), -1);
        MediaPacket p;
        uint32_t length = 4;
        EXPECT_EQ(s.ReadFileBlock(&p, &length), -2);
    }
    char read[8] = {};
    EXPECT_EQ(pread(released, read, 7, 0), 7) << "the stream closed the descriptor it gave away";
    EXPECT_STREQ(read, "payload");
    // The close-on-exec flag must survive the handover, or a program started later would inherit
    // the file.
    EXPECT_NE(fcntl(released, F_GETFD) & FD_CLOEXEC, 0);
    close(released);
    std::remove(name);
    CPacketStream none;
    EXPECT_EQ(none.releaseFile(), -1);
}

// A download is opened long after its path was checked: by then a folder on
// the way may be a link into the system, and a registration made without
// the check may name a system file outright.
TEST(CPacketStream, AFileThatLeadsIntoTheSystemIsNotOpened)
{
    char base[] = "/tmp/kiv_packet_stream_XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string folder = std::string(base) + "/box";
    // Named passwd so that the same path still leads to an existing file once the folder points to
    // /etc. Otherwise the refusal could simply mean that the file is missing.
    const std::string file = folder + "/passwd";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "innocent", 8), 8);
    close(fd);
    CPacketStream s;
    const std::wstring name(file.begin(), file.end());
    // The path opens while the folder is real, so the later refusal comes from the swap and not
    // from the name.
    EXPECT_EQ(s.OpenFile(name, "audio/mpeg"), 0);
    const std::string moved = std::string(base) + "/was";
    ASSERT_EQ(rename(folder.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink("/etc", folder.c_str()), 0);
    CPacketStream swapped;
    EXPECT_EQ(swapped.OpenFile(name, "audio/mpeg"), -1);
    EXPECT_EQ(swapped.duplicateFile(), -1);
    CPacketStream direct;
    EXPECT_EQ(direct.OpenFile(L"/etc/passwd", "audio/mpeg"), -1);
    // Removes the link itself, not the directory it points to; the real file is then deleted under
    // its moved folder.
    unlink(folder.c_str());
    unlink((moved + "/passwd").c_str());
    rmdir(moved.c_str());
    rmdir(base);
}
