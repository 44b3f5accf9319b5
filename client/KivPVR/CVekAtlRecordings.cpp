// The satellite's services of schedules and recordings: a client's new
// schedule, its cancel and its conflicts, the streaming service's reports,
// and the look-ups by medium id.

#include "kiv/pvr/CVekAtl.h"

#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ResultCodes.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <ctime>

int CVekAtl::scheduleRecording(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    const LONG count = VUtil::GetArrayLength(parameters);
    if (count < 12 || count > 15)
        throw VekInvalidParameterException(L"ScheduleRecording takes 12 to 15 elements");
    const std::wstring user = VUtil::GetElementWString(parameters, 0);
    const std::wstring channelName = VUtil::GetElementWString(parameters, 1);
    const std::wstring channel = VUtil::GetElementWString(parameters, 2);
    // The caller sends its local wall clock.
    const int64_t start = LocalWallClockToTime(VUtil::GetDateElement(parameters, 3));
    const int duration = static_cast<int>(VUtil::GetElement_long(parameters, 4) / 1000);
    const std::wstring name = VUtil::GetElementWString(parameters, 5);
    const std::wstring category = VUtil::GetElementWString(parameters, 6);
    const std::wstring description = VUtil::GetElementWString(parameters, 7);
    const std::wstring quality = VUtil::GetElementWString(parameters, 8);
    const std::wstring tuner = VUtil::GetElementWString(parameters, 9);
    const std::wstring subtitle = VUtil::GetElementWString(parameters, 10);
    const int keepUntil = static_cast<int>(VUtil::GetElement_long(parameters, 11));
    const int recordNow = count > 12 ? static_cast<int>(VUtil::GetElement_longOrZero(parameters, 12)) : 0;
    const std::wstring episodeUrl = count > 13 ? VUtil::GetElementWString(parameters, 13) : std::wstring();
    const int force = count >= 15 && VUtil::GetElement_longOrZero(parameters, 14) != 0 ? 1 : 0;
    const int64_t current = static_cast<int64_t>(std::time(nullptr));
    logDebug(L"Times Start %ls %d, Duration %d, Now %ls %d", FormatTimeText(start).c_str(), static_cast<int>(start),
             duration, FormatTimeText(current).c_str(), static_cast<int>(current));
    if (!m_owner)
        return E_PENDING;
    m_owner->schedules().waitForInitialization(kStartWaitMs);

    // The channel is looked up as the user the recording is for: the entry
    // will be that user's, so a channel that user cannot see refuses it.
    std::wstring mime, path, thumbnailId, rating, tags, mediaType;
    const int info = GetMediumInfo(user, channel, mime, path, thumbnailId, rating, tags, mediaType);
    if (info < 0 || mime.empty()) {
        const int code = GetMediumFromId(user, channel, mime);
        if (code != 0)
            return code;
    }
    return m_owner->schedules().Add(user, channelName, mime, channel, thumbnailId, rating, tags, start, duration, name,
                                    category, description, quality, tuner, subtitle, keepUntil, recordNow, episodeUrl,
                                    force, result, false, 0);
}

int CVekAtl::cancelScheduledRecording(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    if (parameters.vt != VT_BSTR)
        throw VekInvalidParameterException(L"the input is no text");
    const int id = GetScheduleIdFromKivMediumId(parameters.bstrVal ? parameters.bstrVal : L"");
    return m_owner && id != 0 ? m_owner->schedules().CancelSchedule(id) : 0;
}

int CVekAtl::recordFinished(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const int duration = static_cast<int>(VUtil::GetElement_long(parameters, 1));
    const std::wstring path = VUtil::GetElementWString(parameters, 2);
    logDebug(L"NotifyRecordComplete: durationSec %d, filepath %ls", duration, path.c_str());
    if (m_owner) {
        m_owner->schedules().NotifyRecordComplete(duration, path);
        m_owner->schedules().RearmRecordingTimer();
    }
    NotifyPVRRecordingChange();
    return 0;
}

int CVekAtl::recordStarted(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring path = VUtil::GetElementWString(parameters, 2);
    logDebug(L"NotifyRecordStarted: filepath %ls", path.c_str());
    if (m_owner)
        m_owner->schedules().NotifyRecordStarted(path);
    NotifyPVRRecordingChange();
    return 0;
}

int CVekAtl::recordStartedAsync(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring path = VUtil::GetElementWString(parameters, 2);
    logDebug(L"NotifyRecordStartedAsync: filepath %ls", path.c_str());
    if (m_owner)
        m_owner->schedules().NotifyRecordStartedAsync(path);
    NotifyPVRRecordingChange();
    return 0;
}

int CVekAtl::recordFailedAsync(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring path = VUtil::GetElementWString(parameters, 2);
    logDebug(L"NotifyRecordFailedAsync: filepath %ls", path.c_str());
    if (m_owner)
        m_owner->schedules().NotifyRecordFailedAsync(path);
    NotifyPVRRecordingChange();
    return 0;
}

int CVekAtl::getConflicts(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    const std::wstring id = VUtil::GetElementWString(parameters, 0);
    return m_owner ? m_owner->schedules().GetConflicts(id, result) : E_PENDING;
}

int CVekAtl::getFileFromId(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    const std::wstring id = VUtil::GetElementWString(parameters, 1);
    if (!m_owner)
        return E_PENDING;
    if (!result)
        return E_POINTER;
    // The recording itself; its thumbnail has a service of its own.
    return m_owner->schedules().GetFilenameFromID(id, false, *result);
}

int CVekAtl::getFileInfoFromId(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    const std::wstring id = VUtil::GetElementWString(parameters, 1);
    if (!m_owner)
        return E_PENDING;
    if (!result)
        return E_POINTER;
    return m_owner->schedules().GetFileInfoFromID(id, *result);
}

int CVekAtl::getFileListInfoFromId(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    if (!m_owner)
        return E_PENDING;
    if (!result)
        return E_POINTER;
    return m_owner->schedules().GetFileListInfoFromID(parameters, *result);
}

int CVekAtl::thumbnailNeeded(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    const std::wstring path = VUtil::GetElementWString(parameters, 0);
    if (m_owner)
        m_owner->schedules().NotifyThumbnailNeeded(path);
    return 0;
}

int CVekAtl::setFilePlayPosition(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VUtil::GetElementWString(parameters, 0);
    const std::wstring id = VUtil::GetElementWString(parameters, 1);
    const int position = static_cast<int>(VUtil::GetElement_long(parameters, 2));
    logDebug(L"PVRVek::SetFilePlayPosition, %ls, %d", id.c_str(), position);
    return m_owner ? m_owner->schedules().SetPlayPosition(id, position) : E_PENDING;
}

int CVekAtl::removeAllKivPasses(const wchar_t*, const VARIANT&, VARIANT*)
{
    logDebug(L"[CVekAtl::RemoveAllKivPasses]");
    if (m_owner)
        m_owner->schedules().removeOcleanupInvalidEntries();
    return 0;
}
