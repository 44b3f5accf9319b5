#include "httpsink/HttpSinkPlugin.h"

#include "CiSkip.h"
#include "HttpSinkTestSupport.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/streamer/OutputPluginInterface.h"
#include "kiv/streamer/OutputPluginLibrary.h"
#include "kiv/streamer/PluginRegistry.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace kiv::httpsink;
using namespace kiv::httpsink::test;
using kiv::streamer::PLUGIN_NOT_AVAILABLE;
using kiv::streamer::PLUGIN_OK;

namespace {

std::string get(const std::string& extra = "", const char* method = "GET")
{
    return std::string(method) + " /x HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

/// A finished file served directly.
struct DirectStream {
    CacheFolder folder;
    std::vector<uint8_t> bytes = pattern(3000000, 3);
    Stream stream;
    HttpSinkPlugin plugin;
    DirectStream()
    {
        const std::string path = folder.path + "/movie.ts";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        stream.medium.setMetadata("streamDirectInput", path.c_str());
        stream.medium.setMetadata("forceContentLength", std::to_string(bytes.size()).c_str());
        plugin.setIdleTimeoutMs(1500);
    }
    std::string slice(size_t from, size_t n) const
    {
        return std::string(reinterpret_cast<const char*>(bytes.data()) + from, n);
    }
};

/// An MPEG-TS clip of real video and audio, made by the ffmpeg program.
std::vector<uint8_t> makeClip(const std::string& folder)
{
    const std::string path = folder + "/clip.ts";
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc=duration=8:size=320x240:rate=25 "
                                "-f lavfi -i sine=duration=8 -c:v mpeg2video -b:v 1500k -c:a mp2 -f mpegts '" +
                                path + "' 2>&1";
    if (std::system(command.c_str()) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// What a player must get of a stream that ends short of its announced
/// length: the data, then null packets that start where the data ends.
std::string filledTo(const std::vector<uint8_t>& data, size_t length)
{
    std::string whole(data.begin(), data.end());
    for (size_t at = whole.size(); at < length; ++at) {
        const size_t phase = (at - data.size()) % 188;
        whole += phase == 0 ? '\x47' : phase == 1 ? '\x1F' : phase == 2 ? '\xFF' : phase == 3 ? '\x10' : '\xFF';
    }
    return whole.substr(0, length);
}

/// The engine's muxer at work: the bytes in pieces, a little at a time, then END.
std::thread paced(HttpSinkPlugin& plugin, const std::vector<uint8_t>& bytes, bool end = true)
{
    return std::thread([&plugin, &bytes, end] {
        for (size_t at = 0; at < bytes.size(); at += 32768) {
            feed(plugin, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + 32768)));
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        if (end)
            endStream(plugin);
    });
}

struct Answer {
    std::string head;
    std::string body;
};

Answer fetch(int port, const std::string& extra, size_t most = 64 << 20)
{
    Client client(port);
    Answer answer;
    if (!client.send(get(extra)))
        return answer;
    answer.head = client.readHead(20000);
    const std::string length = headerValue(answer.head, "Content-Length");
    if (length != "<absent>")
        answer.body = client.readBody(std::min<size_t>(most, std::stoull(length)), 20000);
    return answer;
}

std::string statusOf(const std::string& head) { return head.substr(0, head.find("\r\n")); }

} // namespace

TEST(HttpSinkPlugin, AnnouncesItsLength)
{
    struct Case {
        uint64_t durationMs;
        int bitrate;
        bool live;
        const char* forced;
        uint64_t expected;
    };
    const Case cases[] = {
        {3600000, 1000000, false, nullptr, 517499999},
        {999, 1000000, false, nullptr, 1073741824},
        {3600000, 1000000, true, nullptr, 1073741824},
        {3600000, 1000000, true, "5000000", 5000000},
        {3600000, 1000000, false, "-7", 517499999},
    };
    CacheFolder folder;
    for (const Case& c : cases) {
        Stream stream(c.durationMs, c.bitrate, c.live);
        if (c.forced)
            stream.medium.setMetadata("forceContentLength", c.forced);
        HttpSinkPlugin plugin;
        ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
        EXPECT_EQ(plugin.contentLength(), c.expected) << c.durationMs << (c.forced ? c.forced : "");
        EXPECT_GT(plugin.getPort(), 0);
    }
}

// An MP3's announced length is its duration at its constant rate, to the
// millisecond: with the margin of other formats a 6.02 s song at 320 kbit/s
// would be announced as 276000 bytes, 35 KB of zeros that players count as
// a longer song.
TEST(HttpSinkPlugin, AnnouncesAnMp3AtItsOwnRate)
{
    const struct {
        uint64_t durationMs;
        int bitrate;
        uint64_t expected;
    } cases[] = {{6023, 320000, 240920}, {999, 128000, 15984}, {3600000, 128000, 57600000}};
    CacheFolder folder;
    for (const auto& c : cases) {
        Stream stream(c.durationMs, 0);
        stream.input.setFormat("mp3");
        stream.requested.store().format = "mp3";
        stream.input.store().audio->setBitrate(c.bitrate);
        HttpSinkPlugin plugin;
        ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
        EXPECT_EQ(plugin.contentLength(), c.expected) << c.durationMs << " ms at " << c.bitrate;
    }
}

TEST(HttpSinkPlugin, ReadsItsOptions)
{
    CacheFolder folder;
    Stream stream;
    stream.options.m_values = {{"useDataBuffer", ""},       {"sendDLNAHeader", "0"},  {"videoPadStreamWithZeros", ""},
                               {"needLowBitrateStream", "9"}, {"lowVideoBitrate1", "300000"}};
    stream.requested.store().video->setCodec("h264");
    stream.medium.setMetadata("forceExtension", "mpg");
    HttpSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
    EXPECT_EQ(plugin.headerBlock(),
              "Content-Type: video/mpeg\r\nTransferMode.DLNA.ORG: Streaming\r\nKiv-Force-Extension: mpg\r\n"
              "Accept-Kiv-Seek: seconds\r\nKiv-Streaming: transcoding\r\nCache-Control: no-cache, private\r\n"
              "Pragma: no-cache\r\nServer: Trellan\r\nConnection: keep-alive\r\nAccept-Ranges: bytes\r\n"
              "Kiv-Stream-Duration: 60000\r\n\r\n");
    EXPECT_TRUE(plugin.sendZerosFiller());
    EXPECT_EQ(plugin.lowCount(), 4); // four slots at most
    EXPECT_EQ(plugin.lowVideoBitrate(1), 300000u);
    EXPECT_EQ(plugin.lowVideoBitrate(2), 0u);
    // No file in the cache: the memory buffer was asked for.
    EXPECT_FALSE(std::filesystem::exists(folder.cache() + "0.tmp"));
}

TEST(HttpSinkPlugin, RefusesWhatItCannotServe)
{
    CacheFolder folder;
    {
        Stream stream;
        stream.input.setType(0);
        HttpSinkPlugin plugin;
        EXPECT_EQ(stream.init(plugin), PLUGIN_NOT_AVAILABLE);
    }
    {
        Stream stream;
        stream.medium.setMetadata("streamDirectInput", (folder.path + "/missing.ts").c_str());
        HttpSinkPlugin plugin;
        EXPECT_EQ(stream.init(plugin), PLUGIN_NOT_AVAILABLE);
    }
    {
        // The file buffer without a fallback: no folder can take its file.
        std::ofstream(folder.path + "/KivStreamCache") << "x";
        ::setenv("TMPDIR", (folder.path + "/none").c_str(), 1);
        Stream stream;
        stream.options.m_values = {{"useFileBuffer", ""}};
        HttpSinkPlugin plugin;
        EXPECT_EQ(stream.init(plugin), PLUGIN_NOT_AVAILABLE);
        ::setenv("TMPDIR", (folder.path + "/tmp").c_str(), 1);
    }
    // A listen address that is not ours, or no address: init fails and
    // leaves no server behind, so the next stream can start.
    for (const wchar_t* address : {L"192.0.2.1", L"not-an-address"}) {
        ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"httpsink.listenAddress",
                                                        address));
        Stream stream;
        stream.options.m_values = {{"useDataBuffer", ""}};
        HttpSinkPlugin plugin;
        EXPECT_EQ(stream.init(plugin), PLUGIN_NOT_AVAILABLE);
        EXPECT_EQ(plugin.getPort(), 0);
    }
    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"httpsink.listenAddress",
                                                    L"127.0.0.1"));
    Stream stream;
    stream.options.m_values = {{"useDataBuffer", ""}};
    HttpSinkPlugin plugin;
    EXPECT_EQ(stream.init(plugin), PLUGIN_OK);
    // A second stream in the process is refused; going, it leaves the first served.
    {
        Stream other;
        HttpSinkPlugin second;
        EXPECT_EQ(other.init(second), PLUGIN_NOT_AVAILABLE);
    }
    Client client(plugin.getPort());
    ASSERT_TRUE(client.send("HEAD /x HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(client.readHead().empty());
}

TEST(HttpSinkPlugin, ChoosesTheMimeTypeByFormatThenExtension)
{
    EXPECT_EQ(HttpSinkPlugin::streamMimeType("MP4", "avi"), "video/mov");
    EXPECT_EQ(HttpSinkPlugin::streamMimeType("mpegts", ""), "video/mpeg");
    EXPECT_EQ(HttpSinkPlugin::streamMimeType("matroska", "VOB"), "video/mpeg");
    EXPECT_EQ(HttpSinkPlugin::streamMimeType("matroska", "mkv"), "video/mkv");
    EXPECT_EQ(HttpSinkPlugin::streamMimeType("ogg", "mp4"), "video/mp4");
}

// Ranges on a directly served file: open, closed, whole, suffix and beyond
// the end, all on one keep-alive connection.
TEST(HttpSinkPlugin, AnswersRangesOnOneConnection)
{
    DirectStream d;
    ASSERT_EQ(d.stream.init(d.plugin), PLUGIN_OK);
    const size_t L = d.bytes.size();
    Client client(d.plugin.getPort());
    ASSERT_TRUE(client.connected);

    ASSERT_TRUE(client.send(get("Range: bytes=1000-\r\n")));
    std::string head = client.readHead();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 206 Partial content");
    EXPECT_EQ(headerValue(head, "Content-Length"), std::to_string(L - 1000));
    EXPECT_EQ(headerValue(head, "Content-Range"), "bytes 1000-" + std::to_string(L - 1) + "/" + std::to_string(L));
    EXPECT_EQ(headerValue(head, "Kiv-Streaming"), "direct");
    EXPECT_TRUE(client.readBody(L - 1000) == d.slice(1000, L - 1000));

    ASSERT_TRUE(client.send(get("Range: bytes=0-499\r\n")));
    head = client.readHead();
    EXPECT_EQ(headerValue(head, "Content-Length"), "500");
    EXPECT_EQ(headerValue(head, "Content-Range"), "bytes 0-499/" + std::to_string(L));
    EXPECT_TRUE(client.readBody(500) == d.slice(0, 500));

    struct Case {
        const char* range;
        const char* status;
        std::string length;
    };
    const Case whole[] = {{"Range: bytes=0-\r\n", "HTTP/1.1 200 Ok", std::to_string(L)},
                          {"Range: bytes=-500\r\n", "HTTP/1.1 200 Ok", std::to_string(L)},
                          {"", "HTTP/1.1 200 Ok", std::to_string(L)}};
    for (const Case& c : whole) {
        ASSERT_TRUE(client.send(get(c.range)));
        head = client.readHead();
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status) << c.range;
        EXPECT_EQ(headerValue(head, "Content-Length"), c.length) << c.range;
        EXPECT_EQ(headerValue(head, "Content-Range"), "<absent>") << c.range;
        EXPECT_EQ(client.readBody(L).size(), L);
    }
    for (const char* range : {"Range: bytes=3000000-\r\n", "Range: bytes=99999999999999999999-\r\n"}) {
        ASSERT_TRUE(client.send(get(range)));
        head = client.readHead();
        EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 416 Requested range not satisfiable") << range;
        EXPECT_EQ(headerValue(head, "Content-Range"), "bytes */" + std::to_string(L)) << range;
        EXPECT_EQ(headerValue(head, "Content-Length"), "0");
    }
    // HEAD: the block without a length, and the connection stays open.
    ASSERT_TRUE(client.send(get("", "HEAD")));
    head = client.readHead();
    EXPECT_EQ(head, "HTTP/1.1 200 Ok\r\n" + d.plugin.headerBlock());
    ASSERT_TRUE(client.send(get("Range: bytes=2999990-\r\n")));
    client.readHead();
    EXPECT_TRUE(client.readBody(10) == d.slice(2999990, 10)); // no tail rule for a direct file
}

