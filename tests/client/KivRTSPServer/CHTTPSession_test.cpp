// HTTP downloads of registered files from a running server on loopback: the
// range rules (one table of request -> status, headers and bytes), the
// registration's refusals, large offsets past 4 GiB, the unknown name and
// peers that send their first request slowly.

#include "FeedDatagrams.h"
#include "HttpTestSupport.h"
#include "TempRoot.h"
#include "kiv/platform/Text.h"
#include "kiv/rtsp/CEncRecManager.h"
#include "kiv/rtsp/CEncReceiver.h"
#include "kiv/rtsp/CRTSPSession.h"
#include "kiv/rtsp/CServer.h"
#include "kiv/foundation/PeerRequestLimit.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace httptest;
using namespace feedtest;

namespace {

constexpr int kBasePort = 21954;
constexpr uint64_t kFileBytes = 5 * 1024 * 1024;

class HttpDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!rtsptest::inOwnNetwork())
            GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_http_netns_tests)";
        m_file = m_root.path() + "/clip.bin";
        ASSERT_TRUE(writePattern(m_file, 0, kFileBytes));
        ASSERT_EQ(m_server.Initialize(kBasePort, 31001, 2), 0);
        m_loop = std::thread([this] { m_server.Run(); });
        ASSERT_EQ(add(L"clip", m_file, L"video/mpeg"), 0);
    }
    void TearDown() override
    {
        m_server.Stop();
        if (m_loop.joinable())
            m_loop.join();
    }
    int add(const std::wstring& name, const std::string& path, const std::wstring& type = L"video/mpeg")
    {
        return m_server.RegisterDirectFileStream(name, kiv::platform::utf8ToWide(path), type);
    }
    int port() { return m_server.boundPort(); }
    static std::string get(const std::string& name, const std::string& extra, const char* method = "GET")
    {
        return std::string(method) + " /" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    }

    TempRoot m_root;
    std::string m_file;
    CServer m_server;
    std::thread m_loop;
};

