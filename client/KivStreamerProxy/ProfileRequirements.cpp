#include "kiv/streamerproxy/ProfileRequirements.h"

#include "BusValues.h"

#include "kiv/platform/Text.h"
#include "kiv/rtspsink/FeedCodecs.h"

#include <cwctype>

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

std::wstring pairValue(const VARIANT& resolved, const wchar_t* name)
{
    std::wstring value;
    busvalues::pairText(resolved, name, value);
    return value;
}

bool isRtsp(std::wstring transport)
{
    for (wchar_t& c : transport)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return transport == L"rtsp";
}

} // namespace

std::wstring profileRtspCodecRefusalFor(const VARIANT& resolved, bool audio)
{
    using namespace kiv::rtspsink;
    if (!isRtsp(pairValue(resolved, audio ? L"audiotransport" : L"videotransport")))
        return std::wstring();
    const std::wstring video = pairValue(resolved, L"videocodec");
    if (!audio && video != L"none" && feedVideoOf(kiv::platform::wideToUtf8(video)) == FeedVideo::Other)
        return L"video codec \"" + video + L"\" cannot be sent over RTSP (it carries mpeg4, h263 or svq video)";
    const std::wstring sound = pairValue(resolved, L"audiocodec");
    if (sound != L"none" && feedAudioOf(kiv::platform::wideToUtf8(sound)) == FeedAudio::Other)
        return L"audio codec \"" + sound + L"\" cannot be sent over RTSP (it carries aac, mp3 or amr_nb audio)";
    return std::wstring();
}

std::wstring profileMissingValueFor(const VARIANT& resolved, bool audio)
{
    std::wstring reason = firstMissing(resolved, kAnyMedium);
    if (reason.empty())
        reason = audio ? firstMissing(resolved, kAudioMedium) : firstMissing(resolved, kVideoMedium);
    return reason;
}

} // namespace kiv::streamerproxy
