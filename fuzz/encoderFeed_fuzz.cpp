// The encoder feed receiver on arbitrary datagrams: the input is cut into
// datagrams by a 16-bit length before each; every one goes through the
// dispatch, then the queued packets are taken and the descriptions built.
#include "kiv/rtsp/CEncReceiver.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    CEncReceiver receiver;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t length = std::min<std::size_t>((std::size_t(data[at]) << 8) | data[at + 1], size - at - 2);
        at += 2;
        // A copy the size of the datagram, so that any read past it is seen.
        std::vector<uint8_t> datagram(data + at, data + at + length);
        receiver.HandlePacket(datagram.data(), datagram.size());
        at += length;
    }
    static char text[16384];
    receiver.GetSDPFile("rtsp://127.0.0.1:954/x.3gp", "127.0.0.1", text, sizeof text);
    receiver.GetRtpSDP(nullptr, text, sizeof text);
    receiver.GetRealMediaSDP("127.0.0.1", text, sizeof text);
    for (int stream = -1; stream <= 2; ++stream) {
        receiver.GetRealMediaSection(stream, text, sizeof text);
        receiver.GetRtpmapId(stream);
    }
    receiver.GetFileLength();
    if (std::shared_ptr<CPacketStream> stream = receiver.packetStream()) {
        MediaPacketPtr packet;
        uint32_t length = 0;
        int delay = 0;
        for (int i = 0; i < 64 && stream->GetPriorityPacket(&packet, &length, false, &delay, i & 1) == 1; ++i)
            if (length > packet->data.size())
                __builtin_trap();
    }
    return 0;
}
