// A test tool: turns the RTP packets of an ffmpeg RTP output into an encoder
// feed for a receiver of its own, writes the receiver's RTP description with
// a port filled in, and sends what the receiver queued as RTP to that port
// (and the original packets to a second port, for comparison).
// Usage: FeedRelay RTP_PORT FFMPEG_SDP OUT_SDP PROBE_PORT COPY_PORT
#include "FeedDatagrams.h"

#include "kiv/rtsp/CEncRecManager.h"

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

using namespace feedtest;

namespace {

constexpr int kFeedPort = 30001;

int udpBound(int port)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        return -1;
    return s;
}

void sendTo(int s, int port, const uint8_t* data, std::size_t size)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(s, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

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
    if (argc != 6) {
        std::fprintf(stderr, "usage: FeedRelay RTP_PORT FFMPEG_SDP OUT_SDP PROBE_PORT COPY_PORT\n");
        return 2;
    }
    const int rtpPort = std::atoi(argv[1]);
    const int probePort = std::atoi(argv[4]);
    const int copyPort = std::atoi(argv[5]);
    const int rtp = udpBound(rtpPort);
    const int out = udpBound(0);
    if (rtp < 0 || out < 0) {
        std::perror("bind");
        return 1;
    }
    CEncRecManager manager;
    manager.Initialize(kFeedPort, 1);
    CEncReceiver* receiver = manager.receiver(0);
    if (!receiver->bound()) {
        std::fprintf(stderr, "no feed port\n");
        return 1;
    }
    const int feedPort = receiver->port();

    bool announced = false;
    bool written = false;
    int packets = 0;
    uint16_t sequence = 0;
    auto lastPacket = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        pollfd entry{rtp, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) {
            const ssize_t got = ::recv(rtp, buffer.data(), buffer.size(), 0);
            if (got >= 12) {
                lastPacket = std::chrono::steady_clock::now();
                sendTo(out, copyPort, buffer.data(), std::size_t(got));
                if (!announced) {
                    const std::string sdp = readAll(argv[2]);
                    Properties general;
                    general.number("SureStream", 1).number("StreamNumber", -1).number("StreamCount", 1);
                    general.text("StreamID", "1").text("Seekable", "0");
                    Properties video;
                    video.number("StreamNumber", 0).number("MaxBitRate", 500000);
                    video.text("MimeType", "video/" + attribute(sdp, "rtpmap").substr(3));
                    video.text("Rtpmap", attribute(sdp, "rtpmap")).text("Fmtp", attribute(sdp, "fmtp"));
                    const Bytes s = setup("1.3gp");
                    sendTo(out, feedPort, s.data(), s.size());
                    for (int i = 0; i < 3; ++i)
                        sendTo(out, feedPort, general.bytes.data(), general.bytes.size());
                    sendTo(out, feedPort, video.bytes.data(), video.bytes.size());
                    announced = true;
                }
                // The RTP header: 12 bytes, the CSRCs and an extension.
                std::size_t header = 12 + 4 * (buffer[0] & 0x0F);
                if ((buffer[0] & 0x10) && std::size_t(got) >= header + 4)
                    header += 4 + 4 * ((buffer[header + 2] << 8) | buffer[header + 3]);
                if (std::size_t(got) >= header) {
                    DataHeader h;
                    h.sequence = uint32_t(packets);
                    h.timeB = (uint32_t(buffer[4]) << 24) | (buffer[5] << 16) | (buffer[6] << 8) | buffer[7];
                    h.marker = (buffer[1] & 0x80) ? 1 : 0;
                    const Bytes d = data(h, Bytes(buffer.begin() + long(header), buffer.begin() + got));
                    sendTo(out, feedPort, d.data(), d.size());
                    ++packets;
                }
            }
        }
        if (announced && !written && packets >= 30) {
            char sdp[8192];
            int size = sizeof sdp;
            if (manager.GetSDPFile("rtsp://127.0.0.1:954/1.3gp", "127.0.0.1", "1.3gp", sdp, &size) > 0) {
                std::string text(sdp, std::size_t(size));
                const std::string media = "m=video 0 ";
                const std::size_t at = text.find(media);
                if (at != std::string::npos)
                    text.replace(at, media.size(), "m=video " + std::to_string(probePort) + " ");
                const std::string tmp = std::string(argv[3]) + ".tmp";
                std::ofstream(tmp, std::ios::binary) << text;
                std::rename(tmp.c_str(), argv[3]);
                written = true;
            }
        }
        // What the receiver queued goes out as RTP, in its own order.
        if (std::shared_ptr<CPacketStream> stream = receiver->packetStream()) {
            MediaPacketPtr p;
            uint32_t length = 0;
            int delay = 0;
            while (stream->GetPriorityPacket(&p, &length, true, &delay, 0) == 1) {
                if (!written)
                    continue;
                Bytes packet(12, 0);
                packet[0] = 0x80;
                packet[1] = uint8_t((p->marker ? 0x80 : 0) | receiver->GetRtpmapId(0));
                put16(packet, 2, sequence++);
                put32(packet, 4, p->timeB);
                put32(packet, 8, 0x4B495631);
                packet.insert(packet.end(), p->data.begin(), p->data.begin() + length);
                sendTo(out, probePort, packet.data(), packet.size());
            }
        }
        if (announced && std::chrono::steady_clock::now() - lastPacket > std::chrono::seconds(2))
            break;
    }
    std::printf("relayed %d packets\n", packets);
    return written ? 0 : 1;
}
