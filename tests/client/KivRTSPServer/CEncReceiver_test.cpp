// The feed receiver's handling of datagrams, driven without a socket.
#include "FeedDatagrams.h"

#include "kiv/rtsp/CEncReceiver.h"

#include <gtest/gtest.h>

using namespace feedtest;

namespace {

// HandlePacket runs in the calling thread, so each result can be checked on the next line without
// waiting.
void feed(CEncReceiver& r, const Bytes& b) { r.HandlePacket(b.data(), b.size()); }

// The duration goes in as 5000 and is read back as 5.0 by GetDuration. The file length is sent as
// text; its value, 6000000000, is more than 32 bits can hold.
Properties general(int streams)
{
    Properties p;
    p.number("SureStream", 1).number("StreamNumber", -1).number("StreamCount", streams).number("Duration", 5000);
    p.text("StreamID", "1234").text("FileLength", "6000000000");
    return p;
}

/// A receiver that has seen the setup and the three general packets.
void announce(CEncReceiver& r, const std::string& name, int streams)
{
    // The setup empties the records and the three general packets fill records 0 to 2, so a test's
    // own first property packet lands in record 3.
    feed(r, setup(name));
    for (int i = 0; i < 3; ++i)
        feed(r, general(streams).bytes);
}

// Byte i is seed + 7 * i modulo 256, so neighbouring bytes differ and a shifted or misplaced part
// shows up in a comparison.
Bytes payload(std::size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// Removes the next packet from the stream, so successive calls walk through the queue; the length
// and delay it reports are dropped.
MediaPacketPtr take(CPacketStream& s)
{
    MediaPacketPtr p;
    uint32_t length = 0;
    int delay = 0;
    s.GetPriorityPacket(&p, &length, true, &delay, 0);
    return p;
}

} // namespace

TEST(CEncReceiver, ReadsAnnouncementPropertiesAndDataOfAVideoOnlyFeed)
{
    CEncReceiver r;
    announce(r, "1234.3gp", 1);
    Properties video;
    video.number("StreamNumber", 0).number("AvgBitRate", 300000).number("MaxBitRate", 400000);
    video.text("MimeType", "video/H263-2000").text("Rtpmap", "96 H263-1998/90000").text("Seekable", "0");
    feed(r, video.bytes);

    EXPECT_EQ(r.GetStreamName(), "1234.3gp");
    EXPECT_EQ(r.GetStreamCount(), 1);
    EXPECT_EQ(r.GetStreamID(), "1234");
    EXPECT_EQ(r.record(2).sureStreamAware, 1) << "SureStream fills SureStreamAware";
    EXPECT_EQ(r.record(2).streamNumber, -1);
    EXPECT_EQ(r.GetAvgBitrate(0), 300000) << "video alone is record 3";
    EXPECT_EQ(r.GetAvgBitrate(1), 0);
    // The id is the number at the start of the Rtpmap text, 96 here; stream 1 has sent none and
    // answers 101.
    EXPECT_EQ(r.GetRtpmapId(0), 96);
    EXPECT_EQ(r.GetRtpmapId(1), 101);
    EXPECT_DOUBLE_EQ(r.GetDuration(), 5.0);
    EXPECT_EQ(r.GetFileLength(), 6000000000ULL);
    EXPECT_TRUE(r.IsLive());

    DataHeader h;
    h.timeA = 1000;
    h.timeB = 90000;
    h.stream = 0;
    h.flag = 1;
    h.marker = 1;
    feed(r, data(h, payload(500)));
    feed(r, data(h, {}));
    std::shared_ptr<CPacketStream> s = r.packetStream();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->queueSize(0), 2u);
    MediaPacketPtr p = take(*s);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->payloadLength(), 500u);
    // The stored data is 12 bytes longer than the payload, all zero: 500 becomes 512. The empty
    // packet below therefore has a length of 12, not 0.
    EXPECT_EQ(p->data, [] { Bytes b = payload(500); b.resize(512, 0); return b; }());
    EXPECT_EQ(p->timeA, 1000u);
    EXPECT_EQ(p->timeB, 90000u);
    EXPECT_EQ(p->marker, 1);
    EXPECT_EQ(p->flags, 1);
    MediaPacketPtr empty = take(*s);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length, 12u) << "a 40-byte datagram is an empty payload";

    feed(r, endOfStream());
    EXPECT_TRUE(s->endOfStream());
    // The end of stream is not final: the same stream object goes on when data follows.
    feed(r, data(h, payload(10)));
    EXPECT_FALSE(s->endOfStream()) << "a data packet clears the end of stream";
}