TEST_F(HttpDownloadTest, RangesGiveStatusHeadersAndBytes)
{
    const long long L = static_cast<long long>(kFileBytes);
    const struct {
        const char* name;
        const char* headers;
        const char* status;
        const char* contentRange; // "" when none is expected
        long long from, count;     // the body: count bytes from offset from (-1: no body)
        bool closes;               // the server closes after the body
    } rows[] = {
        {"no range: all of it", "", "HTTP/1.1 200 OK", "", 0, L, true},
        {"0-: all of it as a range", "Range: bytes=0-\r\n", "HTTP/1.1 206 Partial Content", "bytes 0-5242879/5242880",
         0, L, false},
        {"0-0: the first byte", "Range: bytes=0-0\r\n", "HTTP/1.1 206 Partial Content", "bytes 0-0/5242880", 0, 1,
         true},
        {"100-: to the end", "Range: bytes=100-\r\n", "HTTP/1.1 206 Partial Content", "bytes 100-5242879/5242880", 100,
         L - 100, false},
        {"100-199 with close", "Range: bytes=100-199\r\nConnection: close\r\n", "HTTP/1.1 206 Partial Content",
         "bytes 100-199/5242880", 100, 100, true},
        {"-500: the last 500 bytes", "Range: bytes=-500\r\n", "HTTP/1.1 206 Partial Content",
         "bytes 5242380-5242879/5242880", L - 500, 500, false},
        {"-N beyond the length: all of it", "Range: bytes=-99999999\r\n", "HTTP/1.1 206 Partial Content",
         "bytes 0-5242879/5242880", 0, L, false},
        {"end past the length is cut", "Range: bytes=5242000-9999999\r\n", "HTTP/1.1 206 Partial Content",
         "bytes 5242000-5242879/5242880", 5242000, 880, false},
        {"5-2: unsatisfiable", "Range: bytes=5-2\r\n", "HTTP/1.1 416 Requested Range Not Satisfiable",
         "bytes */5242880", 0, 0, true},
        {"start past the end", "Range: bytes=6000000-\r\n", "HTTP/1.1 416 Requested Range Not Satisfiable",
         "bytes */5242880", 0, 0, true},
        {"start overflowing 64 bits", "Range: bytes=99999999999999999999-\r\n",
         "HTTP/1.1 416 Requested Range Not Satisfiable", "bytes */5242880", 0, 0, true},
        {"VLC on a file keeps its range", "Range: bytes=10-19\r\nUser-Agent: VLC media player\r\n",
         "HTTP/1.1 206 Partial Content", "bytes 10-19/5242880", 10, 10, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Answer a = fetch(port(), get("clip", row.headers), false, row.closes ? 3000 : 300);
        EXPECT_EQ(a.statusLine, row.status) << a.head;
        EXPECT_EQ(a.headers["Server"], "Trellan");
        EXPECT_EQ(a.headers["Content-Range"], row.contentRange);
        if (std::string(row.status).find(" 416 ") == std::string::npos) {
            EXPECT_EQ(a.headers["Content-Length"], std::to_string(row.count));
            EXPECT_EQ(a.headers["Content-Type"], "video/mpeg");
            EXPECT_EQ(a.body.size(), static_cast<std::size_t>(row.count));
            EXPECT_TRUE(a.body == pattern(static_cast<uint64_t>(row.from), static_cast<uint64_t>(row.count)));
        }
        // With or without a Connection header, ranged or whole.
        if (std::string(row.status).find(" 416 ") == std::string::npos) {
            EXPECT_EQ(a.headers["TransferMode.DLNA.ORG"], "Streaming");
        }
        if (std::string(row.status).find(" 200 ") != std::string::npos) {
            EXPECT_EQ(a.headers["Accept-Ranges"], "bytes");
        }
        EXPECT_EQ(a.closed, row.closes);
    }
}

// The answers of one kept connection, read by a player whose small receive
// buffer makes the server's socket fill: what goes out with the head and
// what the sender sends after it are each file byte once, in order, and
// nothing more, so the next answer's head follows the body at once.
TEST_F(HttpDownloadTest, AFileGoesOutWholeAndOnceWhenThePlayerTakesItSlowly)
{
    const struct {
        const char* name;
        uint64_t from, count;
    } rows[] = {
        {"a range larger than the socket takes at once", 1000, 4000000},
        {"a short range, all of it sent with the head", 7, 10},
        {"the rest of the file", 4194304, kFileBytes - 4194304},
    };
    const int s = rtsptest::connectTo(port());
    ASSERT_GE(s, 0);
    const int small = 16384;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string text;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string range =
            "Range: bytes=" + std::to_string(row.from) + "-" + std::to_string(row.from + row.count - 1) + "\r\n";
        const std::string request = get("clip", range);
        ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // The player reads a little at a time, as a slow one does.
        const auto wholeHead = [](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; };
        ASSERT_TRUE(readUntil(s, text, 5000, wholeHead));
        const std::size_t end = text.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        const std::string head = text.substr(0, end + 4);
        EXPECT_EQ(head.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(row.count) + "\r\n"), std::string::npos) << head;
        text.erase(0, end + 4);
        const uint64_t want = row.count;
        for (int slow = 0; slow < 20 && text.size() < want; ++slow) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            char buffer[4096];
            const ssize_t n = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
        }
        ASSERT_TRUE(readUntil(s, text, 20000, [want](const std::string& t) { return t.size() >= want; }));
        ASSERT_GE(text.size(), want);
        EXPECT_TRUE(text.compare(0, want, pattern(row.from, want)) == 0);
        text.erase(0, want);
        // Nothing beyond the announced bytes.
        readUntil(s, text, 300, [](const std::string& t) { return !t.empty(); });
        EXPECT_EQ(text.size(), 0u);
        text.clear();
    }
    ::close(s);
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr)
            ++count;
        ::closedir(fds);
    }
    return count;
}

