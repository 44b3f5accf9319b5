#include "kiv/platform/capture/PsiSectionReader.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kiv {
namespace capture {

namespace {

constexpr size_t kPacket = 188;
constexpr uint8_t kSync = 0x47;

struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};

} // namespace

bool PsiSectionReader::isTransportStream() const
{
    if (m_inMemory)
        return m_size >= 2 * kPacket && m_data[0] == kSync && m_data[kPacket] == kSync;
    std::unique_ptr<FILE, FileCloser> file(std::fopen(m_file.c_str(), "rb"));
    if (!file)
        return false;
    uint8_t packet[kPacket];
    for (int i = 0; i < 2; ++i)
        if (std::fread(packet, 1, kPacket, file.get()) != kPacket || packet[0] != kSync)
            return false;
    return true;
}

HRESULT PsiSectionReader::getSection(uint16_t pid, uint8_t tableId, int timeoutMs, std::vector<uint8_t>& section) const
{
    section.clear();
    std::unique_ptr<FILE, FileCloser> file;
    if (!m_inMemory) {
        file.reset(std::fopen(m_file.c_str(), "rb"));
        if (!file)
            return E_FAIL;
    }
    size_t offset = 0;
    // One whole packet at a time; a partial packet at the end is not read.
    auto nextPacket = [&](uint8_t* packet) {
        if (!m_inMemory)
            return std::fread(packet, 1, kPacket, file.get()) == kPacket;
        if (m_size - offset < kPacket)
            return false;
        std::memcpy(packet, m_data + offset, kPacket);
        offset += kPacket;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::vector<uint8_t> assembling;
    bool collecting = false;
    // Takes whole sections off the front; true when one of the table is found.
    auto complete = [&]() {
        while (assembling.size() >= 3 && assembling[0] != 0xFF) {
            const size_t length = 3 + ((assembling[1] & 0x0F) << 8 | assembling[2]);
            if (assembling.size() < length)
                return false;
            if (assembling[0] == tableId) {
                section.assign(assembling.begin(), assembling.begin() + static_cast<long>(length));
                return true;
            }
            assembling.erase(assembling.begin(), assembling.begin() + static_cast<long>(length));
        }
        if (!assembling.empty() && assembling[0] == 0xFF) { // stuffing: the payload ends here
            assembling.clear();
            collecting = false;
        }
        return false;
    };
    uint8_t packet[kPacket];
    while (nextPacket(packet)) {
        if (std::chrono::steady_clock::now() > deadline)
            return kTimedOut;
        if (packet[0] != kSync)
            return E_FAIL; // lost sync: not a stream we can read on
        const uint16_t packetPid = static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
        if (packetPid != pid)
            continue;
        const bool unitStart = (packet[1] & 0x40) != 0;
        const uint8_t adaptation = (packet[3] >> 4) & 0x3;
        if (adaptation == 0 || adaptation == 2)
            continue; // no payload
        size_t at = 4;
        if (adaptation == 3)
            at += 1 + packet[4];
        if (at >= kPacket)
            continue;
        if (unitStart) {
            const size_t pointer = packet[at++];
            if (at + pointer > kPacket)
                continue; // a pointer past the packet: corrupt
            if (collecting) {
                assembling.insert(assembling.end(), packet + at, packet + at + pointer);
                if (complete())
                    return S_OK;
            }
            assembling.assign(packet + at + pointer, packet + kPacket);
            collecting = true;
        } else if (collecting) {
            assembling.insert(assembling.end(), packet + at, packet + kPacket);
        } else {
            continue;
        }
        if (complete())
            return S_OK;
    }
    return E_FAIL;
}

} // namespace capture
} // namespace kiv
