// The plug-in end to end: its feed captured on a loopback UDP socket.

#include "kiv/rtspsink/RtspSinkPlugin.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "RtspFeedReader.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace kiv::streamer;
using namespace kiv::rtspsink;
using namespace kiv::rtspsink::test;

namespace {

using Datagram = std::vector<uint8_t>;

class Options : public MapGeneric {
public:
    std::map<std::string, std::string> values;
    // Null stands for an option that is not set. The pointer leads into the map, so it holds until
    // that entry is changed or removed.
    const char* getValue(const char* key) override
    {
        auto found = values.find(key);
        return found == values.end() ? nullptr : found->second.c_str();
    }
};

/// The descriptions the engine hands over for one RTSP stream.
struct Stream {
    MediumDescriptionInternal medium;
    InputStreamDescriptionInternal input;
    OutputStreamDescriptionInternal output;
    Options options;

    Stream(const char* audio, const char* video, int port, const char* extension = "3gp")
    {
        medium.setExtension(extension);
        // Milliseconds: the announcement carries the same 9000 as its Duration.
        medium.setDuration(9000);
        input.getAudioDescription()->setCodec(audio);
        input.getAudioDescription()->setSampleRate(22050);
        input.getAudioDescription()->setChannels(1);
        input.getAudioDescription()->setBitrate(24000);
        input.getVideoDescription()->setCodec(video);
        input.getVideoDescription()->setWidth(176);
        input.getVideoDescription()->setHeight(144);
        input.getVideoDescription()->setBitrate(128000);
        // The output side gets the codecs alone. Sample rate and picture size are set on the
        // input, and the tests still expect 22050 and 176-144 in the announcement.
        output.getAudioDescription()->setCodec(audio);
        output.getVideoDescription()->setCodec(video);
        // The receiver's port reaches the plug-in through this value; 0 or a number above 65535
        // makes init refuse.
        output.setExtraStreamValue(port);
    }

    int init(RtspSinkPlugin& plugin, int id = 17)
    {
        // The clone is destroyed when this function returns, so the plug-in has to take what it
        // needs from it during init.
        std::unique_ptr<RequestedStreamDescriptionInternal> requested(output.clone());
        return plugin.init(id, nullptr, &medium, &input, requested.get(), &options);
    }
};

// Times and durations are in microseconds. The fill byte lets a test tell which sample a datagram
// came from.
SamplePacket* sample(PACKETTYPE type, uint64_t time, uint64_t duration, bool key, std::size_t size, uint8_t fill = 0x5A)
{
    auto* packet = new SimpleSamplePacket();
    auto* data = new unsigned char[size ? size : 1];
    std::memset(data, fill, size);
    packet->set(type, data, static_cast<uint32_t>(size), time, duration, key);
    return packet;
}

// Compares the whole datagram, so extra bytes after the six would fail as well.
bool isEos(const Datagram& d) { return d == Datagram{8, 0, 0, 0, 0, 0}; }

struct Data {
    uint32_t lengthField, sequence, time, time2, rtp;
    uint16_t stream;
    int sync, marker;
    std::size_t payload;
};

// Reads the header by fixed offsets, so d must hold at least 40 bytes; with fewer, the payload
// size would wrap around. Sync and marker are read low byte first, the other fields big-endian.
Data readData(const Datagram& d)
{
    EXPECT_EQ(d.at(0), 2);
    return {be32(&d[2]), be32(&d[6]), be32(&d[10]), be32(&d[14]), be32(&d[18]), be16(&d[30]), d[32] | (d[33] << 8),
            d[34] | (d[35] << 8), d.size() - 40};
}

Properties listOf(const Datagram& d)
{
    EXPECT_EQ(d.at(0), 1);
    // The list begins after the 26-byte header of a property datagram.
    return readProperties(d.data() + 26, d.size() - 26);
}

} // namespace