// Requests that get no answer or end their connection without disturbing
// another connection.
TEST(HttpSinkPlugin, ClosesSilentOversizedAndUnansweredConnections)
{
    DirectStream d;
    ASSERT_EQ(d.stream.init(d.plugin), PLUGIN_OK);
    Client silent(d.plugin.getPort());
    Client post(d.plugin.getPort());
    Client huge(d.plugin.getPort());
    Client good(d.plugin.getPort());
    ASSERT_TRUE(post.send("POST /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    ASSERT_TRUE(huge.send("GET /x HTTP/1.1\r\nX-Long: " + std::string(17 * 1024, 'a')));
    ASSERT_TRUE(good.send(get("Range: bytes=0-99\r\n")));
    ASSERT_FALSE(good.readHead().empty());
    EXPECT_EQ(good.readBody(100).size(), 100u);
    size_t extra = 99;
    EXPECT_TRUE(huge.closesWithin(1000, &extra));
    EXPECT_EQ(extra, 0u);
    EXPECT_TRUE(post.closesWithin(4000, &extra));
    EXPECT_EQ(extra, 0u);
    EXPECT_TRUE(silent.closesWithin(4000, &extra));
    EXPECT_EQ(extra, 0u);
}

// A transcoded stream: a byte range far beyond what the engine will soon
// write, and a time seek behind what the buffer holds, move the engine; the
// body then comes from the new data.
TEST(HttpSinkPlugin, SeeksTheEngineForOffsetsTheBufferLacks)
{
    CacheFolder folder;
    Stream stream;
    stream.options.m_values = {{"useDataBuffer", ""}};
    SeekRecorder engine;
    HttpSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin, &engine), PLUGIN_OK);
    const auto L = static_cast<int64_t>(plugin.contentLength());
    feed(plugin, pattern(100000, 1));

    Client byBytes(plugin.getPort());
    ASSERT_TRUE(byBytes.send(get("Range: bytes=6000000-\r\n")));
    std::string head = byBytes.readHead();
    ASSERT_EQ(engine.byteSeeks, std::vector<uint64_t>{6000000});
    EXPECT_EQ(headerValue(head, "Content-Range"),
              "bytes 6000000-" + std::to_string(L - 1) + "/" + std::to_string(L));
    const auto later = pattern(20000, 4);
    feed(plugin, later);
    EXPECT_TRUE(byBytes.readBody(20000) == std::string(later.begin(), later.end()));

    Client byTime(plugin.getPort());
    ASSERT_TRUE(byTime.send(get("Range: bytes=5000000-\r\nKiv-Seek: seconds=60\r\n")));
    head = byTime.readHead();
    ASSERT_EQ(engine.timeSeeks, std::vector<uint64_t>{60000});
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 Ok");
    EXPECT_EQ(headerValue(head, "Content-Length"), std::to_string(L));
    const auto fresh = pattern(50000, 2);
    feed(plugin, fresh);
    EXPECT_TRUE(byTime.readBody(50000) == std::string(fresh.begin(), fresh.end()));
    plugin.close();
}

