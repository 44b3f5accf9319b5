// The requests that the recorder's satellite sends to the media library,
// the streaming service, the launcher's tray and the TV guide.

#include "kiv/pvr/CVekAtl.h"

#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/Schedules.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/contracts/MediumRecordAnswer.h"
#include "kiv/contracts/SearchMedia.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <algorithm>
#include <ctime>
#include <cwchar>

namespace {

void putTexts(VARIANT& list, std::initializer_list<std::wstring> texts)
{
    VUtil::CreateArray(list, VT_VARIANT, static_cast<LONG>(texts.size()));
    LONG i = 0;
    for (const std::wstring& text : texts)
        VUtil::PutElement_wstring(list, i++, text);
}

/// An array holding one name/value pair.
void putOnePair(VARIANT& list, const std::wstring& name, const std::wstring& value)
{
    VUtil::CreateArray(list, VT_VARIANT, 1);
    VUtil::PutPair(list, 0, name, value);
}

/// A property the library gives as a text or a number.
std::wstring textOf(const VARIANT& value)
{
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return std::wstring();
    case VT_BSTR:
        return value.bstrVal ? value.bstrVal : L"";
    case VT_I4:
        return std::to_wstring(value.lVal);
    case VT_INT:
        return std::to_wstring(value.intVal);
    default:
        throw VekInvalidParameterException(L"Element is not a string");
    }
}

std::wstring elementText(const VARIANT& list, LONG index)
{
    HeldVariant element;
    VUtil::GetElement_VARIANT(list, index, element.v);
    return textOf(element.v);
}

/// Tags as a text, or an array of texts joined by blanks (none at the end).
std::wstring tagsOf(const VARIANT& list, LONG index)
{
    HeldVariant element;
    VUtil::GetElement_VARIANT(list, index, element.v);
    if (!(element.v.vt & VT_ARRAY))
        return textOf(element.v);
    std::wstring joined;
    const LONG count = VUtil::GetArrayLength(element.v);
    for (LONG i = 0; i < count; ++i)
        joined += VUtil::GetElementWString(element.v, i) + L" ";
    while (!joined.empty() && joined.back() == L' ')
        joined.pop_back();
    return joined;
}

/// The query language quotes the identifier: a quote, a backslash or a
/// control character would end the value and add terms of its own.
bool isQuotable(const std::wstring& id)
{
    for (const wchar_t c : id) {
        if (c == L'"' || c == L'\\' || c < 0x20 || (c >= 0x7F && c < 0xA0))
            return false;
    }
    return true;
}

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

} // namespace

int CVekAtl::IsKivMediaReady()
{
    try {
        HeldVariant input, output, codes;
        const LONG sent = Request(L"KivMediaV2", L"IsReady", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0)
            return sent;
        VUtil::CheckSingleRetcode(codes.v, L"IsKivMediaReady");
        return 0;
    } catch (const VekException& e) {
        logDebug(L"IsKivMediaReady: %ls", e.getMessage());
        return 1;
    }
}

void CVekAtl::NotifyPVRRecordingChangeEmpty()
{
    try {
        HeldVariant input, output, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 0);
        Request(L"ALL", L"NotifyPVRRecordingChange", input.v, &output.v, VEK_NOFLAGS, &codes.v);
    } catch (const VekException& e) {
        logError(L"NotifyPVRRecordingChange: %ls", e.getMessage());
    }
}

int CVekAtl::NotifyPVRRecordingChange()
{
    try {
        HeldVariant input, output, codes;
        const int listed = Schedules::GetCurrentlyRecording(input.v);
        if (listed != 0)
            return listed;
        Request(L"ALL", L"NotifyPVRRecordingChange", input.v, &output.v, VEK_NOFLAGS, &codes.v);
    } catch (const VekException& e) {
        logError(L"NotifyPVRRecordingChange: %ls", e.getMessage());
    }
    return 0;
}

void CVekAtl::notifyRecording(const wchar_t* service, const Schedule& schedule)
{
    try {
        HeldVariant input, output, codes;
        putTexts(input.v, {schedule.ChannelName, GetKivMediumIdFromScheduleId(schedule.ID), schedule.Name});
        Request(L"ALL", service, input.v, &output.v, VEK_NOFLAGS, &codes.v);
    } catch (const VekException& e) {
        logError(L"%ls: %ls", service, e.getMessage());
    }
    NotifyPVRRecordingChange();
}

void CVekAtl::NotifyStartRecording(const Schedule& schedule)
{
    logDebug(L"NotifyStartRecording %ls", schedule.ChannelName.c_str());
    notifyRecording(L"NotifyStartRecording", schedule);
}

