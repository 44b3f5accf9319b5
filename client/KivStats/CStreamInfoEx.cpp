#include "kiv/stats/CStreamInfoEx.h"

#include "kiv/stats/IStatDB.h"
#include "kiv/stats/StreamCategory.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/vek/VUtil.h"

#include <optional>

namespace {

/// The value of name (compared without case); nothing when absent or not a text.
std::optional<std::wstring> find(const VARIANT* pairs, const wchar_t* name)
{
    if (!pairs)
        return std::nullopt;
    std::wstring value;
    try {
        if (VUtil::FindPair_stringNoCase(*pairs, name, value))
            return value;
    } catch (const VekException&) {
    }
    return std::nullopt;
}

std::wstring text(const VARIANT* pairs, const wchar_t* name) { return find(pairs, name).value_or(L""); }

} // namespace

CStreamInfoEx CStreamInfoEx::fromVariant(const VARIANT& parameters)
{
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
    const std::optional<std::wstring> mimetype = find(mediumInfo, L"mimetype");
    const std::optional<std::wstring> mediaType = find(mediumInfo, L"mediaType");
    if (!mimetype && !mediaType) {
        logWarn(L"Could not get mimetype from medium info!");
        return false;
    }
    const std::wstring mime = mimetype.value_or(L"");
    // A recording's own name comes first; the guide title stands in for it.
    const std::wstring nameOrTitle = find(mediumInfo, L"Name").value_or(text(mediumInfo, L"Title"));
    switch (classifyStream(mediaType.value_or(L""), mime, mediumId)) {
    case kStreamWebcam:
        return database.AddWebcamStreamInfo(*this);
    case kStreamLiveTV: {
        // A channel of the library is named by its title alone; its
        // programme is then unknown.
        const std::optional<std::wstring> channel = find(mediumInfo, L"Channel");
        return database.AddLiveTVStreamInfo(*this, channel.value_or(text(mediumInfo, L"Title")),
                                            channel ? text(mediumInfo, L"Title") : L"", text(mediumInfo, L"Genre"));
    }
    case kStreamRecordedTV:
        return database.AddRecordedTVStreamInfo(*this, text(mediumInfo, L"Channel"), nameOrTitle,
                                                text(mediumInfo, L"Genre"));
    case kStreamVideo:
        return database.AddVideoStreamInfo(*this, nameOrTitle);
    case kStreamMusic:
        return database.AddMusicStreamInfo(*this, text(mediumInfo, L"Artist"), text(mediumInfo, L"Genre"));
    case kStreamOther:
        return database.AddOtherStreamInfo(*this);
    default:
        logWarn(L"Unknown stream mimetype is %ls", mime.c_str());
        return true;
    }
}