// Ten players (or one player's ten parallel requests) ask ranges of one
// transcoded stream while the engine has written nothing yet: each range,
// also those inside the filler after the data, comes whole with the bytes a
// whole fetch gets there, and the engine is never moved for them. A range
// past the announced length is 416.
TEST(HttpSinkPlugin, ParallelRangesOfOneStreamAreEachServedWhole)
{
    CacheFolder folder;
    const std::vector<uint8_t> clip = makeClip(folder.path);
    if (clip.empty())
        KIV_SKIP_OR_FAIL("the ffmpeg program is needed to make the clip");
    for (const char* buffer : {"useFileBuffer", "useDataBuffer"}) {
        SCOPED_TRACE(buffer);
        Stream stream(8000, 1600000);
        stream.input.setFormat("mpegts");
        stream.requested.store().format = "mpegts";
        stream.options.m_values = {{buffer, ""}};
        // The filler holds whole ranges: the estimate is well above the data.
        const size_t L = clip.size() + 300000;
        stream.medium.setMetadata("forceContentLength", std::to_string(L).c_str());
        SeekRecorder engine;
        engine.result = 2; // as a transcoding engine answers a byte seek
        HttpSinkPlugin plugin;
        plugin.setIdleTimeoutMs(20000);
        ASSERT_EQ(stream.init(plugin, &engine), PLUGIN_OK);
        const std::string expected = filledTo(clip, L);

        std::vector<std::future<Answer>> ranges;
        const size_t piece = L / 10 + 1;
        for (size_t from = 0; from < L; from += piece) {
            const size_t to = std::min(L, from + piece) - 1;
            ranges.push_back(std::async(std::launch::async, fetch, plugin.getPort(),
                                        "Range: bytes=" + std::to_string(from) + "-" + std::to_string(to) + "\r\n",
                                        64 << 20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::thread muxer = paced(plugin, clip);
        for (size_t i = 0; i < ranges.size(); ++i) {
            const size_t from = i * piece, n = std::min(L, from + piece) - from;
            const Answer got = ranges[i].get();
            EXPECT_EQ(statusOf(got.head), "HTTP/1.1 206 Partial content") << "range " << i;
            EXPECT_EQ(headerValue(got.head, "Content-Range"),
                      "bytes " + std::to_string(from) + "-" + std::to_string(from + n - 1) + "/" + std::to_string(L));
            EXPECT_EQ(got.body.size(), n) << "range " << i;
            EXPECT_TRUE(got.body == expected.substr(from, n)) << "range " << i << " has other bytes";
        }
        muxer.join();
        EXPECT_TRUE(engine.byteSeeks.empty());
        EXPECT_TRUE(engine.timeSeeks.empty());
        const Answer whole = fetch(plugin.getPort(), "");
        EXPECT_EQ(statusOf(whole.head), "HTTP/1.1 200 Ok");
        EXPECT_TRUE(whole.body == expected) << whole.body.size() << " bytes of " << L;
        const Answer past = fetch(plugin.getPort(), "Range: bytes=" + std::to_string(L) + "-\r\n");
        EXPECT_EQ(statusOf(past.head), "HTTP/1.1 416 Requested range not satisfiable");
        plugin.close();
    }
}

/// The player's command line run to its end: its output, and the seconds it took.
std::pair<std::string, double> timed(const std::string& command)
{
    const auto began = std::chrono::steady_clock::now();
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, pipe))
            out += line;
        ::pclose(pipe);
    }
    return {out, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count()};
}

