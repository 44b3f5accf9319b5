/*
 * Turns a reported stream into one record of the statistics store. The positional array becomes a
 * stream object first; the caller then attaches the medium's pairs, and record draws the type and
 * the names from them. The category picks the store method, and the names travel beside the stream
 * as separate arguments. A missing name becomes an empty text and does not stop the recording.
 */
#include "kiv/stats/CStreamInfoEx.h"

#include "kiv/stats/IStatDB.h"
#include "kiv/stats/StreamCategory.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/contracts/MediumInfoAnswer.h"
#include "kiv/vek/VUtil.h"

#include <optional>

namespace {

/// The medium's pairs up to the first that is not well formed; none when
/// there is no pair list.
MediumInfoAnswer pairsOf(const VARIANT* pairs)
{
    if (pairs) {
        // A VekException ends in the empty answer, which record refuses for lack of a type, so it
        // does not reach the bus handler.
        try {
            return MediumInfoAnswer::fromPairs(*pairs);
        } catch (const VekException&) {
        }
    }
    return MediumInfoAnswer();
}

std::wstring text(const MediumInfoAnswer& info, const wchar_t* name) { return info.find(name).value_or(L""); }

} // namespace

CStreamInfoEx CStreamInfoEx::fromVariant(const VARIANT& parameters)
{
    // Comes before the reads below, which go up to index 8, the ninth element.
    VUtil::checkArrayType(parameters, VT_VARIANT, 9, true, L"StreamInfo");
    CStreamInfoEx info;
    info.login = VUtil::GetElementWString(parameters, 0);
    info.mediumId = VUtil::GetElementWString(parameters, 1);
    info.startTime = VUtil::GetDateElement(parameters, 2);
    info.duration = VUtil::GetElement_long(parameters, 3);
    info.bitrate = VUtil::GetElement_long(parameters, 4);
    info.deviceType = VUtil::GetElement_long(parameters, 5);
    info.deviceName = VUtil::GetElementWString(parameters, 6);
    info.streamType = VUtil::GetElement_long(parameters, 7);
    info.streamFormat = VUtil::GetElement_long(parameters, 8);
    return info;
}

bool CStreamInfoEx::record(IStatDB& database) const
{
    const MediumInfoAnswer info = pairsOf(mediumInfo);
    const std::optional<std::wstring> mimetype = info.find(L"mimetype");
    const std::optional<std::wstring> mediaType = info.find(L"mediaType");
    // One of the two is enough: with mediaType "audio.file" and no mimetype the stream is still
    // classified as music.
    if (!mimetype && !mediaType) {
        logWarn(L"Could not get mimetype from medium info!");
        return false;
    }
    const std::wstring mime = mimetype.value_or(L"");
    // A recording's own name comes first; the guide title stands in for it.
    const std::wstring nameOrTitle = info.find(L"Name").value_or(text(info, L"Title"));
    switch (classifyStream(mediaType.value_or(L""), mime, mediumId)) {
    case kStreamWebcam:
        return database.AddWebcamStreamInfo(*this);
    case kStreamLiveTV: {
        // A channel of the library is named by its title alone; its
        // programme is then unknown.
        const std::optional<std::wstring> channel = info.find(L"Channel");
        // With Channel "One" and Title "News" the programme is "News"; with only Title "One" the
        // channel is "One" and the programme empty.
        return database.AddLiveTVStreamInfo(*this, channel.value_or(text(info, L"Title")),
                                            channel ? text(info, L"Title") : L"", text(info, L"Genre"));
    }
    case kStreamRecordedTV:
        return database.AddRecordedTVStreamInfo(*this, text(info, L"Channel"), nameOrTitle,
                                                text(info, L"Genre"));
    case kStreamVideo:
        return database.AddVideoStreamInfo(*this, nameOrTitle);
    case kStreamMusic:
        return database.AddMusicStreamInfo(*this, text(info, L"Artist"), text(info, L"Genre"));
    case kStreamOther:
        return database.AddOtherStreamInfo(*this);
    // Answers true, so the sender gets 0 and not a refusal for a type that no rule knows.
    default:
        logWarn(L"Unknown stream mimetype is %ls", mime.c_str());
        return true;
    }
}
