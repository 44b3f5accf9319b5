// RDT control packets from a client on arbitrary bytes: the acknowledgement
// reader and its application to a packet stream that holds kept packets,
// and the session's handling of any control packet (its answers go to a
// socket that is none).
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CRDTSession.h"
#include "kiv/rtsp/RdtPackets.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    auto shared = std::make_shared<CPacketStream>();
    CPacketStream& packets = *shared;
    for (uint16_t s = 0; s < 40; ++s) {
        auto packet = std::make_shared<MediaPacket>();
        packet->marker = static_cast<uint8_t>(s % 4);
        packets.AddSentPacket(s & 1, static_cast<uint16_t>(65260 + s), s, packet);
    }
    // A copy the size of the packet, so that any read past it is seen.
    std::vector<uint8_t> packet(data, data + size);
    kiv::rtsp::rdt::packetType(packet.data(), packet.size());
    for (const auto& entry : kiv::rtsp::rdt::readAcknowledgement(packet.data(), packet.size()))
        kiv::rtsp::rdt::applyAcknowledgement(entry, packets);
    CRDTSession session;
    session.InitInterleaved(nullptr, INVALID_SOCKET, nullptr, shared);
    session.HandleControlPacket(packet.data(), packet.size());
    return 0;
}
