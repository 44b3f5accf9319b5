/*
 * Reports one playback to the bus as a nine-element StreamInfo request. The duration and rate are
 * worked out from the times and byte count, and profile settings are turned into number codes by
 * the local helpers. Playbacks that are too short or carried too little data are turned down
 * before anything is sent.
 */
#include "kiv/streamerproxy/CKivStatsInterface.h"

#include "kiv/streamerproxy/CVekCtl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <cwctype>

namespace kiv::streamerproxy {

namespace {

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// A missing key reads the same as an empty value, so callers fall through to their defaults.
std::wstring setting(const StreamProfileSettings& profile, const wchar_t* name)
{
    auto found = profile.find(name);
    return found == profile.end() ? std::wstring() : found->second;
}

// Case is ignored, so "FLV" gives 3. An unknown or empty container gives 4.
int containerCode(const std::wstring& container)
{
    const std::wstring c = lower(container);
    if (c == L"asf")
        return 0;
    if (c == L"rm")
        return 1;
    if (c == L"3gp")
        return 2;
    if (c == L"flv")
        return 3;
    return 4;
}

} // namespace

int CKivStatsInterface::StreamInfo(const std::wstring& user, const std::wstring& mediumId, int64_t start,
                                   int64_t end, int64_t bytes, bool flag,
                                   std::shared_ptr<const StreamProfileSettings> profile)
{
    if (!profile) {
        logDebug(L"[CKivStatsInterface::StreamInfo] profileInfo pointer is null");
        return E_FAIL;
    }
    // Subtracting the low 32 bits still works across a wrap: start 0xFFFFFFFE and end 0x100000003
    // give 5. An end before the start comes out negative and is rejected below.
    const int32_t duration = static_cast<int32_t>(static_cast<uint32_t>(end) - static_cast<uint32_t>(start));
    // With times in seconds this is kilobits per second: 1250000 bytes over 10 give 1000. Integer
    // division makes it 0 below 125 bytes per second.
    const int64_t rate = duration > 0 ? bytes * 8 / (static_cast<int64_t>(duration) * 1000) : 0;
    if (duration <= 3 || rate == 0)
        return E_FAIL;

    int scaleMode = 0;
    if (lower(setting(*profile, L"scale")) == L"always")
        scaleMode = 2;
    // Tested last, so an "auto" resolution overrides a scale of "always".
    if (lower(setting(*profile, L"resolution")) == L"auto")
        scaleMode = 0;
    const int container = containerCode(setting(*profile, L"videoContainer"));

    LONG sent = 0;
    try {
        HeldVariant input, result, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 9);
        VUtil::PutElement_wstring(input.v, 0, user);
        VUtil::PutElement_wstring(input.v, 1, mediumId);
        VUtil::PutElement_time(input.v, 2, start);
        VUtil::PutElement_long(input.v, 3, duration);
        VUtil::PutElement_long(input.v, 4, static_cast<LONG>(rate));
        VUtil::PutElement_long(input.v, 5, scaleMode);
        VUtil::PutElement_wstring(input.v, 6, setting(*profile, L"model"));
        VUtil::PutElement_long(input.v, 7, flag ? 1 : 0);
        VUtil::PutElement_long(input.v, 8, container);
        sent = CVekCtl::send(L"Any", L"StreamInfo", input.v, &result.v, VEK_ASYNCHRONOUS, &codes.v);
        if (sent != 0)
            logDebug(L"[CKivStatsInterface::StreamInfo] StreamInfo returned error %x", static_cast<unsigned>(sent));
        else
            VUtil::CheckSingleRetcode(codes.v, nullptr);
    } catch (const VekException& e) {
        logDebug(L"[CKivStatsInterface::StreamInfo] Unexpected error: %ls", e.getMessage());
    }
    // Only the transport result is returned. A refusal or an exception is logged and leaves sent
    // as it was, so 0 does not prove that the report was accepted.
    return sent;
}

} // namespace kiv::streamerproxy
