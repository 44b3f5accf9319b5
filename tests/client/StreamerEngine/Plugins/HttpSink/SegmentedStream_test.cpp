#include "httpsink/SegmentedStream.h"

#include "HttpSinkTestSupport.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <thread>

using namespace kiv::httpsink;
using namespace kiv::httpsink::test;
using kiv::streamer::PLUGIN_OK;

namespace {

/// A segmented stream of the plug-in with segment files made on demand.
struct Segmented {
    CacheFolder folder;
    Stream stream;
    SeekRecorder engine;
    HttpSinkPlugin plugin;
    std::string base;

    explicit Segmented(uint64_t durationMs, bool live = false, std::map<std::string, std::string> extra = {})
        : stream(durationMs, 800000, live), base(folder.path + "/segment-7")
    {
        stream.requested.store().format = "mpegts";
        stream.options.m_values = {{"MpegTSMethod", "segmented"}};
        for (auto& e : extra)
            stream.options.m_values[e.first] = e.second;
        stream.input.setParameter("basePath", base.c_str());
        plugin.setIdleTimeoutMs(2000);
        plugin.segments().setPollMs(100);
    }
    bool init() { return stream.init(plugin, &engine) == PLUGIN_OK; }
    /// Writes segment n (of a low variant when bitrate is set) and hands it
    /// to the plug-in as the muxer does; size may make a sparse file.
    std::string produce(unsigned n, unsigned bitrate = 0, uint64_t size = 1000)
    {
        std::string path = base + "-" + std::to_string(n) + (bitrate ? "-low-" + std::to_string(bitrate) : "") + ".ts";
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        const auto bytes = pattern(std::min<uint64_t>(size, 1000), n);
        (void)!::write(fd, bytes.data(), bytes.size());
        if (size > 1000)
            (void)!::ftruncate(fd, static_cast<off_t>(size));
        ::close(fd);
        const std::u16string utf16 = kiv::platform::wideToUtf16(kiv::platform::utf8ToWide(path));
        auto* packet = new kiv::streamer::SimpleSamplePacket();
        auto* data = new unsigned char[utf16.size() * 2];
        std::memcpy(data, utf16.data(), utf16.size() * 2);
        packet->set(kiv::streamer::STREAM_CHANGED, data, static_cast<uint32_t>(utf16.size() * 2), 0, 0, false);
        plugin.write(packet);
        return path;
    }
    /// One request on a new connection: the head, and the body by its length.
    std::pair<std::string, std::string> fetch(const std::string& target, int timeoutMs = 5000)
    {
        Client client(plugin.getPort());
        client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string head = client.readHead(timeoutMs);
        const std::string length = headerValue(head, "Content-Length");
        std::string body = length == "<absent>" ? "" : client.readBody(std::stoul(length));
        return {head, body};
    }
};

std::string status(const std::string& head) { return head.substr(0, head.find("\r\n")); }

} // namespace

