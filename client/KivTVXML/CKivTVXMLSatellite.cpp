#include "kiv/tvxml/CKivTVXMLSatellite.h"

#include "kiv/tvxml/GuideListing.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

namespace kiv::tvxml {

CKivTVXMLSatellite::CKivTVXMLSatellite(std::string guideFolder, bool enabled)
    : m_guideFolder(std::move(guideFolder)), m_enabled(enabled)
{
}

void CKivTVXMLSatellite::DeclareServices()
{
    AddService(L"SearchTVListings", L"Airings of a programme title within a time window",
               new VekSatelliteDelegateMember<CKivTVXMLSatellite>(this, &CKivTVXMLSatellite::searchTVListings));
}

int CKivTVXMLSatellite::searchTVListings(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 6, true, L"SearchTVListings");
    const std::wstring title = VUtil::GetElementWString(parameters, 0);
    const int64_t from = VUtil::GetDateElement(parameters, 3);
    const int64_t to = VUtil::GetDateElement(parameters, 4);
    const LONG limit = VUtil::GetElement_long(parameters, 5);
    std::vector<GuideChannel> channels;
    if (m_enabled)
        channels = GuideListing::search(m_guideFolder, title, from, to, limit);
    HeldVariant listing;
    GuideListing::toVariant(channels, listing.v);
    if (!result)
        return 0;
    VariantClear(result);
    VUtil::CreateVariantArray(*result, 1);
    VUtil::PutElement_VARIANT(*result, 0, listing.v);
    return 0;
}

} // namespace kiv::tvxml