// A player that reckons the duration from the last time stamp near the end
// (ffprobe, and mpv through the same library) asks for the tail while the
// engine has written only the stream's first seconds: it is answered at once
// with a time stamp of the stream's end, so the player finds the clip's real
// length and starts without waiting for the engine to get there (it took the
// clip's whole length in real time). What the engine then writes, the tail
// after the end and a whole fetch still have their own bytes.
TEST(HttpSinkPlugin, ATailAheadOfTheEngineIsAnsweredAtOnceWithTheEndsTimeStamp)
{
    CacheFolder folder;
    const std::vector<uint8_t> clip = makeClip(folder.path);
    if (clip.empty() || std::system("command -v ffprobe >/dev/null 2>&1") != 0)
        KIV_SKIP_OR_FAIL("the ffmpeg and ffprobe programs are needed");
    Stream stream(8000, 1600000);
    stream.input.setFormat("mpegts");
    stream.requested.store().format = "mpegts";
    const size_t L = clip.size() + 300000;
    stream.medium.setMetadata("forceContentLength", std::to_string(L).c_str());
    SeekRecorder engine;
    HttpSinkPlugin plugin;
    plugin.setIdleTimeoutMs(20000);
    ASSERT_EQ(stream.init(plugin, &engine), PLUGIN_OK);
    const std::string expected = filledTo(clip, L);
    // The engine's first six seconds (what the players read to know the
    // streams), then nothing until they are done.
    const size_t early = clip.size() * 3 / 4;
    feed(plugin, std::vector<uint8_t>(clip.begin(), clip.begin() + early), 1000);

    const std::string url = "http://127.0.0.1:" + std::to_string(plugin.getPort()) + "/stream.ts";
    // ffprobe reads on in its connection instead of asking for the tail when
    // the tail lies within its TCP receive window, which the kernel widens
    // on a busy machine; that read waits for the engine, and is not the look
    // at the tail this test is about. One byte keeps it to asking.
    const auto probe =
        timed("timeout 20 ffprobe -v error -short_seek_size 1 -show_entries format=duration -of csv=p=0 '" + url + "'");
    EXPECT_NEAR(std::atof(probe.first.c_str()), 8.0, 0.2) << "ffprobe found '" << probe.first << "'";
    EXPECT_LT(probe.second, 3.0) << "ffprobe waited for the engine";
    if (std::system("command -v mpv >/dev/null 2>&1") == 0) {
        const auto mpv = timed("timeout 20 mpv --no-config --vo=null --ao=null --frames=1 '" + url + "'");
        EXPECT_LT(mpv.second, 3.0) << "mpv waited for the engine: " << mpv.first;
    }
    const size_t tailFrom = L - 1000;
    const Answer tail = fetch(plugin.getPort(), "Range: bytes=" + std::to_string(tailFrom) + "-\r\n");
    EXPECT_EQ(statusOf(tail.head), "HTTP/1.1 206 Partial content");
    EXPECT_EQ(headerValue(tail.head, "Content-Range"),
              "bytes " + std::to_string(tailFrom) + "-" + std::to_string(L - 1) + "/" + std::to_string(L));
    ASSERT_EQ(tail.body.size(), 1000u);
    for (size_t at = 0; at < tail.body.size(); at += 188)
        EXPECT_EQ(tail.body[at], '\x47') << "a TS packet at " << at;
    EXPECT_TRUE(engine.byteSeeks.empty());
    EXPECT_TRUE(engine.timeSeeks.empty());

    std::thread muxer = paced(plugin, std::vector<uint8_t>(clip.begin() + early, clip.end()));
    muxer.join();
    const Answer again = fetch(plugin.getPort(), "Range: bytes=" + std::to_string(clip.size() - 5000) + "-\r\n");
    EXPECT_TRUE(again.body == expected.substr(clip.size() - 5000)) << "a tail after the end has other bytes";
    const Answer whole = fetch(plugin.getPort(), "");
    size_t differs = 0;
    while (differs < std::min(whole.body.size(), expected.size()) && whole.body[differs] == expected[differs])
        ++differs;
    EXPECT_TRUE(whole.body == expected) << whole.body.size() << " bytes of " << L << ", from byte " << differs
                                        << " of the data's " << clip.size();
    plugin.close();
}

