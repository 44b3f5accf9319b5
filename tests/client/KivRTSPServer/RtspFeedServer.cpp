// A test tool: the RTSP server on RTSP_PORT with its feed receivers, fed from
// ffmpeg RTP outputs the way a streamer engine feeds it. Each ffmpeg run sent
// to RTP_PORT becomes a stream named "<n>.3gp" (n = 1, 2, ...; its codec from
// the ffmpeg description FFMPEG_SDP); 1.5 s without packets ends it with the
// end-of-stream datagram. EXTENSIONS (comma-separated, default "3gp") names
// the extension of each feed in turn, the last one for the feeds after it.
// Runs until killed.
// Usage: RtspFeedServer RTSP_PORT RTP_PORT FFMPEG_SDP [EXTENSIONS]
#include "FeedDatagrams.h"

#include "kiv/rtsp/CServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace feedtest;

namespace {

// Port 0 leaves the choice to the kernel, which is how main gets its sending socket. A failed
// socket call makes bind fail as well, so the one -1 covers both cases. The socket is on loopback
// only, so nothing outside the machine can feed the server.
int udpBound(int port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Asks for 1 MiB of kernel buffer, because packets queue up there while main sleeps waiting
    // for the ffmpeg description.
    int size = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        return -1;
    return s;
}

void sendTo(int s, int port, const Bytes& b)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Returns the rest of the first matching line up to CR or LF, or an empty text when there is none.
// From "a=rtpmap:96 H264/90000" the name "rtpmap" gives "96 H264/90000".
std::string attribute(const std::string& sdp, const char* name)
{
    const std::regex line(std::string("a=") + name + ":([^\r\n]*)");
    std::smatch m;
    return std::regex_search(sdp, m, line) ? m[1].str() : std::string();
}

std::string readAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: RtspFeedServer RTSP_PORT RTP_PORT FFMPEG_SDP [EXTENSIONS]\n");
        return 2;
    }
    std::vector<std::string> extensions;
    {
        std::stringstream list(argc == 5 ? argv[4] : "3gp");
        for (std::string e; std::getline(list, e, ',');)
            extensions.push_back(e);
        // An empty argument yields no items at all. nameOf subtracts 1 from the size, so the list
        // must hold at least one entry.
        if (extensions.empty())
            extensions.push_back("3gp");
    }
    // Feeds count from 1. With "3gp,mp4" feed 1 is "1.3gp", feed 2 is "2.mp4" and feed 5 is
    // "5.mp4", since the index is held at the last entry.
    auto nameOf = [&extensions](int feed) {
        const std::size_t i = std::min<std::size_t>(std::size_t(feed - 1), extensions.size() - 1);
        return std::to_string(feed) + "." + extensions[i];
    };
    CServer server;
    if (server.Initialize(std::atoi(argv[1]), 30001, 15) != 0) {
        std::fprintf(stderr, "no RTSP port\n");
        return 1;
    }
    // Run gets a thread of its own because the feed loop below keeps main busy. It is not joined,
    // as that loop has no way out.
    std::thread loop([&server] { server.Run(); });
    const int rtp = udpBound(std::atoi(argv[2]));
    const int out = udpBound(0);
    if (rtp < 0 || out < 0) {
        std::perror("bind");
        return 1;
    }
    // Flushed at once, since stdout is fully buffered when it is a pipe and a script waiting for
    // this line would otherwise not see it.
    std::printf("listening on %d\n", server.boundPort());
    std::fflush(stdout);
    int feeds = 0;
    bool running = false;
    uint32_t firstTime = 0;
    uint32_t sequence = 0;
    int feedPort = 0;
    auto lastPacket = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        pollfd entry{rtp, POLLIN, 0};
        // The 50 ms time-out lets the idle check at the bottom run when no packets come, so an end
        // is noticed about 1.5 s after the last packet.
        if (::poll(&entry, 1, 50) > 0) {
            const ssize_t got = ::recv(rtp, buffer.data(), buffer.size(), 0);
            // A fixed RTP header takes 12 bytes. Anything shorter is dropped before it can count
            // as a sign of life or start a feed.
            if (got < 12)
                continue;
            lastPacket = std::chrono::steady_clock::now();
            // The RTP timestamp, big-endian in bytes 4 to 7. The top byte is widened to unsigned
            // first, because shifting a value of 128 or more by 24 would overflow int.
            const uint32_t timeB = (uint32_t(buffer[4]) << 24) | (buffer[5] << 16) | (buffer[6] << 8) | buffer[7];
            if (!running) {
                // A new ffmpeg run: a new stream on the next receiver.
                for (int i = 0; i < 50 && readAll(argv[3]).find("rtpmap") == std::string::npos; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // Read again for each run, after a wait of at most 50 x 20 ms = 1 s for the rtpmap
                // line, since packets can arrive before the description is written.
                const std::string sdp = readAll(argv[3]);
                ++feeds;
                // Receivers are used in turn: feed 1 gets receiver 0, feed 15 gets 14 and feed 16
                // gets 0 again.
                feedPort = server.encRecManager()->receiver((feeds - 1) % 15)->port();
                Properties general;
                general.number("StreamNumber", -1).number("StreamCount", 1).number("EOSTimeOut", 0);
                general.text("StreamID", std::to_string(feeds)).text("Seekable", "0");
                Properties video;
                video.number("StreamNumber", 0).number("AvgBitRate", 300000).number("MaxBitRate", 500000);
                // Drops the payload type and its space, so "96 H264/90000" becomes
                // "video/H264/90000". This counts on a payload type of two digits.
                video.text("MimeType", "video/" + attribute(sdp, "rtpmap").substr(3));
                video.text("Rtpmap", attribute(sdp, "rtpmap")).text("Fmtp", attribute(sdp, "fmtp"));
                sendTo(out, feedPort, setup(nameOf(feeds)));
                for (int i = 0; i < 3; ++i)
                    sendTo(out, feedPort, general.bytes);
                sendTo(out, feedPort, video.bytes);
                // The first packet's timestamp becomes time zero of the feed, and sequence numbers
                // restart with it.
                firstTime = timeB;
                sequence = 0;
                running = true;
                std::printf("feed %s on %d\n", nameOf(feeds).c_str(), feedPort);
                std::fflush(stdout);
            }
            // Each contributing source in the low four bits of byte 0 adds 4 bytes. An extension
            // adds its own 4 byte head and 4 bytes per counted word, so no sources and an
            // extension of 2 words give 12 + 4 + 8 = 24.
            std::size_t header = 12 + 4 * (buffer[0] & 0x0F);
            if ((buffer[0] & 0x10) && std::size_t(got) >= header + 4)
                header += 4 + 4 * ((buffer[header + 2] << 8) | buffer[header + 3]);
            // The extension length comes from the packet and may point past its end. Without this
            // test the payload range below would run backwards.
            if (std::size_t(got) < header)
                continue;
            DataHeader h;
            h.sequence = sequence++;
            // timeB keeps the raw RTP ticks, while timeA counts from the start of the feed. The
            // unsigned difference stays right when the RTP time wraps, and the product needs 64
            // bits: 90000 ticks give 1000000 microseconds.
            h.timeB = timeB;
            // The feed's clock in microseconds, from the 90 kHz RTP time.
            h.timeA = uint32_t(uint64_t(timeB - firstTime) * 1000000ull / 90000ull);
            h.marker = (buffer[1] & 0x80) ? 1 : 0;
            sendTo(out, feedPort, data(h, Bytes(buffer.begin() + long(header), buffer.begin() + got)));
        }
        // Clearing running is what makes the next packet open a new feed with a new number, name
        // and receiver.
        if (running && std::chrono::steady_clock::now() - lastPacket > std::chrono::milliseconds(1500)) {
            sendTo(out, feedPort, endOfStream());
            running = false;
            std::printf("end of feed %d\n", feeds);
            std::fflush(stdout);
        }
    }
}
