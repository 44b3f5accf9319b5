/*
 * Reads a table from the tuner's current channel file and hands its sections on with two header
 * fields byte-swapped. The tuner is held weakly, so a request after it has gone fails with E_FAIL.
 */
#include "kiv/platform/capture/SectionsFilter.h"

#include "kiv/platform/capture/PsiSectionReader.h"

namespace kiv {
namespace capture {

SectionsFilter::SectionsFilter(std::weak_ptr<ChannelSourceFilter> tuner) : BaseFilter(kName), m_tuner(std::move(tuner))
{
}

std::vector<uint8_t> SectionsFilter::toLayout(const std::vector<uint8_t>& section)
{
    if (section.size() < 8)
        return {};
    std::vector<uint8_t> out(section);
    // Both 16-bit fields arrive high byte first and leave low byte first: B0 1D becomes 1D B0. The
    // other bytes keep their places.
    std::swap(out[1], out[2]);
    std::swap(out[3], out[4]);
    return out;
}

HRESULT SectionsFilter::getTable(uint16_t pid, uint8_t tableId, int timeoutMs,
                                 std::vector<std::vector<uint8_t>>& sections) const
{
    sections.clear();
    const auto tuner = m_tuner.lock();
    if (!tuner)
        return E_FAIL;
    // Copied once, so a retune during the read does not change the file being read.
    const std::string file = tuner->channelFile();
    if (file.empty())
        return E_FAIL;
    std::vector<std::vector<uint8_t>> raw;
    const HRESULT hr = PsiSectionReader(file).getSections(pid, tableId, timeoutMs, raw);
    if (FAILED(hr))
        return hr;
    for (const auto& section : raw) {
        std::vector<uint8_t> converted = toLayout(section);
        if (!converted.empty())
            sections.push_back(std::move(converted));
    }
    return sections.empty() ? E_FAIL : S_OK;
}

} // namespace capture
} // namespace kiv
