/*
 * Lists the known tuning spaces and turns a tune request into the name of the channel's file.
 */
#include "kiv/platform/capture/TuningSpace.h"

#include <cwctype>

namespace kiv {
namespace capture {

const std::vector<TuningSpace>& TuningSpace::all()
{
    // Built once and kept until the program ends, so pointers returned by find() stay valid.
    static const std::vector<TuningSpace> spaces{
        {L"ATSC", L"ATSC Digital Antenna", false}, {L"DVB-T", L"Local DVB-T Digital Antenna", true},
        {L"Cable", L"Digital Cable", true},         {L"Antenna", L"Analog TV", false},
        {L"AuxIn1", L"Analog AuxIn", false},
    };
    return spaces;
}

// Ignores case, so "dvb-t" finds "DVB-T"; an unknown name gives null.
const TuningSpace* TuningSpace::find(const std::wstring& uniqueName)
{
    for (const auto& space : all()) {
        if (space.uniqueName.size() != uniqueName.size())
            continue;
        bool same = true;
        for (size_t i = 0; same && i < uniqueName.size(); ++i)
            same = std::towlower(space.uniqueName[i]) == std::towlower(uniqueName[i]);
        if (same)
            return &space;
    }
    return nullptr;
}

// An empty result means that the request names no channel. A carrier frequency of 506000 in DVB-T
// gives "506000.ts", physical channel 27 in ATSC gives "ch27.ts", and AuxIn1 has one fixed file
// whatever the locator says.
std::string channelFileName(const TuneRequest& request)
{
    const TuningSpace* space = TuningSpace::find(request.space);
    if (!space)
        return std::string();
    if (space->uniqueName == L"AuxIn1")
        return "auxin1.ts";
    if (space->byFrequency)
        return request.locator.carrierFrequency > 0 ? std::to_string(request.locator.carrierFrequency) + ".ts"
                                                    : std::string();
    return request.locator.physicalChannel > 0 ? "ch" + std::to_string(request.locator.physicalChannel) + ".ts"
                                               : std::string();
}

} // namespace capture
} // namespace kiv
