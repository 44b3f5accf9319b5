#pragma once
// Reads PSI sections (PAT, PMT, NIT, SDT, VCT...) from the 188-byte packets
// of a transport stream file: the first complete section of a PID and table
// id, or every section of one table. Every length is checked against the packet and the section; a file
// that is not a transport stream, or ends first, gives no section.

#include "kiv/platform/capture/CaptureResults.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kiv {
namespace capture {

class PsiSectionReader {
public:
    explicit PsiSectionReader(std::string file) : m_file(std::move(file)) {}
    /// Reads from bytes in memory instead of a file (they must outlive it).
    PsiSectionReader(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_inMemory(true) {}

    /// The first section of pid with tableId (whole, header and CRC
    /// included) within timeoutMs of reading; E_FAIL when the file has none.
    HRESULT getSection(uint16_t pid, uint8_t tableId, int timeoutMs, std::vector<uint8_t>& section) const;
    /// The sections of the first table of pid with tableId (one table id
    /// extension and version), numbered 0 to its last, in number order:
    /// all of them, or those found before the file or timeoutMs ran out;
    /// the failure of getSection when none was found.
    HRESULT getSections(uint16_t pid, uint8_t tableId, int timeoutMs, std::vector<std::vector<uint8_t>>& sections) const;
    /// True when the file starts with transport stream packets.
    bool isTransportStream() const;

private:
    /// Hands each whole section of pid with tableId to visit, in stream
    /// order, until visit answers true (S_OK), the time-out runs out or the
    /// file ends (E_FAIL).
    HRESULT scan(uint16_t pid, uint8_t tableId, int timeoutMs,
                 const std::function<bool(std::vector<uint8_t>&&)>& visit) const;

    std::string m_file;
    const uint8_t* m_data{nullptr};
    size_t m_size{0};
    bool m_inMemory{false};
};

} // namespace capture
} // namespace kiv