TEST(RtspSinkPlugin, AnnouncesTheStreamInOrder)
{
    TempRoot root;
    FeedCapture capture;
    Stream stream("aac", "mpeg4", capture.port());
    RtspSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
    EXPECT_EQ(plugin.getPort(), 0);
    EXPECT_EQ(plugin.handler().communication().serverAddress(), "127.0.0.1");
    ASSERT_TRUE(plugin.start());
    const auto feed = capture.drain();
    // Setup, the general list three times, then one list each for audio and video. The assertion
    // stops the test here, because the lines below index into the feed.
    ASSERT_EQ(feed.size(), 6u);

    EXPECT_EQ(feed[0].size(), 44u);
    EXPECT_EQ(feed[0][0], 0);
    EXPECT_EQ(be16(&feed[0][36]), 6);
    EXPECT_EQ(std::string(feed[0].begin() + 38, feed[0].end()), "17.3gp");

    // The general list is repeated byte for byte, so reading one of the three is enough.
    EXPECT_EQ(feed[1], feed[2]);
    EXPECT_EQ(feed[2], feed[3]);
    const Properties general = listOf(feed[1]);
    EXPECT_EQ(general.integer("StreamNumber"), -1);
    EXPECT_EQ(general.integer("StreamCount"), 2);
    EXPECT_EQ(general.integer("Duration"), 9000);

    const Properties audio = listOf(feed[4]);
    EXPECT_EQ(audio.integer("StreamNumber"), 0);
    EXPECT_EQ(audio.text("Codec"), "MP4A-LATM/22050/1");
    const Properties video = listOf(feed[5]);
    EXPECT_EQ(video.integer("StreamNumber"), 1);
    EXPECT_EQ(video.text("Codec"), "MP4V-ES/90000");
    EXPECT_EQ(video.text("FrameSize"), "96 176-144");

    // The option switches AAC to mpeg4-generic.
    stream.options.values["audioUseLATM"] = "0";
    RtspSinkPlugin generic;
    ASSERT_EQ(stream.init(generic), PLUGIN_OK);
    generic.start();
    const auto second = capture.drain();
    ASSERT_EQ(second.size(), 6u);
    EXPECT_EQ(listOf(second[4]).text("Codec"), "mpeg4-generic/22050/1");
}