// A player that goes mid-way, while the file's first bytes wait in the
// socket and the sender has the rest: the connection, its file and its
// threads are let go, and the server goes on answering.
TEST_F(HttpDownloadTest, APlayerThatLeavesMidwayLeavesNoDescriptorBehind)
{
    const std::size_t before = openDescriptors();
    for (const char* range : {"", "Range: bytes=1000-4000999\r\n"}) {
        SCOPED_TRACE(range);
        const int s = rtsptest::connectTo(port());
        ASSERT_GE(s, 0);
        const int small = 16384;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const std::string request = get("clip", range);
        ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        std::string text;
        readUntil(s, text, 5000, [](const std::string& t) { return t.size() > 70000; });
        EXPECT_EQ(text.rfind("HTTP/1.1 20", 0), 0u);
        ::close(s);
        std::size_t now = openDescriptors();
        for (int i = 0; i < 100 && now != before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            now = openDescriptors();
        }
        EXPECT_EQ(now, before);
    }
    Answer a = fetch(port(), get("clip", "Range: bytes=0-9\r\n"), false, 0);
    EXPECT_EQ(a.body, pattern(0, 10));
}

TEST_F(HttpDownloadTest, AFileAnswersTheDlnaFeaturesOfItsListingWhenAsked)
{
    // A Main-profile H.264/AAC MP4 at 720x576, as its listing names it.
    const std::string clip = m_root.path() + "/boat.mp4";
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=1 -f lavfi "
                              "-i sine=duration=1:sample_rate=48000 -c:a aac -ac 2 -shortest -pix_fmt yuv420p "
                              "-c:v libx264 -profile:v main '" + clip + "'").c_str()));
    ASSERT_EQ(add(L"boat", clip, L"video/mp4"), 0);
    const std::string listed =
        "DLNA.ORG_PN=AVC_MP4_MP_SD_AAC_MULT5;DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000";
    const struct {
        const char* name;
        std::string request;
        const char* features; // "" when none is answered
    } rows[] = {
        {"asked, whole", get("boat", "getcontentFeatures.dlna.org: 1\r\nConnection: close\r\n"), listed.c_str()},
        {"asked, ranged", get("boat", "Range: bytes=0-99\r\ngetcontentfeatures.DLNA.ORG: 1\r\n"), listed.c_str()},
        {"not asked", get("boat", "Connection: close\r\n"), ""},
        // A file the formats do not know answers that it names none.
        {"asked, unknown format", get("clip", "getcontentFeatures.dlna.org: 1\r\nConnection: close\r\n"), "*"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Answer a = fetch(port(), row.request, false, 3000);
        EXPECT_EQ(a.headers["contentFeatures.dlna.org"], row.features) << a.head;
        EXPECT_EQ(a.headers["TransferMode.DLNA.ORG"], "Streaming");
    }
}