// A player's seek far ahead in a transcoded stream: the engine has no byte
// positions, so a byte range moves it by time to the same share of the
// duration (it waited for the engine to transcode up to there), and a
// renderer's time seek moves it to that time, answered from the offset that
// stands for it. A time seek to where the buffer stands does not move it; one
// past the end is 416.
TEST(HttpSinkPlugin, AFarSeekInATranscodedStreamMovesTheEngineByTime)
{
    CacheFolder folder;
    Stream stream(180000, 800000);
    stream.options.m_values = {{"useDataBuffer", ""}};
    stream.medium.setMetadata("forceContentLength", "18000000");
    SeekRecorder engine;
    engine.refusesBytes = true;
    HttpSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin, &engine), PLUGIN_OK);
    feed(plugin, pattern(100000, 1));

    Client byBytes(plugin.getPort());
    ASSERT_TRUE(byBytes.send(get("Range: bytes=9000000-\r\n")));
    std::string head = byBytes.readHead();
    EXPECT_EQ(engine.byteSeeks, std::vector<uint64_t>{9000000});
    ASSERT_EQ(engine.timeSeeks, std::vector<uint64_t>{90000});
    EXPECT_EQ(statusOf(head), "HTTP/1.1 206 Partial content");
    EXPECT_EQ(headerValue(head, "Content-Range"), "bytes 9000000-17999999/18000000");
    const auto moved = pattern(20000, 4);
    feed(plugin, moved);
    EXPECT_TRUE(byBytes.readBody(20000) == std::string(moved.begin(), moved.end()));

    Client renderer(plugin.getPort());
    ASSERT_TRUE(renderer.send(get("TimeSeekRange.dlna.org: npt=0:00:30-\r\n")));
    head = renderer.readHead();
    ASSERT_EQ(engine.timeSeeks, (std::vector<uint64_t>{90000, 30000}));
    EXPECT_EQ(statusOf(head), "HTTP/1.1 200 Ok");
    EXPECT_EQ(headerValue(head, "Content-Length"), "15000000");
    EXPECT_EQ(headerValue(head, "TimeSeekRange.dlna.org"), "npt=30.000-180.000/180.000");
    const auto fresh = pattern(30000, 6);
    feed(plugin, fresh);
    EXPECT_TRUE(renderer.readBody(30000) == std::string(fresh.begin(), fresh.end()));

    // 30.01 s is 1000 bytes on, which the buffer holds: no move.
    const Answer near = fetch(plugin.getPort(), "TimeSeekRange.dlna.org: npt=30.01-\r\n", 1000);
    EXPECT_EQ(statusOf(near.head), "HTTP/1.1 200 Ok");
    EXPECT_TRUE(near.body == std::string(fresh.begin() + 1000, fresh.begin() + 2000));
    EXPECT_EQ(engine.timeSeeks.size(), 2u);
    const Answer past = fetch(plugin.getPort(), "TimeSeekRange.dlna.org: npt=180-\r\n");
    EXPECT_EQ(statusOf(past.head), "HTTP/1.1 416 Requested range not satisfiable");
    plugin.close();
}

