#include "kiv/streamerproxy/ProfileRequirements.h"

#include "BusValues.h"

namespace kiv::streamerproxy {

namespace {

struct Requirement {
    const wchar_t* name; ///< lower-cased, as a resolved profile holds it
    bool mayBeEmpty;     ///< the engine tests the size keys for presence only
    const wchar_t* reason;
};

// The engine's own rules (its table of setting keys) in the order it reads them.
constexpr Requirement kAnyMedium[] = {
    {L"x", true, L"output width is missing (\"x\")"},
    {L"y", true, L"output height is missing (\"y\")"},
    {L"videocodec", false, L"video codec is missing (\"videoCodec\")"},
    {L"audiocodec", false, L"audio codec is missing (\"audioCodec\")"},
};
constexpr Requirement kVideoMedium[] = {
    {L"videoextension", false, L"extension is missing (\"videoExtension\")"},
    {L"videocontainer", false, L"container is missing (\"videoContainer\")"},
};
constexpr Requirement kAudioMedium[] = {
    {L"audioextension", false, L"extension is missing (\"audioExtension\")"},
    {L"audiocontainer", false, L"container is missing (\"audioContainer\")"},
};

template <std::size_t N> std::wstring firstMissing(const VARIANT& resolved, const Requirement (&rules)[N])
{
    for (const Requirement& rule : rules) {
        std::wstring value;
        if (!busvalues::pairText(resolved, rule.name, value) || (!rule.mayBeEmpty && value.empty()))
            return rule.reason;
    }
    return std::wstring();
}

} // namespace

std::wstring profileMissingValueFor(const VARIANT& resolved, bool audio)
{
    std::wstring reason = firstMissing(resolved, kAnyMedium);
    if (reason.empty())
        reason = audio ? firstMissing(resolved, kAudioMedium) : firstMissing(resolved, kVideoMedium);
    return reason;
}

} // namespace kiv::streamerproxy
