#include "kiv/store/CPropValue.h"

namespace {

// The properties, the containers (as value or as media type) and the 19 sort
// tables; every parameter is the value's key.
constexpr const wchar_t* kLinkQuery =
    L"SELECT PropValueID FROM `Property` WHERE PropValueID=? UNION SELECT PropValueID FROM `Containers` WHERE "
    L"PropValueID=? OR MediaTypeID=? UNION SELECT PropValueID FROM Medium_artist WHERE PropValueID=? UNION SELECT "
    L"PropValueID FROM Medium_album WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_bitrate WHERE "
    L"PropValueID=? UNION SELECT PropValueID FROM Medium_country WHERE PropValueID=? UNION SELECT PropValueID FROM "
    L"Medium_creationDate WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_duration WHERE PropValueID=? "
    L"UNION SELECT PropValueID FROM Medium_durationType WHERE PropValueID=? UNION SELECT PropValueID FROM "
    L"Medium_genre WHERE PropValueID=? UNION "
    L"SELECT PropValueID FROM Medium_importedDate WHERE PropValueID=? UNION SELECT PropValueID FROM "
    L"Medium_mediaType WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_rating WHERE PropValueID=? UNION "
    L"SELECT PropValueID FROM Medium_sizeType WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_title WHERE "
    L"PropValueID=? UNION SELECT PropValueID FROM Medium_trackNumber WHERE PropValueID=? UNION SELECT PropValueID "
    L"FROM Medium_virtualPath WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_volumeNumber WHERE "
    L"PropValueID=? UNION SELECT PropValueID FROM Medium_width WHERE PropValueID=? UNION SELECT PropValueID FROM "
    L"Medium_year WHERE PropValueID=? UNION SELECT PropValueID FROM Medium_yearDecade WHERE PropValueID=? LIMIT 1";
constexpr int kLinkParameters = 22;

} // namespace

CPropValue::CPropValue(AutoReleaseConnection* holder, const std::wstring& text) : CTextTable(holder, text, L"PropValue")
{
}

CPropValue::CPropValue(int64_t id, AutoReleaseConnection* holder) : CTextTable(id, holder, L"PropValue") {}

CPropValue::CPropValue(AutoReleaseConnection* holder, int64_t value) : CTextTable(holder, value, L"PropValue") {}

CPropValue::CPropValue(AutoReleaseConnection* holder, int32_t value) : CTextTable(holder, value, L"PropValue") {}

CPropValue::~CPropValue() = default;

bool CPropValue::isLinked() { return hasRows(kLinkQuery, kLinkParameters, L"CPropValue::isLinked()"); }