// A second buffered player of the same stream reads at its own position,
// ahead of the engine or behind the first, and the engine is not moved for
// it; the first player's bytes go on as they were. Only a far jump moves
// the engine, and a reader whose offsets then stand for other bytes ends
// short rather than get them.
TEST(HttpSinkPlugin, ASecondReaderKeepsItsOwnPositionWithoutMovingTheEngine)
{
    CacheFolder folder;
    const std::vector<uint8_t> clip = makeClip(folder.path);
    if (clip.empty())
        KIV_SKIP_OR_FAIL("the ffmpeg program is needed to make the clip");
    Stream stream(8000, 1600000);
    stream.requested.store().format = "mpegts";
    stream.options.m_values = {{"useFileBuffer", ""}};
    const size_t L = 40000000; // room for a far jump
    stream.medium.setMetadata("forceContentLength", std::to_string(L).c_str());
    SeekRecorder engine; // accepts every seek
    HttpSinkPlugin plugin;
    plugin.setIdleTimeoutMs(20000);
    ASSERT_EQ(stream.init(plugin, &engine), PLUGIN_OK);
    const std::string data(clip.begin(), clip.end());
    const size_t half = clip.size() / 2;
    const std::vector<uint8_t> first(clip.begin(), clip.begin() + half), second(clip.begin() + half, clip.end());

    Client a(plugin.getPort());
    ASSERT_TRUE(a.send(get()));
    ASSERT_EQ(statusOf(a.readHead()), "HTTP/1.1 200 Ok");
    feed(plugin, first);
    ASSERT_TRUE(a.readBody(100000) == data.substr(0, 100000));
    // Ahead of the written end, and behind the first player.
    const size_t ahead = half + 200000;
    auto later = std::async(std::launch::async, fetch, plugin.getPort(),
                            "Range: bytes=" + std::to_string(ahead) + "-" + std::to_string(ahead + 99999) + "\r\n",
                            size_t{64 << 20});
    const Answer behind = fetch(plugin.getPort(), "Range: bytes=50000-149999\r\n");
    EXPECT_TRUE(behind.body == data.substr(50000, 100000)) << behind.head << behind.body.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread muxer = paced(plugin, second, false);
    const Answer got = later.get();
    EXPECT_EQ(statusOf(got.head), "HTTP/1.1 206 Partial content");
    EXPECT_TRUE(got.body == data.substr(ahead, 100000)) << got.body.size() << " bytes";
    muxer.join();
    EXPECT_TRUE(engine.byteSeeks.empty()) << engine.byteSeeks.front();
    EXPECT_TRUE(engine.timeSeeks.empty());
    EXPECT_TRUE(a.readBody(clip.size() - 100000 - 1000) == data.substr(100000, clip.size() - 101000));

    // A far jump: the engine moves once, the new bytes go to the one who
    // asked, and the first player's connection ends without one of them.
    const size_t far = 30000000;
    Client jumper(plugin.getPort());
    ASSERT_TRUE(jumper.send(get("Range: bytes=" + std::to_string(far) + "-\r\nKiv-Seek: seconds=60\r\n")));
    ASSERT_EQ(statusOf(jumper.readHead()), "HTTP/1.1 200 Ok");
    EXPECT_EQ(engine.timeSeeks, std::vector<uint64_t>{60000});
    const auto moved = pattern(100000, 9);
    feed(plugin, moved);
    EXPECT_TRUE(jumper.readBody(100000) == std::string(moved.begin(), moved.end()));
    size_t extra = 99;
    EXPECT_TRUE(a.closesWithin(3000, &extra));
    const std::string rest = a.readBody(extra, 100);
    EXPECT_TRUE(rest == data.substr(clip.size() - 1000, rest.size())) << "bytes of the moved stream";
    plugin.close();
}