void CVekAtl::NotifyStopRecording(const Schedule& schedule)
{
    logDebug(L"NotifyStopRecording %ls %ls", schedule.ChannelName.c_str(), schedule.Name.c_str());
    notifyRecording(L"NotifyStopRecording", schedule);
}

void CVekAtl::DisplayTrayBalloon(const std::wstring& title, const std::wstring& text)
{
    try {
        HeldVariant input, output, codes;
        putTexts(input.v, {title, text});
        Request(L"ALL", L"Display Tray Icon Balloon Tip", input.v, &output.v, VEK_NOFLAGS, &codes.v);
    } catch (const VekException& e) {
        logError(L"DisplayTrayBalloon: %ls", e.getMessage());
    }
}

void CVekAtl::SetMediaAttribute(const std::vector<std::wstring>& ids, const std::wstring& name,
                                const std::wstring& value)
{
    try {
        HeldVariant input, list, pairs, output, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(input.v, 0, L"");
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(ids.size()));
        for (size_t i = 0; i < ids.size(); ++i)
            VUtil::PutElement_wstring(list.v, static_cast<LONG>(i), ids[i]);
        VUtil::PutElement_VARIANT(input.v, 1, list.v);
        putOnePair(pairs.v, name, value);
        VUtil::PutElement_VARIANT(input.v, 2, pairs.v);
        VUtil::PutElement_bool(input.v, 3, true);
        const LONG sent = Request(L"any", L"SetMediaAttributes", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0)
            logError(L"SetMediaAttribute vek request: %x", static_cast<unsigned>(sent));
    } catch (const VekException& e) {
        logError(L"SetMediaAttribute: %ls", e.getMessage());
    }
}

void CVekAtl::SetMediaAttributeList(const std::vector<std::wstring>& ids, const std::vector<std::wstring>& names,
                                    const std::vector<std::wstring>& values)
{
    try {
        const size_t count = std::min(ids.size(), std::min(names.size(), values.size()));
        HeldVariant input, list, output, codes;
        // The library reads the optional flag from element 3, as for SetMediaAttributes.
        VUtil::CreateArray(input.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(input.v, 0, L"");
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(count));
        for (size_t i = 0; i < count; ++i) {
            HeldVariant item, pairs;
            VUtil::CreateArray(item.v, VT_VARIANT, 2);
            VUtil::PutElement_wstring(item.v, 0, ids[i]);
            putOnePair(pairs.v, names[i], values[i]);
            VUtil::PutElement_VARIANT(item.v, 1, pairs.v);
            VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), item.v);
        }
        VUtil::PutElement_VARIANT(input.v, 1, list.v);
        VUtil::PutElement_bool(input.v, 3, true);
        const LONG sent = Request(L"any", L"SetMediaAttributeList", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0)
            logError(L"SetMediaAttributes vek request: %x", static_cast<unsigned>(sent));
    } catch (const VekException& e) {
        logError(L"SetMediaAttribute: %ls", e.getMessage());
    }
}

int CVekAtl::GetMediumFromId(const std::wstring& user, const std::wstring& id, std::wstring& mimeType)
{
    try {
        HeldVariant input, output, codes;
        putTexts(input.v, {user, id});
        const LONG sent = Request(L"Any", L"GetMediumFromId", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0)
            return sent;
        VUtil::CheckSingleRetcode(codes.v, L"CVekAtl::GetMediumFromId");
        mimeType = MediumRecordAnswer::read(output.v).mimeType;
        return 0;
    } catch (const VekException& e) {
        logError(L"Exception in CVekAtl::GetMediumFromId %ls", e.getMessage());
        return 1;
    }
}

std::wstring CVekAtl::MimeTypeOfMedium(const std::wstring& mediaType, const std::wstring& streamFormat)
{
    const bool real = streamFormat.find(L'r') != std::wstring::npos;
    if (startsWith(mediaType, L"video.file.recorded.webcam") || startsWith(mediaType, L"tv.webcam"))
        return L"video/x-inputdevice";
    if (startsWith(mediaType, L"video.file.recorded.web"))
        return real ? L"video/x-webreal" : L"video/x-webwin";
    if (startsWith(mediaType, L"audio.file.recorded.web"))
        return real ? L"audio/x-real" : L"audio/x-win";
    if (startsWith(mediaType, L"video.file.uploaded.videomail"))
        return L"video/x-videomail";
    if (startsWith(mediaType, L"audio.file.uploaded.videomail") || startsWith(mediaType, L"audio.file"))
        return L"audio/x-videomail";
    if (startsWith(mediaType, L"video.file.recorded.tv"))
        return L"video/x-tv";
    if (mediaType == L"tv.web" || startsWith(mediaType, L"tv.web."))
        return real ? L"video/x-webreal" : L"video/x-webwin";
    if (mediaType == L"audio.web" || startsWith(mediaType, L"audio.web."))
        return real ? L"audio/x-real" : L"audio/x-win";
    // A digital channel takes the type of its kind (DVB-T or ATSC); the
    // recorder counts both as the one kind of digital tuner the streaming
    // service reports, so that its schedules find one.
    const std::size_t channel = mediaType.find(L"tv.channel");
    if (channel != std::wstring::npos) {
        const std::wstring kind = mediaType.substr(channel + std::wcslen(L"tv.channel"));
        if (kind.empty() || kind.rfind(L".analog", 0) == 0)
            return L"video/x-tv";
        return kind.rfind(L".dvbt", 0) == 0 ? L"video/x-tv-dvbt" : L"video/x-tv-atsc";
    }
    return std::wstring();
}