TEST(CEncReceiver, BadDatagramsAreDroppedAndTheStreamGoesOn)
{
    CEncReceiver r;
    announce(r, "77.3gp", 1);
    std::shared_ptr<CPacketStream> s = r.packetStream();
    const int records = r.recordCount();
    const DataHeader h;
    Bytes pastEnd = data(h, payload(100));
    // The length field at byte 2 claims 500 bytes while only 100 follow the header.
    put32(pastEnd, 2, 500);
    const Bytes cases[] = {
        {},                                  // empty
        {2},                                 // 1 byte
        Bytes(20, 0),                        // setup shorter than its header
        [] { Bytes b(39, 0); b[0] = 2; return b; }(),  // data shorter than its header
        [] { Bytes b(25, 0); b[0] = 1; return b; }(),  // property header cut
        pastEnd,                             // data length past the end
        [] { Bytes b{4, 1, 2}; return b; }(), [] { Bytes b{7}; return b; }(), [] { Bytes b{9, 9}; return b; }(),
        [] { Bytes b{255}; return b; }(),
    };
    for (const Bytes& b : cases)
        feed(r, b);
    EXPECT_EQ(r.packetStream(), s);
    EXPECT_EQ(r.recordCount(), records);
    EXPECT_EQ(r.GetStreamName(), "77.3gp");
    EXPECT_EQ(s->queueSize(0), 0u);
    // A good packet after all the bad ones shows that none of them left the receiver in a state
    // that blocks the feed.
    feed(r, data(h, payload(40)));
    EXPECT_EQ(s->queueSize(0), 1u);
}

TEST(CEncReceiver, SetupNameLengthsOutsideOneToSeventyNineNameNothing)
{
    // Each length gets a fresh receiver, so an empty name cannot be hidden by an earlier setup.
    // With length 5 the three bytes of "abc" are too few, and the name is refused, not shortened.
    for (int length : {-1, 0, 80, 5 /* longer than the bytes sent */}) {
        CEncReceiver r;
        feed(r, setup("abc", length));
        EXPECT_EQ(r.GetStreamName(), "") << length;
        EXPECT_FALSE(r.packetStream()) << length;
    }
    CEncReceiver r;
    feed(r, setup(std::string(79, 'n')));
    EXPECT_EQ(r.GetStreamName().size(), 79u);
}

TEST(CEncReceiver, MalformedPropertyItemsEndTheParseKeepingEarlierItems)
{
    // Each list starts with a good AvgBitRate of 7 followed by one broken item; the 7 must be kept
    // and nothing of the broken item stored.
    struct Case {
        const char* what;
        Properties list;
    } cases[] = {
        {"negative name length", Properties().number("AvgBitRate", 7).raw(-1, "", 0, 0)},
        {"name past the end", Properties().number("AvgBitRate", 7).raw(400, "MaxBitRate", 0, 9)},
        {"value past the end", Properties().number("AvgBitRate", 7).raw(5, "Title", 2, 1000)},
        {"cut after the name", [] {
             Properties p;
             p.number("AvgBitRate", 7).raw(5, "Flags", 0, 3);
             // Takes the last 3 bytes off the datagram, so the final item has its name but not all
             // that should follow it.
             p.bytes.resize(p.bytes.size() - 3);
             return p;
         }()},
    };
    for (Case& c : cases) {
        CEncReceiver r;
        announce(r, "5.3gp", 1);
        feed(r, c.list.bytes);
        EXPECT_EQ(r.record(3).avgBitRate, 7) << c.what;
        EXPECT_EQ(r.record(3).maxBitRate, 0) << c.what;
        EXPECT_EQ(r.record(3).flags, 0) << c.what;
        EXPECT_STREQ(r.record(3).title.text(), "") << c.what;
    }
}