// Live streams: an old player's range is ignored, a phone's length omitted;
// a range in the last half MiB, far ahead of the engine, is answered at once
// with the stream as it runs: a live stream has no end to tell, and players
// that look there read on (filler made them read to the stand-in length).
TEST(HttpSinkPlugin, AppliesThePlayerAndTailRules)
{
    CacheFolder folder;
    Stream stream(60000, 800000, true);
    stream.options.m_values = {{"useDataBuffer", ""}};
    HttpSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
    const auto bytes = pattern(200000, 5);
    feed(plugin, bytes);
    Client client(plugin.getPort());
    ASSERT_TRUE(client.send(get("User-Agent: LAVF52.13.0\r\nRange: bytes=100-\r\n")));
    std::string head = client.readHead();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 200 Ok");
    EXPECT_EQ(headerValue(head, "Content-Range"), "<absent>");
    EXPECT_EQ(client.readBody(100000).size(), 100000u);

    Client phone(plugin.getPort());
    ASSERT_TRUE(phone.send(get("User-Agent: Mozilla (Linux;Android 9)\r\n")));
    head = phone.readHead();
    EXPECT_EQ(headerValue(head, "Content-Length"), "<absent>");
    Client seeking(plugin.getPort());
    ASSERT_TRUE(seeking.send(get("User-Agent: Mozilla (Linux;Android 9)\r\nRange: bytes=1073741000-\r\n")));
    head = seeking.readHead();
    EXPECT_EQ(headerValue(head, "Content-Length"), "824");
    // The tail: the body starts at offset 0, and is as long as announced.
    EXPECT_TRUE(seeking.readBody(824, 2000) == std::string(bytes.begin(), bytes.begin() + 824));
    plugin.close();
}

