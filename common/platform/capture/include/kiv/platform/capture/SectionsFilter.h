#pragma once
// The sections and tables filter of a digital tuner's graph: it reads the
// tables of the channel the tuner has tuned. Each section is handed over in
// the layout the table readers expect: byte 0 the table id; bytes 1-2 a
// little-endian word whose low 12 bits are the section length; bytes 3-4 the
// table id extension, little-endian; byte 5 the version in bits 1-5; byte 6
// the section number; byte 7 the last section number; then the body in
// network byte order and the CRC, as broadcast.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/ChannelSourceFilter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kiv {
namespace capture {

class SectionsFilter : public BaseFilter {
public:
    static constexpr const wchar_t* kName = L"MPEG-2 Sections and Tables";

    explicit SectionsFilter(std::weak_ptr<ChannelSourceFilter> tuner);
    /// The sections of pid with tableId found within timeoutMs; the reader's
    /// failure (a time-out, or E_FAIL when the channel has none) otherwise.
    HRESULT getTable(uint16_t pid, uint8_t tableId, int timeoutMs, std::vector<std::vector<uint8_t>>& sections) const;
    /// A whole broadcast section in the layout above; empty when it is
    /// shorter than its 8-byte header.
    static std::vector<uint8_t> toLayout(const std::vector<uint8_t>& section);

private:
    std::weak_ptr<ChannelSourceFilter> m_tuner;
};

} // namespace capture
} // namespace kiv
