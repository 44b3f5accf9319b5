#include "kiv/tunercapture/ScanEntry.h"

#include "kiv/tunercapture/DeviceDecodeUtils.h"

#include "kiv/foundation/CBBLog.h"

#include <vector>

namespace {

constexpr const wchar_t* kSeparator = L"/#/";

} // namespace

const wchar_t* defaultTunerChannel(const std::wstring& mediumType)
{
    if (mediumType == L"tv.channel.analog")
        return L"4";
    if (mediumType == L"tv.channel.atsc")
        return L"4/-1/-1";
    if (mediumType == L"tv.channel.dvbt")
        return L"49000/-1/-1/-1/-1";
    return nullptr;
}

HRESULT startScanForDevice(const std::wstring& url, const DeviceOpener& openDevice)
{
    std::wstring rest = url;
    for (auto at = rest.find(L"tuner://"); at != std::wstring::npos; at = rest.find(L"tuner://"))
        rest.erase(at, 8);
    std::vector<std::wstring> parts;
    splitString(rest, kSeparator, parts);
    if (parts.size() < 2) {
        logWarn(L"Wrong path for device %ls", rest.c_str());
        return E_FAIL;
    }
    if (parts[0] == L"tv.webcam") {
        logWarn(L"No scan for webcams %ls", rest.c_str());
        return E_FAIL;
    }
    const wchar_t* channel = defaultTunerChannel(parts[0]);
    if (!channel) {
        logWarn(L"Unsupported mediaType %ls", parts[0].c_str());
        return E_FAIL;
    }
    return openDevice(L"device://" + parts[0] + kSeparator + channel);
}
