#include "kiv/tunercapture/ScanEntry.h"

#include "kiv/tunercapture/DeviceDecodeUtils.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"

#include <cwchar>
#include <vector>

namespace {

constexpr const wchar_t* kSeparator = L"/#/";
constexpr const wchar_t* kDevicesKey = L"Software\\Dorvane\\Kiv\\Devices";
constexpr const wchar_t* kDevicePrefix = L"device://";

std::wstring keptValueName(const std::wstring& mediumType) { return L"LastChannel " + mediumType; }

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

void rememberTunerChannel(const std::wstring& deviceUrl)
{
    if (deviceUrl.rfind(kDevicePrefix, 0) != 0)
        return;
    const std::wstring rest = deviceUrl.substr(std::wcslen(kDevicePrefix));
    const std::size_t separator = rest.find(kSeparator);
    // The separator is 3 characters long, so this rejects a URL that ends right after it and names
    // no channel.
    if (separator == std::wstring::npos || separator + 3 == rest.size())
        return;
    const std::wstring mediumType = rest.substr(0, separator);
    if (!defaultTunerChannel(mediumType))
        return;
    std::wstring kept;
    if (registryGetString(kDevicesKey, keptValueName(mediumType), kept) && kept == deviceUrl)
        return;
    writeRegistryString(kDevicesKey, keptValueName(mediumType), deviceUrl);
}

std::wstring tunerChannelUrl(const std::wstring& mediumType)
{
    const wchar_t* fallback = defaultTunerChannel(mediumType);
    if (!fallback)
        return std::wstring();
    std::wstring kept;
    if (registryGetString(kDevicesKey, keptValueName(mediumType), kept) &&
        kept.rfind(kDevicePrefix + mediumType + kSeparator, 0) == 0)
        return kept;
    return kDevicePrefix + mediumType + kSeparator + fallback;
}

HRESULT startScanForDevice(const std::wstring& url, const DeviceOpener& openDevice)
{
    std::wstring rest = url;
    for (auto at = rest.find(L"tuner://"); at != std::wstring::npos; at = rest.find(L"tuner://"))
        rest.erase(at, 8);
    std::vector<std::wstring> parts;
    splitString(rest, kSeparator, parts);
    // The second part has to be there, but its text is used only in the log.
    if (parts.size() < 2) {
        logWarn(L"Wrong path for device %ls", rest.c_str());
        return E_FAIL;
    }
    if (parts[0] == L"tv.webcam") {
        logWarn(L"No scan for webcams %ls", rest.c_str());
        return E_FAIL;
    }
    const std::wstring channel = tunerChannelUrl(parts[0]);
    if (channel.empty()) {
        logWarn(L"Unsupported mediaType %ls", parts[0].c_str());
        return E_FAIL;
    }
    return openDevice(channel);
}
