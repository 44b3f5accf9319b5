#include "kiv/platform/capture/PsiSectionReader.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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
    return scan(pid, tableId, timeoutMs, [&section](std::vector<uint8_t>&& found) {
        section = std::move(found);
        return true;
    });
}

HRESULT PsiSectionReader::getSections(uint16_t pid, uint8_t tableId, int timeoutMs,
                                      std::vector<std::vector<uint8_t>>& sections) const
{
    sections.clear();
    // The table is the one of the first section seen: its extension and
    // version. Its sections are kept in number order, each once.
    int extension = -1, version = -1;
    std::vector<std::vector<uint8_t>> byNumber;
    size_t missing = 0;
    const HRESULT hr = scan(pid, tableId, timeoutMs, [&](std::vector<uint8_t>&& found) {
        if (found.size() < 8)
            return false;
        const int ext = found[3] << 8 | found[4];
        const int ver = (found[5] >> 1) & 0x1F;
        const size_t number = found[6];
        const size_t last = found[7];
        if (extension < 0) {
            extension = ext;
            version = ver;
            byNumber.resize(last + 1);
            missing = last + 1;
        }
        if (ext != extension || ver != version || number >= byNumber.size() || !byNumber[number].empty())
            return false;
        byNumber[number] = std::move(found);
        return --missing == 0;
    });
    for (auto& found : byNumber)
        if (!found.empty())
            sections.push_back(std::move(found));
    // A table whose last sections never came is handed over as far as it
    // came: its readers know from the numbers what is missing.
    if (!sections.empty())
        return S_OK;
    return FAILED(hr) ? hr : E_FAIL;
}

HRESULT PsiSectionReader::scan(uint16_t pid, uint8_t tableId, int timeoutMs,
                               const std::function<bool(std::vector<uint8_t>&&)>& visit) const
{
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
    // Takes whole sections off the front and hands those of the table on;
    // true when the visitor wants no more.
    auto complete = [&]() {
        while (assembling.size() >= 3 && assembling[0] != 0xFF) {
            const size_t length = 3 + ((assembling[1] & 0x0F) << 8 | assembling[2]);
            if (assembling.size() < length)
                return false;
            const bool ours = assembling[0] == tableId;
            std::vector<uint8_t> found;
            if (ours)
                found.assign(assembling.begin(), assembling.begin() + static_cast<long>(length));
            assembling.erase(assembling.begin(), assembling.begin() + static_cast<long>(length));
            if (ours && visit(std::move(found)))
                return true;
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