int CVekAtl::GetMediumInfo(const std::wstring& user, const std::wstring& id, std::wstring& mimeType,
                           std::wstring& path, std::wstring& thumbnailId, std::wstring& rating, std::wstring& tags,
                           std::wstring& mediaType)
{
    if (!isQuotable(id)) {
        logError(L"GetMediumInfo: identifier refused");
        return -1;
    }
    try {
        HeldVariant input, output, codes, first;
        kiv::contracts::SearchMediaRequest request;
        request.login = user;
        request.query = L"kivMediumId=\"" + id + L"\"";
        request.fields = L"path, mediaType, streamFormat, thumbnailId, rating, tags, mimeType";
        request.count = 1;
        kiv::contracts::encode(request, input.v);
        const LONG sent = Request(L"Any", L"SearchMedia", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0)
            return sent;
        VUtil::CheckSingleRetcode(codes.v, L"GetMediumInfo");
        kiv::contracts::SearchMediaAnswer answer;
        kiv::contracts::decode(kiv::contracts::WireValue::takeSlot(output.v, 0).edit(), answer);
        if (answer.itemTotal <= 0)
            return -1;
        // The item's values stand in the order of the fields asked.
        VUtil::GetElement_VARIANT(answer.items.get(), 0, first.v);
        const std::wstring foundPath = elementText(first.v, 1);
        const std::wstring foundType = elementText(first.v, 2);
        const std::wstring format = elementText(first.v, 3);
        const std::wstring foundThumbnail = elementText(first.v, 4);
        const std::wstring foundRating = elementText(first.v, 5);
        const std::wstring foundTags = tagsOf(first.v, 6);
        const std::wstring mime = MimeTypeOfMedium(foundType, format);
        // Nothing is given out for a medium that cannot be streamed as known.
        if (mime.empty())
            return -1;
        mimeType = mime;
        path = foundPath;
        mediaType = foundType;
        thumbnailId = foundThumbnail;
        rating = foundRating;
        tags = foundTags;
        return 0;
    } catch (const VekException& e) {
        logError(L"GetMediumInfo: %ls", e.getMessage());
        return -1;
    }
}

void CVekAtl::removeImported(const std::vector<std::wstring>& ids, bool flag, bool removeAll, const wchar_t* failure)
{
    try {
        std::vector<std::wstring> removed, marked, markedTypes;
        for (const std::wstring& id : ids) {
            const std::wstring mediaType = GetMediaTypeFromKivMediumId(id);
            if (!removeAll && mediaType.find(L"schedule") == std::wstring::npos) {
                marked.push_back(id);
                markedTypes.push_back(L"deleted." + mediaType);
            } else {
                removed.push_back(id);
            }
        }
        if (!removed.empty()) {
            HeldVariant input, list, output, codes;
            VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(removed.size()));
            for (size_t i = 0; i < removed.size(); ++i) {
                logDebug(L"DeleteMedium %ls", removed[i].c_str());
                HeldVariant item;
                putOnePair(item.v, L"kivMediumId", removed[i]);
                VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), item.v);
            }
            VUtil::CreateArray(input.v, VT_VARIANT, 5);
            VUtil::PutElement_wstring(input.v, 0, L"PVR");
            VUtil::PutElement_VARIANT(input.v, 1, list.v);
            VUtil::PutElement_bool(input.v, 3, false);
            VUtil::PutElement_bool(input.v, 4, flag);
            const LONG sent = Request(L"any", L"RemoveImportedMedia", input.v, &output.v, VEK_NOFLAGS, &codes.v);
            if (sent != 0)
                logError(L"DeleteMedia vek request: %x", static_cast<unsigned>(sent));
        }
        if (!marked.empty())
            SetMediaAttributeList(marked, std::vector<std::wstring>(marked.size(), L"mediaType"), markedTypes);
    } catch (const VekException& e) {
        logError(failure, e.getMessage());
    }
}

