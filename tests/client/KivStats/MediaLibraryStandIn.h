#pragma once
// A small stand-in of the media library's satellite "KivMediaV2" as the
// statistics module meets it: GetMediumInfoFromId answers the fixture pair
// list of a medium id, or 404.

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class MediaLibraryStandIn : public VekSatellite {
public:
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    /// Filled before Connect; read by the handler threads only.
    std::map<std::wstring, Pairs> media;
    /// The streaming service's media played by URL (GetExternalUrlInfoFromId),
    /// which this stand-in answers too.
    std::map<std::wstring, Pairs> urlMedia;

    int medium(const wchar_t*, const VARIANT& in, VARIANT* out) { return answer(media, in, out); }
    int urlMedium(const wchar_t*, const VARIANT& in, VARIANT* out) { return answer(urlMedia, in, out); }

    int answer(const std::map<std::wstring, Pairs>& from, const VARIANT& in, VARIANT* out)
    {
        const auto found = from.find(VUtil::GetElementWString(in, 1));
        if (found == from.end())
            return 404;
        VariantClear(out);
        VUtil::CreateVariantArray(*out, static_cast<LONG>(found->second.size()));
        for (std::size_t i = 0; i < found->second.size(); ++i)
            VUtil::PutPair(*out, static_cast<LONG>(i), found->second[i].first, found->second[i].second);
        return 0;
    }

    /// One medium of each category: live TV, recorded TV, video, music, webcam.
    void addOneOfEach()
    {
        media[L"TV1"] = {{L"mediaType", L"tv.channel.dvb"}, {L"Channel", L"One"}, {L"Title", L"News"}, {L"Genre", L"Info"}};
        media[L"REC"] = {{L"mimetype", L"video/x-ms-dvr"}, {L"Channel", L"Two"}, {L"Name", L"Match"}, {L"Genre", L"Sport"}};
        media[L"VID"] = {{L"mimetype", L"video/mp4"}, {L"Title", L"Film"}};
        media[L"MP3"] = {{L"mimeType", L"audio/mpeg"}, {L"Artist", L"Band"}, {L"Genre", L"Rock"}};
        media[L"D1"] = {{L"mediaType", L"tv.webcam"}};
    }

protected:
    void DeclareServices() override
    {
        AddService(L"GetMediumInfoFromId", L"GetMediumInfoFromId",
                   new VekSatelliteDelegateMember<MediaLibraryStandIn>(this, &MediaLibraryStandIn::medium));
        AddService(L"GetExternalUrlInfoFromId", L"GetExternalUrlInfoFromId",
                   new VekSatelliteDelegateMember<MediaLibraryStandIn>(this, &MediaLibraryStandIn::urlMedium));
    }
};

/// A StreamInfo request: [login, medium, start DATE, duration, bitrate,
/// deviceType, deviceName, streamType, streamFormat].
inline void putStreamInfo(VARIANT& in, const std::wstring& login, const std::wstring& medium, int64_t start,
                          LONG duration, const std::wstring& device = L"Phone")
{
    VUtil::CreateVariantArray(in, 9);
    VUtil::PutElement_wstring(in, 0, login);
    VUtil::PutElement_wstring(in, 1, medium);
    VUtil::PutElement_time(in, 2, start);
    VUtil::PutElement_long(in, 3, duration);
    VUtil::PutElement_long(in, 4, 800);
    VUtil::PutElement_long(in, 5, 2);
    VUtil::PutElement_wstring(in, 6, device);
    VUtil::PutElement_long(in, 7, 1);
    VUtil::PutElement_long(in, 8, 3);
}