TEST(SegmentedStream, ListsTheVariantsMainFirst)
{
    Segmented s(95500, false,
                {{"needLowBitrateStream", "2"}, {"lowVideoBitrate1", "300000"}, {"lowVideoBitrate2", "150000"}});
    ASSERT_TRUE(s.init());
    const auto [head, body] = s.fetch("/x/live.m3u8");
    EXPECT_EQ(headerValue(head, "Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(body, "#EXTM3U\r\n"
                    "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=800000\r\n/x/live.m3u8?bitrate=high\r\n"
                    "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=300000\r\n/x/live.m3u8?bitrate=300000\r\n"
                    "#EXT-X-STREAM-INF:PROGRAM-ID=1,BANDWIDTH=150000\r\n/x/live.m3u8?bitrate=150000\r\n");
    // Variants the stream does not have get a 404 and no list.
    for (const char* query : {"bitrate=999", "bitrate=abc", "bitrate="})
        EXPECT_EQ(status(s.fetch(std::string("/x/live.m3u8?") + query).first), "HTTP/1.1 404 Not found") << query;
    const std::string low = s.fetch("/x/live.m3u8?bitrate=150000").second;
    EXPECT_NE(low.find("/x/live.ts?file=segment-7-1-low-150000.ts"), std::string::npos);
}

// A stream of known duration is listed whole at once, on the segment grid:
// short segments first, and a last one that lasts what is left, so that the
// lengths add up to the medium's.
TEST(SegmentedStream, PredictsTheListOfAKnownDuration)
{
    struct Case {
        uint64_t durationMs;
        const char* lastLines;
        size_t entries;
    };
    const Case cases[] = {
        {95500, "#EXTINF:5.500,\r\n/x/live.ts?file=segment-7-14.ts\r\n#EXT-X-ENDLIST\r\n", 14},
        {20000, "#EXTINF:10.000,\r\n/x/live.ts?file=segment-7-6.ts\r\n#EXT-X-ENDLIST\r\n", 6},
        {20050, "#EXTINF:0.050,\r\n/x/live.ts?file=segment-7-7.ts\r\n#EXT-X-ENDLIST\r\n", 7},
        {1500, "#EXTINF:0.500,\r\n/x/live.ts?file=segment-7-2.ts\r\n#EXT-X-ENDLIST\r\n", 2},
    };
    for (const Case& c : cases) {
        Segmented s(c.durationMs);
        ASSERT_TRUE(s.init());
        for (const char* query : {"bitrate=high", "bitrate=0"}) {
            const std::string list = s.fetch(std::string("/x/live.m3u8?") + query).second;
            EXPECT_EQ(list.rfind("#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:10\r\n"
                                 "#EXTINF:1.000,\r\n/x/live.ts?file=segment-7-1.ts\r\n",
                                 0),
                      0u)
                << list;
            EXPECT_EQ(list.substr(list.size() - std::string(c.lastLines).size()), c.lastLines) << list;
            size_t entries = 0;
            double total = 0;
            for (size_t at = list.find("#EXTINF:"); at != std::string::npos; at = list.find("#EXTINF:", at + 1)) {
                ++entries;
                total += std::stod(list.substr(at + 8));
            }
            EXPECT_EQ(entries, c.entries);
            EXPECT_NEAR(total * 1000, static_cast<double>(c.durationMs), 0.5) << list;
            EXPECT_EQ(list.find("MEDIA-SEQUENCE"), std::string::npos);
        }
    }
}

// A live list waits for three segments, then keeps the last twenty of more
// than twenty with their sequence number.
TEST(SegmentedStream, ListsALiveWindow)
{
    Segmented s(0, true);
    ASSERT_TRUE(s.init());
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (unsigned n = 1; n <= 3; ++n)
            s.produce(n);
    });
    const std::string first = s.fetch("/x/live.m3u8?bitrate=high").second;
    producer.join();
    EXPECT_NE(first.find("#EXT-X-MEDIA-SEQUENCE:0\r\n#EXTINF:1.000,\r\n/x/live.ts?file=segment-7-1.ts"), std::string::npos)
        << first;
    for (unsigned n = 4; n <= 25; ++n)
        s.produce(n);
    const std::string list = s.fetch("/x/live.m3u8?bitrate=high").second;
    EXPECT_NE(list.find("#EXT-X-MEDIA-SEQUENCE:5\r\n#EXTINF:10.000,\r\n/x/live.ts?file=segment-7-6.ts"), std::string::npos)
        << list;
    EXPECT_EQ(list.find("segment-7-5.ts"), std::string::npos);
    EXPECT_NE(list.find("segment-7-25.ts"), std::string::npos);
    EXPECT_EQ(list.find("ENDLIST"), std::string::npos);
}