void CVekAtl::DeleteMedia(const VARIANT& ids, bool flag, bool removeAll)
{
    std::vector<std::wstring> list;
    try {
        const LONG count = VUtil::GetArrayLength(ids);
        for (LONG i = 0; i < count; ++i)
            list.push_back(VUtil::GetElementWString(ids, i));
    } catch (const VekException& e) {
        logError(L"DeleteMedia: %ls", e.getMessage());
        return;
    }
    removeImported(list, flag, removeAll, L"DeleteMedia: %ls");
}

void CVekAtl::DeleteMedia(const std::vector<std::wstring>& ids, bool flag, bool removeAll)
{
    if (!ids.empty())
        removeImported(ids, flag, removeAll, L"DeleteMedia: %ls");
}

void CVekAtl::DeleteMedium(const std::wstring& id, bool flag, bool removeAll)
{
    removeImported({id}, flag, removeAll, L"DeleteMedium: %ls");
}

void CVekAtl::DeleteMedia(int localId, bool isSeasonPass, bool flag)
{
    const std::wstring id =
        isSeasonPass ? GetKivMediumIdFromSeasonPassId(localId) : GetKivMediumIdFromScheduleId(localId);
    removeImported({id}, flag, isSeasonPass, L"DeleteMedium: %ls");
}

int CVekAtl::ProcessTranscodeUrl(const std::wstring& url, const std::wstring& mimeType,
                                 const std::wstring& mediaType, std::wstring& id)
{
    try {
        HeldVariant input, pairs, output, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 4);
        VUtil::PutElement_wstring(input.v, 0, url);
        VUtil::CreateArray(pairs.v, VT_VARIANT, 2);
        VUtil::PutPair(pairs.v, 0, L"mimeType", mimeType);
        VUtil::PutPair(pairs.v, 1, L"mediaType", mediaType);
        VUtil::PutElement_VARIANT(input.v, 1, pairs.v);
        VUtil::PutElement_bool(input.v, 3, false);
        const LONG sent = Request(L"Any", L"ProcessTranscodeUrl", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0)
            return sent;
        id = VUtil::GetElementWString(output.v, 0);
        return 0;
    } catch (const VekException& e) {
        logError(L"ProcessTranscodeUrl: %ls", e.getMessage());
        return -1;
    }
}

bool CVekAtl::GetTVGuideSchedule(const std::wstring& programName, VARIANT& listing)
{
    logDebug(L"CVekAtl::GetTVGuideSchedule %ls", programName.c_str());
    try {
        const int64_t start = static_cast<int64_t>(std::time(nullptr)) - GetLocalTimeOffset();
        HeldVariant input, output, codes;
        VUtil::CreateArray(input.v, VT_VARIANT, 6);
        VUtil::PutElement_wstring(input.v, 0, programName);
        VUtil::PutElement_wstring(input.v, 1, L"");
        VUtil::PutElement_wstring(input.v, 2, L"");
        VUtil::PutElement_time(input.v, 3, start);
        VUtil::PutElement_time(input.v, 4, start + 604800);
        VUtil::PutElement_long(input.v, 5, 1000);
        Request(L"any", L"SearchTVListings", input.v, &output.v, VEK_NOFLAGS, &codes.v);
        VUtil::CheckSingleRetcode(codes.v, L"SearchTVListings");
        VUtil::GetElement_VARIANT(output.v, 0, listing);
        return true;
    } catch (const VekException& e) {
        logError(L"SeasonPassChecker::AddProgramEpisodes: %ls", e.getMessage());
        return false;
    }
}

int CVekAtl::videoThumbnailCallback(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    try {
        HeldVariant output, codes;
        const LONG sent =
            Request(L"KivMediaV2", L"VideoThumbnailCallback", parameters, &output.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0) {
            logError(L"VideoThumbnailCallback vek request error: %x", static_cast<unsigned>(sent));
            return -1;
        }
        // The empty reply when no media library serves it: the report is lost.
        if (!(output.v.vt & VT_ARRAY) || VUtil::GetArrayLength(output.v) == 0) {
            logError(L"VideoThumbnailCallback vek request error: no media library answered");
            return -1;
        }
        // The library's output goes back as the service's own.
        if (result)
            VUtil::GetElement_VARIANT(output.v, 0, *result);
        return 0;
    } catch (const VekException& e) {
        logError(L"VideoThumbnailCallback: %ls", e.getMessage());
        return -1;
    }
}
