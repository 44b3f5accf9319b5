#pragma once
// The guide as the TV-guide module reads it from the grabbers' lineup
// folders: "listing.xml" (channels and programmes), "channellisting.xml"
// (the channels of the whole lineup) and "channelmap.txt" (channel key ->
// media library identifier), searched by exact title within a window of
// local wall-clock time.

#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace kiv::tvxml {

struct GuideProgramme {
    std::wstring title, subtitle, category, description;
    int64_t start{0};    ///< local wall-clock seconds since 1970
    int32_t duration{0}; ///< true seconds between start and stop
    bool isNew{false};
};

struct GuideChannel {
    std::wstring id, name, mimeType, mediumId;
    std::vector<GuideProgramme> programmes;
};

class GuideListing {
public:
    /// XMLTV "YYYYMMDDhhmmss" (local time, an offset after a blank ignored)
    /// as the true instant (calendar fields, daylight saving left to the C
    /// library) and as local wall-clock seconds; false when it does not parse.
    static bool parseTime(const char* text, std::time_t& instant, int64_t& wallClock);

    /// The airings titled exactly title whose start lies in [from, to) (wall
    /// clock), at most limit of them over every lineup below guideFolder/Data;
    /// only channels with an airing are listed.
    static std::vector<GuideChannel> search(const std::string& guideFolder, const std::wstring& title, int64_t from,
                                            int64_t to, int limit);
    /// One lineup folder, for a lineup of the given type.
    static void searchLineup(const std::string& folder, const std::string& type, const std::wstring& title,
                             int64_t from, int64_t to, int& left, std::vector<GuideChannel>& out);

    /// The listing of the bus answer: [0] empty text, [1] the channels, each
    /// [0] name, [1] the guide's channel id, [2] programmes, [3] mime type,
    /// [7] medium id; each programme [0] title, [4] duration (I4), [5] start
    /// (DATE), [6] category, [7] description, [10] subtitle, [14] new (I4).
    static void toVariant(const std::vector<GuideChannel>& channels, VARIANT& listing);
};

} // namespace kiv::tvxml