TEST(HttpSinkPlugin, PadsTheEndWithZeros)
{
    CacheFolder folder;
    Stream stream;
    stream.options.m_values = {{"padStreamWithZeros", ""}};
    stream.medium.setMetadata("forceContentLength", "100000");
    HttpSinkPlugin plugin;
    ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
    EXPECT_TRUE(std::filesystem::exists(folder.cache() + "0.tmp")); // the file buffer by default
    Client client(plugin.getPort());
    ASSERT_TRUE(client.send(get()));
    ASSERT_FALSE(client.readHead().empty());
    const auto bytes = pattern(90000, 6);
    feed(plugin, bytes);
    endStream(plugin);
    const std::string body = client.readBody(100000);
    ASSERT_EQ(body.size(), 100000u);
    EXPECT_TRUE(body.substr(0, 90000) == std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(body.substr(90000), std::string(10000, '\0'));
    size_t extra = 0;
    client.closesWithin(300, &extra);
    EXPECT_EQ(extra, 0u);
    plugin.close();
}

// The body is exactly as long as the answer announced: a finished medium's
// stream that ends short of its estimated length is filled up to it (with
// null packets when it is MPEG-TS, so that a demuxer finds no bytes out of
// sync) and the connection then takes the next request; one that runs
// longer is cut at it; a live stream that ends short is closed at once, so
// that the player does not wait out the idle time for bytes that never come.
TEST(HttpSinkPlugin, SendsTheAnnouncedLengthOrClosesTheConnection)
{
    struct Case {
        const char* what;
        const char* format;
        bool live;
        size_t fed;
        size_t announced;
        bool filled;
        bool keptOpen;
    };
    const Case cases[] = {
        {"a finished medium ending short", "mpeg", false, 90000, 100000, true, true},
        {"a finished transport stream ending short", "mpegts", false, 188 * 480, 100000, true, true},
        {"a finished medium running long", "mpeg", false, 150000, 100000, false, true},
        {"a live stream ending short", "mpeg", true, 90000, 100000, false, false},
    };
    const auto nullPackets = [](size_t n) {
        std::string filler(n, '\xFF');
        for (size_t at = 0; at < n; at += 188)
            filler.replace(at, std::min<size_t>(4, n - at), std::string("\x47\x1F\xFF\x10", 4), 0,
                           std::min<size_t>(4, n - at));
        return filler;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CacheFolder folder;
        Stream stream(60000, 800000, c.live);
        stream.requested.store().format = c.format;
        stream.options.m_values = {{"useDataBuffer", ""}};
        stream.medium.setMetadata("forceContentLength", std::to_string(c.announced).c_str());
        HttpSinkPlugin plugin;
        plugin.setIdleTimeoutMs(20000);
        ASSERT_EQ(stream.init(plugin), PLUGIN_OK);
        Client client(plugin.getPort());
        ASSERT_TRUE(client.send(get()));
        const std::string head = client.readHead();
        ASSERT_EQ(headerValue(head, "Content-Length"), std::to_string(c.announced));
        const auto bytes = pattern(c.fed, 8);
        feed(plugin, bytes);
        endStream(plugin);
        const size_t kept = std::min(c.fed, c.announced);
        const std::string body = client.readBody(c.filled ? c.announced : kept);
        ASSERT_EQ(body.size(), c.filled ? c.announced : kept);
        EXPECT_TRUE(body.substr(0, kept) == std::string(bytes.begin(), bytes.begin() + kept));
        if (c.filled) {
            const size_t n = c.announced - kept;
            EXPECT_TRUE(body.substr(kept) == (std::string(c.format) == "mpegts" ? nullPackets(n) : std::string(n, '\0')));
        }
        if (!c.keptOpen) {
            size_t extra = 0;
            EXPECT_TRUE(client.closesWithin(3000, &extra)) << "closed well before the idle time";
            EXPECT_EQ(extra, 0u);
            plugin.close();
            continue;
        }
        // Nothing beyond the body: the next answer's head comes next.
        ASSERT_TRUE(client.send(get("", "HEAD")));
        const std::string next = client.readHead(3000);
        EXPECT_EQ(next.substr(0, next.find("\r\n")), "HTTP/1.1 200 Ok");
        plugin.close();
    }
}

// A player that never reads holds the ring and its socket full; stopping
// still ends within a few seconds, and the engine's blocked write returns.
TEST(HttpSinkPlugin, StopsWhileAReaderNeverReads)
{
    CacheFolder folder;
    Stream stream;
    stream.options.m_values = {{"useDataBuffer", ""}};
    auto plugin = std::make_unique<HttpSinkPlugin>();
    ASSERT_EQ(stream.init(*plugin), PLUGIN_OK);
    Client stalled(plugin->getPort());
    ASSERT_TRUE(stalled.send(get()));
    std::atomic<bool> fed{false};
    std::thread engine([&] {
        feed(*plugin, pattern(64 << 20, 8), 1 << 20);
        fed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fed.load()); // the writer is held by the stalled reader
    const auto started = std::chrono::steady_clock::now();
    plugin->close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    engine.join();
    plugin.reset();
}

// The built module exports its factory and nothing of the foundation.
TEST(HttpSinkPlugin, ModuleOffersItsFactory)
{
    void* module = ::dlopen(KIV_HTTPSINK_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using Factory = kiv::streamer::OutputPluginInterface* (*)(const char*);
    auto factory = reinterpret_cast<Factory>(::dlsym(module, "OutputPluginFactory"));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(::dlsym(module, "setModuleLogger"), nullptr);
    {
        CacheFolder folder;
        Stream stream;
        std::unique_ptr<kiv::streamer::OutputPluginInterface> plugin(factory("HttpSink"));
        ASSERT_TRUE(plugin);
        ASSERT_EQ(plugin->init(0, nullptr, &stream.medium, &stream.input, &stream.requested, &stream.options),
                  PLUGIN_OK);
        Client client(plugin->getPort());
        ASSERT_TRUE(client.send(get("", "HEAD")));
        EXPECT_NE(client.readHead().find("Kiv-Streaming: transcoding"), std::string::npos);
        plugin->close();
    }
    ::dlclose(module);
}

// The engine's plug-in registry finds the sink in its folder and creates it.
TEST(HttpSinkPlugin, RegistryLoadsTheModule)
{
    CacheFolder folder;
    const std::string plugins = std::filesystem::path(KIV_HTTPSINK_MODULE).parent_path().parent_path();
    kiv::streamer::setPluginsFolder(plugins.c_str());
    kiv::streamer::PluginLibrary* found = nullptr;
    auto libraries = kiv::streamer::findPluginLibraries(kiv::streamer::PLUGIN_TYPE_OUTPUT);
    for (kiv::streamer::PluginLibrary* library : libraries)
        if (library->name == L"HttpSink")
            found = library;
    ASSERT_NE(found, nullptr);
    auto* output = static_cast<kiv::streamer::OutputPluginLibrary*>(found);
    ASSERT_EQ(output->create(), 0);
    ASSERT_TRUE(output->getPlugin());
    for (kiv::streamer::PluginLibrary* library : libraries)
        delete library;
}