TEST(SegmentedStream, ServesSegmentsByNameOnly)
{
    Segmented s(95500);
    ASSERT_TRUE(s.init());
    s.produce(1);
    s.produce(2);
    const auto [head, body] = s.fetch("/x/live.ts?file=segment-7-2.ts");
    EXPECT_EQ(headerValue(head, "Content-Type"), "video/mp2t");
    const auto bytes = pattern(1000, 2);
    EXPECT_EQ(body, std::string(bytes.begin(), bytes.end()));
    // Names no list holds: an empty answer, nothing opened.
    std::ofstream(s.folder.path + "/secret.ts") << "secret";
    for (const char* name : {"../secret.ts", "segment-7-2.ts/../../secret.ts", "nothing.ts"})
        EXPECT_EQ(headerValue(s.fetch(std::string("/x/live.ts?file=") + name).first, "Content-Length"), "0") << name;
    // No name at all: no answer.
    EXPECT_TRUE(s.fetch("/x/live.ts", 500).first.empty());
}

// A far request (a seek) waits its turn, drops the held segments and moves
// the engine to that segment's own start; a near one waits for its segment
// without seeking.
TEST(SegmentedStream, SeeksForFarSegmentsAndWaitsForNearOnes)
{
    Segmented s(200000);
    ASSERT_TRUE(s.init());
    ASSERT_FALSE(s.fetch("/x/live.m3u8?bitrate=high").second.empty());
    std::vector<std::string> paths;
    for (unsigned n = 1; n <= 4; ++n)
        paths.push_back(s.produce(n));
    EXPECT_FALSE(s.fetch("/x/live.ts?file=segment-7-3.ts").second.empty());

    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        s.produce(5);
    });
    const auto near = s.fetch("/x/live.ts?file=segment-7-5.ts");
    producer.join();
    EXPECT_EQ(headerValue(near.first, "Content-Length"), "1000");
    EXPECT_TRUE(s.engine.timeSeeks.empty());

    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        endStream(s.plugin);
    });
    const auto far = s.fetch("/x/live.ts?file=segment-7-12.ts");
    ender.join();
    EXPECT_EQ(s.engine.timeSeeks, std::vector<uint64_t>{kiv::streamer::SegmentGrid::startMs(12)});
    EXPECT_EQ(kiv::streamer::SegmentGrid::startMs(12), 70000u);
    EXPECT_EQ(headerValue(far.first, "Content-Length"), "0"); // ended before it was written
    for (const std::string& path : paths)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
}

// Held main segments stay within the cap: the oldest, with its low twin,
// goes from the disk and, live, from the lists.
TEST(SegmentedStream, BoundsTheHeldSegments)
{
    Segmented s(0, true, {{"needLowBitrateStream", "1"}, {"lowVideoBitrate1", "300000"}});
    ASSERT_TRUE(s.init());
    std::vector<std::string> main, low;
    for (unsigned n = 1; n <= 5; ++n) {
        low.push_back(s.produce(n, 300000));
        main.push_back(s.produce(n, 0, 60u << 20));
        EXPECT_LE(s.plugin.segments().cachedBytes(), SegmentedStream::kCacheLimit);
    }
    EXPECT_FALSE(std::filesystem::exists(main[1]));
    EXPECT_FALSE(std::filesystem::exists(low[1]));
    EXPECT_TRUE(std::filesystem::exists(main[2]));
    EXPECT_TRUE(std::filesystem::exists(low[2]));
    const std::string list = s.fetch("/x/live.m3u8?bitrate=high").second;
    EXPECT_EQ(list.find("segment-7-2.ts"), std::string::npos);
    EXPECT_NE(list.find("#EXT-X-MEDIA-SEQUENCE:2\r\n#EXTINF:2.000,\r\n/x/live.ts?file=segment-7-3.ts"), std::string::npos)
        << list;
}

TEST(SegmentedStream, ReadsSegmentNames)
{
    EXPECT_EQ(SegmentedStream::getFileIndex("segment-7-12.ts"), 12);
    EXPECT_EQ(SegmentedStream::getFileIndex("segment-7-12-low-400000.ts"), 12);
    EXPECT_EQ(SegmentedStream::getFileBitrate("segment-7-12-low-400000.ts"), 400000);
    EXPECT_EQ(SegmentedStream::getFileBitrate("segment-7-12.ts"), -1);
    EXPECT_EQ(SegmentedStream::getFileIndex("nothing"), 0);
}
