/*
 * Translates status words, keep-until numbers, schedule modes and channel mimetypes through
 * constant tables that are searched from the top. An input that no row matches gives a fallback
 * instead of an error: empty text or false for a status, 1 for an unknown keep-until or mode name.
 * The changing state is a process-wide map of thumbnail flags, which both of its accessors touch
 * only while they hold its lock.
 */
#include "kiv/pvr/ScheduleValues.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/ScopedLocks.h"

#include <exception>
#include <map>

namespace {

// In the table below a planned row is always a waiting one too, but not the reverse: an error
// waits without being planned.
struct StatusRow {
    const wchar_t* status;
    const wchar_t* pvrState;
    bool waiting;
    bool planned;
};

const StatusRow kStatuses[] = {
    {L"DVRSTATE_SCHEDULED", L"schedule", true, true},
    {L"DVRSTATE_RECORDING", L"recording", false, false},
    {L"DVRSTATE_COMPLETE", L"complete", false, false},
    {L"DVRSTATE_COMPLETE_PARTIAL", L"partial", false, false},
    {L"DVRSTATE_ERROR", L"error", true, false},
    {L"DVRSTATE_COULD_NOT_CONNECT", L"invalid", true, false},
    {L"DVRSTATE_TUNER_BUSY", L"busy", true, false},
    {L"DVRSTATE_MCE_RUNNING", L"mce", true, false},
    {L"DVRSTATE_DISK_FULL", L"diskfull", true, false},
    {L"DVRSTATE_MISSED", L"missed", true, false},
    {L"DVRSTATE_RETRY", L"retry", true, false},
    {L"DVRSTATE_CONFLICT", L"conflict", true, true},
    {L"DVRSTATE_SKIP", L"skip", true, true},
    {L"DVRSTATE_DELETED", L"deleted", false, false},
};

// Matches the whole word with its letter case. The pointer leads into the constant table, so it
// stays valid; null means an unknown status, which each caller has to handle.
const StatusRow* findStatus(const std::wstring& status)
{
    for (const StatusRow& row : kStatuses) {
        if (status == row.status)
            return &row;
    }
    return nullptr;
}

struct KeepRow {
    int number;
    const wchar_t* name;
};

// The day rows are numbered 10 plus the days, so 13 is AT_LEAST_3_DAYS. Numbers 3 to 10 have no
// row and read back as UNTIL_SPACE_NEEDED.
const KeepRow kKeepUntil[] = {
    {1, L"UNTIL_SPACE_NEEDED"}, {2, L"UNTIL_MANUALLY_DELETED"}, {11, L"AT_LEAST_1_DAY"},
    {12, L"AT_LEAST_2_DAYS"},   {13, L"AT_LEAST_3_DAYS"},       {14, L"AT_LEAST_4_DAYS"},
    {15, L"AT_LEAST_5_DAYS"},   {16, L"AT_LEAST_6_DAYS"},       {17, L"AT_LEAST_7_DAYS"},
};

struct PrefixRow {
    const wchar_t* prefix;
    const wchar_t* mediaType;
};

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    // A text shorter than the prefix is compared as it is and comes out unequal, so "audio" does
    // not start with "audio/x-web" and nothing throws.
    return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

// The first matching row wins, so a table must list a longer prefix before a shorter one that it
// begins with.
template <size_t N>
std::wstring firstPrefix(const PrefixRow (&rows)[N], const std::wstring& mime, const wchar_t* otherwise)
{
    for (const PrefixRow& row : rows) {
        if (startsWith(mime, row.prefix))
            return row.mediaType;
    }
    return otherwise;
}

// The bare "audio" and "video" rows have to stay last. "audio/mpeg" falls through to audio.file,
// but with "video" on top "video/x-videomail" would become recorded TV.
const PrefixRow kMediaTypes[] = {
    {L"video/x-web", L"video.file.recorded.web"},
    {L"audio/x-web", L"audio.file.recorded.web"},
    {L"audio/x-win", L"audio.file.recorded.web"},
    {L"audio/x-ms-asf", L"audio.file.recorded.web"},
    {L"audio/x-real", L"audio.file.recorded.web"},
    {L"video/x-inputdevice", L"video.file.recorded.webcam"},
    {L"video/x-videomail", L"video.file.uploaded.videomail"},
    {L"audio/x-videomail", L"audio.file.uploaded.videomail"},
    {L"audio", L"audio.file"},
    {L"video", L"video.file.recorded.tv"},
};

// The blank that ends the first three is part of what the library stores.
const PrefixRow kSeasonPassMediaTypes[] = {
    {L"video/x-web", L"schedulePass.tv.web "},
    {L"audio/x-web", L"schedulePass.audio.file.recorded.web "},
    {L"video/x-inputdevice", L"schedulePass.tv.webcam "},
    {L"video/x-videomail", L"schedulePass.video"},
    {L"audio/x-videomail", L"schedulePass.audio"},
    {L"audio", L"schedulePass.audio"},
    {L"video", L"schedulePass.tv.channel"},
};

// Indexed by mode minus one, so the order of the texts is the numbering of the modes.
const wchar_t* const kScheduleModes[] = {L"ALL_EPISODES",          L"ONLY_NEW_EPISODES",
                                         L"DAILY_AT_SAME_TIME",    L"WEEKLY_AT_SAME_TIME",
                                         L"WEEKDAYS_AT_SAME_TIME", L"WEEKENDS_AT_SAME_TIME"};

PMutex g_thumbnailLock;
// The map is built on the first call. Use the reference only while g_thumbnailLock is held.
std::map<int, bool>& thumbnails()
{
    static std::map<int, bool> map;
    return map;
}

} // namespace