TEST_F(HttpDownloadTest, HeadAnswersWithoutBodyAndKeepsTheConnectionHeader)
{
    Answer head = fetch(port(), get("clip", "", "HEAD"), true, 500);
    EXPECT_EQ(head.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(head.headers["Content-Length"], std::to_string(kFileBytes));
    EXPECT_EQ(head.headers["Accept-Ranges"], "bytes");
    EXPECT_TRUE(head.body.empty());
    Answer kept = fetch(port(), get("clip", "Connection: keep-alive\r\nRange: bytes=0-9\r\n"), false, 300);
    EXPECT_EQ(kept.headers["Connection"], "keep-alive");
    EXPECT_EQ(kept.body, pattern(0, 10));
    EXPECT_FALSE(kept.closed);
}

TEST_F(HttpDownloadTest, UnknownNameIsNotFoundAndCloses)
{
    Answer a = fetch(port(), get("nothing-here", ""), false, 3000);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(a.closed);
}

TEST_F(HttpDownloadTest, SlowPeersAreClosedAndCannotHoldTheServer)
{
    // Longer than the grace and the fetches after it, so that no slow one has left meanwhile.
    const int before = CRTSPSession::headerTimeoutMs.exchange(3000);
    const int most = kiv::foundation::PeerRequestLimit::kMostPendingPerPeer;
    // One peer's silent connections, and ones that started a request and stalled.
    std::vector<int> slow;
    for (int i = 0; i < most; ++i) {
        const int s = rtsptest::connectTo(port(), "127.0.0.2");
        ASSERT_GE(s, 0);
        if (i % 2)
            ::send(s, "GET /cl", 7, MSG_NOSIGNAL);
        slow.push_back(s);
        // The server's accept queue is short: a burst would wait for the kernel's retransmit.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(rtsptest::waitUntil(3000, [&] { return m_server.activeSessionCount() >= static_cast<std::size_t>(most); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // their sessions are counted by now
    using Clock = std::chrono::steady_clock;
    // One more of that peer whose head is still coming is told that the
    // server is busy once its grace is over, long before the time-out...
    const int grace = kiv::foundation::PeerRequestLimit::kGraceMs;
    auto began = Clock::now();
    Answer refused = fetch(port(), "GET /clip HTTP/1.1\r\nRan", false, grace + 1400, "127.0.0.2");
    EXPECT_EQ(refused.statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(refused.closed);
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(grace + 1500));
    // ...while a whole request of it, as a player's parallel range is, sends
    // nothing more and is served.
    Answer whole = fetch(port(), get("clip", "Range: bytes=0-9\r\nConnection: close\r\n"), false, 3000, "127.0.0.2");
    EXPECT_EQ(whole.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(whole.body, pattern(0, 10));
    // ...while another peer is served.
    Answer served = fetch(port(), get("clip", "Range: bytes=0-9\r\nConnection: close\r\n"), false, 3000, "127.0.0.1");
    EXPECT_EQ(served.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(served.body, pattern(0, 10));
    // The slow ones are closed at their time-out, with nothing said.
    began = Clock::now();
    for (int s : slow) {
        std::string text;
        EXPECT_FALSE(readUntil(s, text, 5000, [](const std::string&) { return false; })) << "closed";
        EXPECT_EQ(text, "");
        ::close(s);
    }
    EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(3500));
    // Then that peer is served again.
    Answer again = fetch(port(), get("clip", "Range: bytes=0-9\r\nConnection: close\r\n"), false, 3000, "127.0.0.2");
    EXPECT_EQ(again.statusLine, "HTTP/1.1 206 Partial Content");
    CRTSPSession::headerTimeoutMs = before;
}

TEST_F(HttpDownloadTest, OnlyRegularFilesByAbsolutePathAreServed)
{
    const std::string fifo = m_root.path() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = m_root.path() + "/link";
    ASSERT_EQ(::symlink(m_file.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::string path;
    } refused[] = {{"fifo", fifo}, {"device", "/dev/zero"}, {"directory", m_root.path()},
                   {"relative", "clip.bin"}, {"missing", m_root.path() + "/none"}, {"link", link}};
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "link") {
            // A link passes the check at registration but is never opened.
            EXPECT_EQ(add(L"link", row.path), 0);
        } else {
            EXPECT_EQ(add(kiv::platform::utf8ToWide(row.name), row.path), -1);
        }
        EXPECT_EQ(fetch(port(), get(row.name, ""), false, 3000).statusLine, "HTTP/1.1 404 Not Found");
    }
    // A file swapped for a link after its registration is refused too.
    const std::string swapped = m_root.path() + "/swapped";
    ASSERT_TRUE(writePattern(swapped, 0, 10));
    ASSERT_EQ(add(L"swapped", swapped), 0);
    ASSERT_EQ(::unlink(swapped.c_str()), 0);
    ASSERT_EQ(::symlink(m_file.c_str(), swapped.c_str()), 0);
    EXPECT_EQ(fetch(port(), get("swapped", ""), false, 3000).statusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(HttpDownloadTest, EmptyFileAnnouncesOneGibibyteAndEnds)
{
    const std::string empty = m_root.path() + "/empty.mp3";
    ASSERT_TRUE(writePattern(empty, 0, 0));
    ASSERT_EQ(add(L"empty", empty, L"audio/mpeg"), 0);
    Answer a = fetch(port(), get("empty", ""), true, 3000);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(a.headers["Content-Length"], "1073741824");
    EXPECT_EQ(a.headers["Content-Type"], "audio/mpeg");
    EXPECT_TRUE(a.body.empty());
    EXPECT_TRUE(a.closed);
}

TEST_F(HttpDownloadTest, OffsetsPastFourGibibytesReadTheirOwnBytes)
{
    const std::string big = m_root.path() + "/big.bin";
    const uint64_t size = 5ULL << 30;
    const uint64_t at = (9ULL << 30) / 2;
    ASSERT_TRUE(writePattern(big, at, 4096));
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);
    ASSERT_EQ(add(L"big", big), 0);
    const std::string range = "Range: bytes=" + std::to_string(at + 100) + "-" + std::to_string(at + 1099) + "\r\n";
    Answer a = fetch(port(), get("big", range), false, 300);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(a.headers["Content-Range"],
              "bytes " + std::to_string(at + 100) + "-" + std::to_string(at + 1099) + "/" + std::to_string(size));
    EXPECT_TRUE(a.body == pattern(at + 100, 1000));
    Answer head = fetch(port(), get("big", "", "HEAD"), true, 300);
    EXPECT_EQ(head.headers["Content-Length"], std::to_string(size));
}

/// Feeds the first receiver a stream named name with one 1000-byte sample.
void feed(CServer& server, const std::string& name)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server.encRecManager()->firstPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Properties p;
    p.number("StreamCount", 1);
    const std::string payload = pattern(0, 1000);
    std::vector<Bytes> datagrams = {setup(name), p.bytes};
    for (const Bytes& d : sample(DataHeader{}, Bytes(payload.begin(), payload.end())))
        datagrams.push_back(d);
    for (const Bytes& d : datagrams)
        ASSERT_EQ(::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(d.size()));
    // Held until the receiver has read it all, as an engine holds its socket:
    // the receiver reads only what a socket of this user sent.
    CEncReceiver* r = server.encRecManager()->receiver(0);
    const bool fed = rtsptest::waitUntil(3000, [&] {
        auto packets = r->packetStream();
        return packets && packets->totalBytes() == 1000;
    });
    ::close(s);
    ASSERT_TRUE(fed);
}

TEST_F(HttpDownloadTest, PlayerQuirksOnAFedStream)
{
    feed(m_server, "55.mp3");
    const struct {
        const char* name;
        const char* url;
        const char* agent;
        const char* status;
    } rows[] = {
        {"PLAYSTATION on .mp3: range ignored", "55.mp3", "PLAYSTATION 3", "HTTP/1.1 200 OK"},
        {"AVOS/1.1 on .mp3: range ignored", "55.mp3", "AVOS/1.1 x", "HTTP/1.1 200 OK"},
        {"AVOS/1.1 elsewhere keeps it", "55.mpeg", "AVOS/1.1 x", "HTTP/1.1 206 Partial Content"},
        {"VLC: range ignored", "55.mpeg", "VLC media player 3", "HTTP/1.1 200 OK"},
        {"Mediabolic: range ignored", "55.mpeg", "Mediabolic-IMHTTP", "HTTP/1.1 200 OK"},
        {"any other player keeps it", "55.mp3", "curl/7", "HTTP/1.1 206 Partial Content"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Answer a = fetch(port(), get(row.url, std::string("User-Agent: ") + row.agent + "\r\nRange: bytes=10-19\r\n"),
                         true);
        EXPECT_EQ(a.statusLine, row.status) << a.head;
        // A stream without a known length is announced as 1 GiB.
        if (a.statusLine == "HTTP/1.1 200 OK") {
            EXPECT_EQ(a.headers["Content-Length"], "1073741824");
        } else {
            EXPECT_EQ(a.headers["Content-Range"], "bytes 10-19/1073741824");
        }
    }
    Answer part = fetch(port(), get("55.mp3", "User-Agent: curl/7\r\nRange: bytes=10-19\r\n"), false, 300);
    EXPECT_EQ(part.body, pattern(10, 10));
}

TEST_F(HttpDownloadTest, FakeTailStopsAtTheAnnouncedLength)
{
    feed(m_server, "56.mpeg");
    // Far beyond what the stream holds: zeros, exactly the range's length,
    // then the connection closes as asked.
    Answer a = fetch(port(),
                     get("56.mpeg", "User-Agent: curl/7\r\nRange: bytes=1073000000-1073009999\r\nConnection: close\r\n"),
                     false, 3000);
    EXPECT_EQ(a.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(a.body, std::string(10000, '\0'));
    EXPECT_TRUE(a.closed);
    // An open range ends at the announced length; nothing follows it while
    // the connection stays open.
    Answer open = fetch(port(), get("56.mpeg", "User-Agent: curl/7\r\nRange: bytes=1073741000-\r\n"), false, 1000);
    EXPECT_EQ(open.headers["Content-Range"], "bytes 1073741000-1073741823/1073741824");
    EXPECT_EQ(open.body, std::string(824, '\0'));
    EXPECT_FALSE(open.closed);
}

TEST_F(HttpDownloadTest, AFileThatChangesDuringItsDownloadIsNeverPassedOffAsWhole)
{
    constexpr uint64_t MiB = 1 << 20;
    // The cut lies far past what the server can have in flight when the
    // file changes (its send buffer and the reader's receive buffer).
    const struct {
        const char* name;
        uint64_t before;       // the file's size when it is asked for
        uint64_t after;        // its size once the head came
        const char* range;     // "" for the whole file
        uint64_t announced;    // the head's Content-Length
        uint64_t from, count;  // the body that must come, then the close
    } rows[] = {
        {"shrinks: the download ends short", 16 * MiB, 8 * MiB, "", 16 * MiB, 0, 8 * MiB},
        {"grows: only the announced length", MiB, 2 * MiB, "", MiB, 0, MiB},
        {"a range over the cut ends short", 16 * MiB, 8 * MiB, "Range: bytes=4194304-12582911\r\nConnection: close\r\n",
         8 * MiB, 4 * MiB, 4 * MiB},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = m_root.path() + "/changing.bin";
        std::remove(path.c_str());
        ASSERT_TRUE(writePattern(path, 0, row.before));
        ASSERT_EQ(add(L"changing", path), 0);
        // A small receive buffer: the server is far from the end when the file changes.
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 16384;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        const std::string request = get("changing", row.range);
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::string text;
        ASSERT_TRUE(readUntil(s, text, 5000, [](const std::string& t) { return t.find("\r\n\r\n") != std::string::npos; }));
        const std::size_t headEnd = text.find("\r\n\r\n") + 4;
        EXPECT_NE(text.find("Content-Length: " + std::to_string(row.announced) + "\r\n"), std::string::npos)
            << text.substr(0, headEnd);
        if (row.after < row.before)
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(row.after)), 0);
        else
            ASSERT_TRUE(writePattern(path, row.before, row.after - row.before));
        std::string body = text.substr(headEnd);
        const bool open = readUntil(s, body, 20000, [](const std::string&) { return false; });
        ::close(s);
        EXPECT_FALSE(open) << "the server closes the connection";
        EXPECT_EQ(body.size(), row.count);
        EXPECT_TRUE(body == pattern(row.from, row.count)) << "the bytes differ";
    }
}

} // namespace
