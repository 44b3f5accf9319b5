#include "kiv/pvr/CVekAtl.h"

#include "kiv/pvr/Config.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekException.h"
#include "kiv/foundation/ListenAddress.h"
#include "kiv/foundation/StringCompareNoCase.h"

namespace {

using Method = int (CVekAtl::*)(const wchar_t*, const VARIANT&, VARIANT*);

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

/// A plain text input.
std::wstring plainText(const VARIANT& parameters)
{
    if (parameters.vt != VT_BSTR)
        throw VekInvalidParameterException(L"the input is no text");
    return parameters.bstrVal ? parameters.bstrVal : L"";
}

/// A plain integer input (any integer type).
LONG plainInteger(const VARIANT& parameters)
{
    switch (parameters.vt) {
    case VT_I4:
        return parameters.lVal;
    case VT_INT:
        return parameters.intVal;
    case VT_I2:
        return parameters.iVal;
    case VT_UI1:
        return parameters.bVal;
    default:
        throw VekInvalidParameterException(L"the input is no integer");
    }
}

void putText(VARIANT* result, const std::wstring& value)
{
    if (!result)
        return;
    VariantClear(result);
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(value.c_str());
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
    return kiv::foundation::directoryHost();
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
    struct Row {
        const wchar_t* name;
        Method method;
        const wchar_t* sender;
    };
    // Registration order is the table's; the help text is the name.
    const Row rows[] = {
        {L"ScheduleRecording", &CVekAtl::scheduleRecording, nullptr},
        {L"CancelScheduledRecording", &CVekAtl::cancelScheduledRecording, nullptr},
        {L"RetrySchedule", &CVekAtl::retrySchedule, nullptr},
        {L"NotifyTVRecordFinished", &CVekAtl::recordFinished, streamer},
        {L"NotifyDeviceRecordFinished", &CVekAtl::recordFinished, streamer},
        {L"NotifyWebRecordFinished", &CVekAtl::recordFinished, streamer},
        {L"NotifyTVRecordStarted", &CVekAtl::recordStarted, streamer},
        {L"NotifyDeviceRecordStarted", &CVekAtl::recordStarted, streamer},
        {L"NotifyWebRecordStarted", &CVekAtl::recordStarted, streamer},
        {L"NotifyWebRecordStartedAsync", &CVekAtl::recordStartedAsync, streamer},
        {L"NotifyWebRecordFailedAsync", &CVekAtl::recordFailedAsync, streamer},
        {L"AddKivPass", &CVekAtl::addKivPass, nullptr},
        {L"GetConflicts", &CVekAtl::getConflicts, nullptr},
        {L"SetPVRConfig", &CVekAtl::setPVRConfig, nullptr},
        {L"GetPVRConfig", &CVekAtl::getPVRConfig, nullptr},
        {L"GetFileFromId", &CVekAtl::getFileFromId, nullptr},
        {L"GetFileInfoFromId", &CVekAtl::getFileInfoFromId, nullptr},
        {L"GetFileListInfoFromId", &CVekAtl::getFileListInfoFromId, nullptr},
        {L"SetPVRVideoRecordingDirectory", &CVekAtl::setVideoDirectory, nullptr},
        {L"SetPVRAudioRecordingDirectory", &CVekAtl::setAudioDirectory, nullptr},
        {L"GetPVRVideoRecordingDirectory", &CVekAtl::getVideoDirectory, nullptr},
        {L"GetPVRAudioRecordingDirectory", &CVekAtl::getAudioDirectory, nullptr},
        {L"GetPVRDiskFreeSpaceRequired", &CVekAtl::getPVRDiskFreeSpaceRequired, nullptr},
        {L"SetPVRDiskFreeSpaceRequired", &CVekAtl::setFreeSpaceRequired, nullptr},
        {L"VideoThumbnailCallback", &CVekAtl::videoThumbnailCallback, images},
        {L"NotifyThumbnailNeeded", &CVekAtl::thumbnailNeeded, streamer},
        {L"SetFilePlayPosition", &CVekAtl::setFilePlayPosition, nullptr},
        {L"UpdateMedium", &CVekAtl::updateMedium, media},
        {L"GetPVRRecordPadding", &CVekAtl::getPVRRecordPadding, nullptr},
        {L"SetPVRRecordPadding", &CVekAtl::setRecordPadding, nullptr},
        {L"RemoveAllKivPasses", &CVekAtl::removeAllKivPasses, media},
    };
    for (const Row& row : rows)
        AddService(row.name, row.name, new CheckedHandler(this, row.method, row.sender));
}

int CVekAtl::setPVRConfig(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring key = VUtil::GetElementWString(parameters, 0);
    const std::wstring value = VUtil::GetElementWString(parameters, 1);
    // The version and the folders are not client settings: the version is
    // the schema's, and the folder services check and move the folders.
    if (equalsNoCaseInLocale(key, L"Version") || equalsNoCaseInLocale(key, L"Video Recording Directory") ||
        equalsNoCaseInLocale(key, L"Audio Recording Directory")) {
        logWarn(L"SetPVRConfig: key %ls is not set here", key.c_str());
        return kRefused;
    }
    if ((equalsNoCaseInLocale(key, L"FreeSpaceRequired") || equalsNoCaseInLocale(key, L"RecordPadding") ||
         equalsNoCaseInLocale(key, L"StartPadding") || equalsNoCaseInLocale(key, L"EndPadding")) &&
        !isNonNegativeInteger(value)) {
        logWarn(L"SetPVRConfig: %ls must be a non-negative number", key.c_str());
        return kRefused;
    }
    const int code = Config::Set(key, value);
    // The schedule manager keeps the free space to leave in memory.
    if (code == 0 && equalsNoCaseInLocale(key, L"FreeSpaceRequired") && m_owner)
        m_owner->schedules().LoadFreeSpaceRequired();
    return code;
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


int CVekAtl::retrySchedule(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    // Only a schedule's identifier is retried; any other changes nothing.
    const int id = GetScheduleIdFromKivMediumId(plainText(parameters));
    return m_owner && id != 0 ? m_owner->schedules().RetrySchedule(id) : 0;
}

int CVekAtl::setVideoDirectory(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring folder = plainText(parameters);
    return m_owner ? m_owner->schedules().SetVideoRecordingDirectory(folder) : E_PENDING;
}

int CVekAtl::setAudioDirectory(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring folder = plainText(parameters);
    return m_owner ? m_owner->schedules().SetAudioRecordingDirectory(folder) : E_PENDING;
}

int CVekAtl::getVideoDirectory(const wchar_t*, const VARIANT&, VARIANT* result)
{
    putText(result, m_owner ? m_owner->schedules().videoRecordingDirectory() : std::wstring());
    return 0;
}

int CVekAtl::getAudioDirectory(const wchar_t*, const VARIANT&, VARIANT* result)
{
    putText(result, m_owner ? m_owner->schedules().audioRecordingDirectory() : std::wstring());
    return 0;
}

int CVekAtl::setFreeSpaceRequired(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const LONG value = plainInteger(parameters);
    if (value < 0) {
        logWarn(L"SetPVRDiskFreeSpaceRequired: the value must not be negative");
        return kRefused;
    }
    if (m_owner)
        m_owner->schedules().SetFreeSpaceRequired(static_cast<int>(value));
    return 0;
}

int CVekAtl::setRecordPadding(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const LONG value = plainInteger(parameters);
    if (value < 0) {
        logWarn(L"SetPVRRecordPadding: the padding must not be negative");
        return kRefused;
    }
    Schedules::SetPaddingTime(static_cast<int>(value));
    // The next wake-up moves with the padding.
    if (m_owner)
        m_owner->schedules().RearmRecordingTimer();
    return 0;
}