// The RTSP server's receivers bind the bus's listen address; the feed goes
// where they are, whatever the route to 0.0.0.0 would choose.
TEST(RtspSinkPlugin, SendsWhereTheReceiversListen)
{
    // A row gives the configured listen address, the address the test receiver binds, and the
    // destination expected. A wildcard, unreadable or absent setting falls back to loopback.
    const struct {
        const wchar_t* setting;
        uint32_t receiver;
        const char* destination;
    } cases[] = {
        {L"127.0.0.2", 0x7F000002, "127.0.0.2"},
        {L"0.0.0.0", INADDR_LOOPBACK, "127.0.0.1"},
        {L"no address", INADDR_LOOPBACK, "127.0.0.1"},
        {nullptr, INADDR_LOOPBACK, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        TempRoot root;
        // The null row leaves the setting unwritten, to cover the case of no configuration.
        if (c.setting) {
            ASSERT_TRUE(writeRegistryString(L"Software\\Dorvane\\Kiv\\Config", L"vek.listenAddress", c.setting));
        }
        // The socket is bound to one address, so six datagrams arriving proves that they were
        // really sent there, beyond what serverAddress reports.
        FeedCapture capture(c.receiver);
        Stream stream("aac", "mpeg4", capture.port());
        RtspSinkPlugin plugin;
        ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
        EXPECT_EQ(plugin.handler().communication().serverAddress(), c.destination);
        ASSERT_TRUE(plugin.start());
        EXPECT_EQ(capture.drain().size(), 6u);
    }
}

TEST(RtspSinkPlugin, HoldsVideoBackAndMarksFrameEnds)
{
    TempRoot root;
    FeedCapture capture;
    Stream stream("aac", "mpeg4", capture.port());
    RtspSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
    ASSERT_TRUE(plugin.start());
    // Takes the announcement off the socket, so the counts below are of samples alone.
    capture.drain();

    plugin.write(sample(AUDIO, 1000, 0, false, 10));          // no marker without a duration
    plugin.write(sample(AUDIO, 2000000, 46000, false, 10));   // 22,050 Hz at 2 s: 44,100
    plugin.write(sample(VIDEO, 0, 40000, true, 100));         // held
    // The two audio datagrams are out, while the video sample waits: whether it ends its picture
    // is known only when the next video sample or the end arrives.
    EXPECT_EQ(capture.drain(100).size(), 2u);
    plugin.write(sample(VIDEO, 0, 40000, false, 100));        // same picture: the first goes unmarked
    plugin.write(sample(VIDEO, 1000000, 40000, false, 100));  // new picture: the second goes marked
    plugin.write(sample(STREAM_CHANGED, 0, 0, false, 4));     // nothing
    plugin.write(sample(END, kEndPacketTime, 0, false, 0));   // the held one marked, then two ends
    const auto feed = capture.drain();
    ASSERT_EQ(feed.size(), 5u);

    struct Expect {
        uint16_t stream;
        uint32_t sequence, time, rtp;
        int sync, marker;
    };
    // The first two samples share time 0, so the marker falls on the second. The third, at
    // 1,000,000 microseconds, is 90,000 ticks of the 90 kHz clock and is marked because the end
    // follows. Sequence numbers start at 0 although two audio samples went before: each stream
    // counts its own.
    const Expect expected[] = {
        {1, 0, 0, 0, 1, 0},
        {1, 1, 0, 0, 0, 1},
        {1, 2, 1000000, 90000, 0, 1},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Data d = readData(feed[i]);
        EXPECT_EQ(d.stream, expected[i].stream);
        EXPECT_EQ(d.sequence, expected[i].sequence);
        EXPECT_EQ(d.time, expected[i].time);
        EXPECT_EQ(d.time2, expected[i].time);
        EXPECT_EQ(d.rtp, expected[i].rtp);
        EXPECT_EQ(d.sync, expected[i].sync);
        EXPECT_EQ(d.marker, expected[i].marker);
        EXPECT_EQ(d.payload, 100u);
        // The 40-byte header and the 100 bytes of payload.
        EXPECT_EQ(d.lengthField, 140u);
    }
    EXPECT_TRUE(isEos(feed[3]));
    EXPECT_TRUE(isEos(feed[4]));
    // The engine's stop and close after the end send nothing more.
    EXPECT_TRUE(plugin.stop());
    EXPECT_TRUE(plugin.close());
    // A sample written after close is dropped without an error.
    plugin.write(sample(AUDIO, 0, 1, false, 10));
    EXPECT_TRUE(capture.drain(100).empty());
}

TEST(RtspSinkPlugin, AudioSamplesGoAtOnce)
{
    TempRoot root;
    FeedCapture capture;
    Stream stream("aac", "mpeg4", capture.port());
    RtspSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
    // Before start there is no feed: the sample is dropped.
    plugin.write(sample(AUDIO, 0, 1, false, 10));
    ASSERT_TRUE(plugin.start());
    capture.drain();
    plugin.write(sample(AUDIO, 1000, 0, false, 10));
    plugin.write(sample(AUDIO, 2000000, 46000, false, 10));
    const auto feed = capture.drain();
    ASSERT_EQ(feed.size(), 2u);
    const Data first = readData(feed[0]);
    const Data second = readData(feed[1]);
    EXPECT_EQ(first.stream, 0);
    // The sample dropped before start used up no sequence number.
    EXPECT_EQ(first.sequence, 0u);
    // Audio goes out as sync although the sample was not flagged as a key.
    EXPECT_EQ(first.sync, 1);
    EXPECT_EQ(first.marker, 0);
    EXPECT_EQ(second.sequence, 1u);
    // The audio timestamp runs at the sample rate: 2 s at 22,050 Hz is 44,100.
    EXPECT_EQ(second.rtp, 44100u);
    // For audio the marker depends on the duration: 46000 sets it, 0 on the first sample does not.
    EXPECT_EQ(second.marker, 1);
}

TEST(RtspSinkPlugin, VideoOnlyStreamSplitsLargeSamplesAndDropsOversizedOnes)
{
    TempRoot root;
    FeedCapture capture;
    // The codec "none" takes audio out of the layout, so the stream count is 1 and video gets
    // number 0.
    Stream stream("none", "h263", capture.port());
    RtspSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
    ASSERT_TRUE(plugin.start());
    const auto announcement = capture.drain();
    ASSERT_EQ(announcement.size(), 5u); // setup, three general lists, the video list
    EXPECT_EQ(listOf(announcement[1]).integer("StreamCount"), 1);
    EXPECT_EQ(listOf(announcement[4]).integer("StreamNumber"), 0);

    plugin.write(sample(VIDEO, 0, 0, true, 61401, 1));
    plugin.write(sample(VIDEO, 40000, 0, false, kMaxSample + 1, 2)); // dropped whole
    // The largest sample accepted fills two datagrams exactly, 2 x 61400 = 122800 bytes; one byte
    // more and it is dropped, as above.
    plugin.write(sample(VIDEO, 80000, 0, false, kMaxSample, 3));
    plugin.write(sample(END, kEndPacketTime, 0, false, 0));
    const auto feed = capture.drain();
    ASSERT_EQ(feed.size(), 6u);
    const Data a = readData(feed[0]);
    const Data b = readData(feed[1]);
    EXPECT_EQ(feed[0].size(), 61440u);
    EXPECT_EQ(a.lengthField, 61440u);
    EXPECT_EQ(feed[1].size(), 41u);
    // The field counts from the start of the sample: 61400 already sent plus this datagram's 41.
    EXPECT_EQ(b.lengthField, 61441u);
    EXPECT_EQ(a.sequence, 0u);
    // Both parts of a split sample carry the same sequence number and marker.
    EXPECT_EQ(b.sequence, 0u);
    EXPECT_EQ(a.stream, 0);
    EXPECT_EQ(a.marker, b.marker);
    const Data c = readData(feed[2]);
    const Data d = readData(feed[3]);
    // The sequence goes from 0 to 1, so the oversized sample between them used no number.
    EXPECT_EQ(c.sequence, 1u);
    EXPECT_EQ(d.sequence, 1u);
    EXPECT_EQ(feed[2][40], 3);
    EXPECT_EQ(feed[3].size(), 61440u);
    EXPECT_EQ(d.lengthField, static_cast<uint32_t>(kMaxSample + 40));
    EXPECT_TRUE(isEos(feed[4]));
    EXPECT_TRUE(isEos(feed[5]));
}

TEST(RtspSinkPlugin, StopAbortAndResetEndTheFeed)
{
    TempRoot root;
    FeedCapture capture;
    Stream stream("none", "mpeg4", capture.port());
    {
        // stop: two ends; the held sample goes unsent after a reset.
        RtspSinkPlugin plugin;
        ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
        plugin.start();
        capture.drain();
        plugin.write(sample(VIDEO, 0, 0, true, 10));
        // The sample is still held when the position is reset, and the reset discards it;
        // otherwise the feed below would have more than the two ends.
        plugin.resetPosition(0);
        EXPECT_TRUE(plugin.stop());
        EXPECT_TRUE(plugin.close());
        const auto feed = capture.drain();
        ASSERT_EQ(feed.size(), 2u);
        EXPECT_TRUE(isEos(feed[0]) && isEos(feed[1]));
    }
    {
        // abort: one end, nothing after.
        RtspSinkPlugin plugin;
        ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
        plugin.start();
        capture.drain();
        // abort sends a single end where stop sends two, and the close after it adds none.
        EXPECT_TRUE(plugin.abort());
        EXPECT_TRUE(plugin.close());
        const auto feed = capture.drain();
        ASSERT_EQ(feed.size(), 1u);
        EXPECT_TRUE(isEos(feed[0]));
    }
}

TEST(RtspSinkPlugin, InitRefusesWhatTheServerCannotTake)
{
    TempRoot root;
    struct Row {
        const char* what;
        int port;
        std::string extension;
        int id;
    };
    // Each row breaks one condition and keeps the others valid. The name is the id, a dot and the
    // extension: 2 + 1 + 77 = 80 bytes, one too many, while the 76 characters used below make
    // exactly 79.
    const Row rows[] = {
        {"no receiver port", 0, "3gp", 17},
        {"port out of range", 70000, "3gp", 17},
        {"stream name over 79 bytes", 30001, std::string(77, 'x'), 17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Stream stream("aac", "mpeg4", row.port, row.extension.c_str());
        RtspSinkPlugin plugin;
        EXPECT_EQ(stream.init(plugin, row.id), PLUGIN_NOT_AVAILABLE);
    }
    // 79 bytes still fit.
    FeedCapture capture;
    Stream stream("aac", "mpeg4", capture.port(), std::string(76, 'x').c_str());
    RtspSinkPlugin plugin;
    EXPECT_EQ(stream.init(plugin, 17), PLUGIN_OK);
}
