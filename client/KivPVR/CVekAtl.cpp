#include "kiv/pvr/CVekAtl.h"

#include "kiv/pvr/Config.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"

#include <cwctype>

namespace {

using Method = int (CVekAtl::*)(const wchar_t*, const VARIANT&, VARIANT*);

const wchar_t* const kConfigKey = L"SOFTWARE\\Dorvane\\Kiv\\Config";

/// A handler that serves only one sender (when one is named).
class CheckedHandler : public VekSatelliteDelegateGeneric {
public:
    CheckedHandler(CVekAtl* object, Method method, const wchar_t* sender)
        : m_object(object), m_method(method), m_sender(sender)
    {
    }
    int Invoke(const wchar_t* source, const VARIANT& parameters, VARIANT* result) override
    {
        if (m_sender && (!source || std::wcscmp(source, m_sender) != 0)) {
            logWarn(L"TzPVR: request from %ls refused", source ? source : L"");
            return CVekAtl::kRefused;
        }
        return (m_object->*m_method)(source, parameters, result);
    }

private:
    CVekAtl* m_object;
    Method m_method;
    const wchar_t* m_sender;
};

bool equalsNoCase(const std::wstring& a, const wchar_t* b)
{
    const std::wstring other(b);
    if (a.size() != other.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(other[i]))
            return false;
    }
    return true;
}

bool isNonNegativeInteger(const std::wstring& text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
    }
    return true;
}

void putLong(VARIANT* result, LONG value)
{
    if (!result)
        return;
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = value;
}

} // namespace

CVekAtl::~CVekAtl()
{
    Disconnect();
}

std::wstring CVekAtl::directoryHost()
{
    std::wstring host;
    if (registryGetString(kConfigKey, L"vekDirectory.host", host) && !host.empty())
        return host;
    if (registryGetString(kConfigKey, L"vek.listenAddress", host) && !host.empty())
        return host;
    return L"127.0.0.1";
}

int CVekAtl::ConnectToDirectory()
{
    const std::wstring host = directoryHost();
    const int result = Connect(host.c_str(), L"TzPVR");
    if (result != 0)
        logError(L"Vek Registration returned %d, exiting", result);
    return result;
}

void CVekAtl::DeclareServices()
{
    const wchar_t* const media = L"KivMediaV2";
    const wchar_t* const streamer = L"KivStreamer";
    const wchar_t* const images = L"TzImageProcessor";
    const Method none = &CVekAtl::notImplemented;
    struct Row {
        const wchar_t* name;
        Method method;
        const wchar_t* sender;
    };
    // Registration order is the table's; the help text is the name.
    const Row rows[] = {
        {L"ScheduleRecording", none, nullptr},
        {L"CancelScheduledRecording", none, nullptr},
        {L"RetrySchedule", none, nullptr},
        {L"NotifyTVRecordFinished", none, streamer},
        {L"NotifyDeviceRecordFinished", none, streamer},
        {L"NotifyWebRecordFinished", none, streamer},
        {L"NotifyTVRecordStarted", none, streamer},
        {L"NotifyDeviceRecordStarted", none, streamer},
        {L"NotifyWebRecordStarted", none, streamer},
        {L"NotifyWebRecordStartedAsync", none, streamer},
        {L"NotifyWebRecordFailedAsync", none, streamer},
        {L"AddKivPass", none, nullptr},
        {L"GetConflicts", none, nullptr},
        {L"SetPVRConfig", &CVekAtl::setPVRConfig, nullptr},
        {L"GetPVRConfig", &CVekAtl::getPVRConfig, nullptr},
        {L"GetFileFromId", none, nullptr},
        {L"GetFileInfoFromId", none, nullptr},
        {L"GetFileListInfoFromId", none, nullptr},
        {L"SetPVRVideoRecordingDirectory", none, nullptr},
        {L"SetPVRAudioRecordingDirectory", none, nullptr},
        {L"GetPVRVideoRecordingDirectory", none, nullptr},
        {L"GetPVRAudioRecordingDirectory", none, nullptr},
        {L"GetPVRDiskFreeSpaceRequired", &CVekAtl::getPVRDiskFreeSpaceRequired, nullptr},
        {L"SetPVRDiskFreeSpaceRequired", none, nullptr},
        {L"VideoThumbnailCallback", none, images},
        {L"NotifyThumbnailNeeded", none, streamer},
        {L"SetFilePlayPosition", none, nullptr},
        {L"UpdateMedium", none, media},
        {L"GetPVRRecordPadding", &CVekAtl::getPVRRecordPadding, nullptr},
        {L"SetPVRRecordPadding", none, nullptr},
        {L"RemoveAllKivPasses", none, media},
    };
    for (const Row& row : rows)
        AddService(row.name, row.name, new CheckedHandler(this, row.method, row.sender));
}

int CVekAtl::notImplemented(const wchar_t*, const VARIANT&, VARIANT*)
{
    return kNotImplemented;
}

int CVekAtl::setPVRConfig(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring key = VUtil::GetElementWString(parameters, 0);
    const std::wstring value = VUtil::GetElementWString(parameters, 1);
    // The version and the folders are not client settings: the version is
    // the schema's, and the folder services check and move the folders.
    if (equalsNoCase(key, L"Version") || equalsNoCase(key, L"Video Recording Directory") ||
        equalsNoCase(key, L"Audio Recording Directory")) {
        logWarn(L"SetPVRConfig: key %ls is not set here", key.c_str());
        return kRefused;
    }
    if ((equalsNoCase(key, L"FreeSpaceRequired") || equalsNoCase(key, L"RecordPadding") ||
         equalsNoCase(key, L"StartPadding") || equalsNoCase(key, L"EndPadding")) &&
        !isNonNegativeInteger(value)) {
        logWarn(L"SetPVRConfig: %ls must be a non-negative number", key.c_str());
        return kRefused;
    }
    // The schedule manager re-reads "FreeSpaceRequired" after a change once
    // it keeps that setting in memory.
    return Config::Set(key, value);
}

int CVekAtl::getPVRConfig(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    const std::wstring key = VUtil::GetElementWString(parameters, 0);
    std::wstring value;
    const int code = Config::Get(key, value);
    if (code == 0 && result) {
        VariantClear(result);
        result->vt = VT_BSTR;
        result->bstrVal = SysAllocString(value.c_str());
    }
    return code;
}

int CVekAtl::getPVRDiskFreeSpaceRequired(const wchar_t*, const VARIANT&, VARIANT* result)
{
    putLong(result, pvrWtoi(Config::GetString(L"FreeSpaceRequired")));
    return 0;
}

int CVekAtl::getPVRRecordPadding(const wchar_t*, const VARIANT&, VARIANT* result)
{
    putLong(result, pvrWtoi(Config::GetString(L"RecordPadding")));
    return 0;
}

bool CVekAtl::IsKivMediaReady()
{
    try {
        HeldVariant input, output, codes;
        const LONG sent = Request(L"KivMediaV2", L"IsReady", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        return sent == 0 && VUtil::GetSingleRetcode(codes.v) == 0;
    } catch (const VekException& e) {
        logError(L"IsKivMediaReady: %ls", e.getMessage());
        return false;
    }
}

void CVekAtl::NotifyPVRRecordingChangeEmpty()
{
    try {
        HeldVariant input, output, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 0);
        Request(L"ALL", L"NotifyPVRRecordingChange", input.v, &output.v, VEK_NOFLAGS, &codes.v);
    } catch (const VekException& e) {
        logError(L"Shutdown: %ls", e.getMessage());
    }
}