TEST(CEncReceiver, LongValuesAreCutToTheirFieldAndExtraPropertyPacketsIgnored)
{
    CEncReceiver r;
    announce(r, "9.3gp", 2);
    Properties audio;
    audio.text("Title", std::string(300, 't')).text("OpaqueData", std::string(5000, 'o')).number("StreamNumber", 0);
    feed(r, audio.bytes);
    // The title keeps 40 of its 300 characters and the opaque data 1024 of its 5000 bytes.
    EXPECT_EQ(std::string(r.record(3).title.text()), std::string(40, 't'));
    EXPECT_EQ(r.record(3).opaqueData.length, 1024u);
    // This item comes after both long values, so the parser must step over their full sent length,
    // not the shortened one, to find it.
    EXPECT_EQ(r.record(3).streamNumber, 0);
    for (int i = 0; i < 4; ++i)
        feed(r, Properties().number("AvgBitRate", 100 + i).bytes);
    // Three general packets, the audio packet and the first two of these four make six records.
    // Record 5 thus holds 101, and the packets with 102 and 103 are dropped.
    EXPECT_EQ(r.recordCount(), 6);
    EXPECT_EQ(r.record(5).avgBitRate, 101) << "records past the sixth are not overwritten";
}

TEST(CEncReceiver, SplitSamplesAreJoinedAndALostPartQueuesNothing)
{
    CEncReceiver r;
    announce(r, "3.3gp", 1);
    std::shared_ptr<CPacketStream> s = r.packetStream();
    DataHeader h;
    h.sequence = 1;
    h.timeB = 3000;
    const Bytes big = payload(100000, 3);
    std::vector<Bytes> parts = sample(h, big);
    ASSERT_EQ(parts.size(), 2u);
    feed(r, parts[0]);
    feed(r, parts[1]);
    ASSERT_EQ(s->queueSize(0), 1u);
    MediaPacketPtr joined = take(*s);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->payloadLength(), 100000u);
    // Only the first 100000 bytes are compared, because the stored data has extra bytes after the
    // payload.
    EXPECT_TRUE(std::equal(big.begin(), big.end(), joined->data.begin()));

    // First part whose second is lost: the next sample comes alone.
    h.sequence = 2;
    // Only the first part of sample 2 is fed. The complete sample 3 must be queued by itself,
    // without the waiting part in front of it.
    feed(r, sample(h, big)[0]);
    h.sequence = 3;
    feed(r, data(h, payload(50)));
    // Second part whose first is lost.
    h.sequence = 4;
    feed(r, sample(h, big)[1]);
    // One entry of 50 bytes is left: neither half of samples 2 and 4 was queued.
    ASSERT_EQ(s->queueSize(0), 1u);
    EXPECT_EQ(take(*s)->payloadLength(), 50u);
}

TEST(CEncReceiver, SetupWithTheSameNameKeepsTheStreamAnotherNameStartsAfreshOne)
{
    CEncReceiver r;
    announce(r, "1.3gp", 1);
    std::shared_ptr<CPacketStream> first = r.packetStream();
    feed(r, data(DataHeader{}, payload(10)));
    feed(r, setup("1.3gp"));
    // The same name keeps the stream and its queued packet, but the records start again from 0 and
    // have to be announced anew.
    EXPECT_EQ(r.packetStream(), first);
    EXPECT_EQ(first->queueSize(0), 1u);
    EXPECT_EQ(r.recordCount(), 0);
    feed(r, setup("2.3gp"));
    std::shared_ptr<CPacketStream> second = r.packetStream();
    // The test's shared pointer keeps the first stream alive after the receiver has replaced it.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->queueSize(0), 0u);
    EXPECT_EQ(first->owner(), &r) << "the orphan plays out what it holds";
    {
        // The receiver is destroyed at the end of this scope while its stream lives on in first.
        // The stream must then have no owner to ask, and it answers a stream count of 0.
        CEncReceiver gone;
        feed(gone, setup("4.3gp"));
        first = gone.packetStream();
    }
    EXPECT_EQ(first->owner(), nullptr) << "a receiver that goes leaves no owner behind";
    EXPECT_EQ(first->GetStreamCount(), 0);
}

TEST(CEncReceiver, BroadcastNamesDropTheirPrefix)
{
    CEncReceiver r;
    // The name is stored without "broadcast/", so a feed announced with the prefix is known as
    // plain "55.rm".
    feed(r, setup("broadcast/55.rm"));
    EXPECT_EQ(r.GetStreamName(), "55.rm");
}