std::wstring GetPvrState(const std::wstring& status)
{
    const StatusRow* row = findStatus(status);
    return row ? row->pvrState : L"";
}

bool IsWaitingStatus(const std::wstring& status)
{
    const StatusRow* row = findStatus(status);
    return row && row->waiting;
}

bool IsPlannedStatus(const std::wstring& status)
{
    const StatusRow* row = findStatus(status);
    return row && row->planned;
}

int KeepUntilFromName(const std::wstring& name)
{
    for (const KeepRow& row : kKeepUntil) {
        if (name == row.name)
            return row.number;
    }
    return 1;
}

std::wstring KeepUntilName(int keepUntil)
{
    for (const KeepRow& row : kKeepUntil) {
        if (keepUntil == row.number)
            return row.name;
    }
    return L"UNTIL_SPACE_NEEDED";
}

std::wstring GetMediaType(const std::wstring& channelMimetype)
{
    return firstPrefix(kMediaTypes, channelMimetype, L"video.file.recorded");
}

std::wstring GetSeasonPassMediaType(const std::wstring& channelMimetype)
{
    return firstPrefix(kSeasonPassMediaTypes, channelMimetype, L"");
}

std::wstring ScheduleModeToText(int mode)
{
    if (mode >= 1 && mode <= 6)
        return kScheduleModes[mode - 1];
    // Modes outside 1 to 6, such as 0 or 7, read as ALL_EPISODES.
    return kScheduleModes[0];
}

int ScheduleModeFromText(const std::wstring& text)
{
    for (int mode = 1; mode <= 6; ++mode) {
        if (text == kScheduleModes[mode - 1])
            return mode;
    }
    return 1;
}

void SetThumbnailEntry(int id, bool hasThumbnail)
{
    try {
        PScopedLock lock(g_thumbnailLock);
        thumbnails()[id] = hasThumbnail;
    } catch (const std::exception&) {
        logError(L"SetThumbnailEntry problem");
    }
}

bool GetThumbnailEntry(int id)
{
    try {
        PScopedLock lock(g_thumbnailLock);
        // emplace leaves an existing flag alone and stores false for an id not seen before, so a
        // lookup can add an entry.
        return thumbnails().emplace(id, false).first->second;
    } catch (const std::exception&) {
        logError(L"GetThumbnailEntry problem");
        return false;
    }
}
