#include "kiv/tvxml/CKivTVXMLSatellite.h"

#include "kiv/tvxml/ChannelLineup.h"
#include "kiv/tvxml/GuideGrabber.h"
#include "kiv/tvxml/GuideListing.h"
#include "kiv/tvxml/LineupTypes.h"
#include "kiv/tvxml/ProviderSettings.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <list>
#include <map>

namespace kiv::tvxml {

namespace {

const wchar_t kDeviceSeparator[] = L"/#/";

/// The answer of a request whose return code is all the caller learns.
int answered(const wchar_t* service, const std::wstring& mediaType, int code)
{
    if (code != 0)
        logWarn(L"KivTVXML: %ls for %ls: the grabber answered %d", service, mediaType.c_str(), code);
    return code;
}

[[noreturn]] void refuse(const std::wstring& message) { throw VekInvalidParameterException(message.c_str()); }

} // namespace

CKivTVXMLSatellite::CKivTVXMLSatellite(std::string guideFolder, bool enabled, GuideGrabber& grabber)
    : m_guideFolder(std::move(guideFolder)), m_enabled(enabled), m_grabber(grabber)
{
}

void CKivTVXMLSatellite::DeclareServices()
{
    using Delegate = VekSatelliteDelegateMember<CKivTVXMLSatellite>;
    const struct {
        const wchar_t* name;
        const wchar_t* help;
        int (CKivTVXMLSatellite::*handler)(const wchar_t*, const VARIANT&, VARIANT*);
    } services[] = {
        {L"SearchTVListings", L"Airings of a programme title within a time window", &CKivTVXMLSatellite::searchTVListings},
        {L"SetTVProviderAndZip", L"Stores a lineup's provider and zip code and downloads its guide",
         &CKivTVXMLSatellite::setTVProviderAndZip},
        {L"GetTVProviderAndZip", L"The stored provider and zip code of a lineup", &CKivTVXMLSatellite::getTVProviderAndZip},
        {L"GetProvidersList", L"The providers of a lineup type for a zip code", &CKivTVXMLSatellite::getProvidersList},
        {L"GetChannelRetrievalStatus", L"The progress of a lineup's guide download",
         &CKivTVXMLSatellite::getChannelRetrievalStatus},
        {L"StartTVGuideSetupDialog", L"Downloads a lineup's guide", &CKivTVXMLSatellite::startTVGuideSetupDialog},
        {L"CancelTVGuideSetup", L"Cancels a lineup's guide download", &CKivTVXMLSatellite::cancelTVGuideSetup},
        {L"SetChannelList", L"Stores the chosen channels of a lineup", &CKivTVXMLSatellite::setChannelList},
        {L"GetChannelListUnfiltered", L"Every channel of a lineup", &CKivTVXMLSatellite::getChannelListUnfiltered},
    };
    for (const auto& service : services)
        AddService(service.name, service.help, new Delegate(this, service.handler));
}

std::string CKivTVXMLSatellite::lineupOf(const VARIANT& parameters, const wchar_t* service)
{
    const std::wstring mediaType = VUtil::GetElementWString(parameters, 0);
    const std::string type = lineupOfMediaType(mediaType);
    if (type.empty())
        refuse(std::wstring(service) + L": unknown media type \"" + mediaType + L"\"");
    return type;
}

std::string CKivTVXMLSatellite::lineupFolder(const std::string& type) const
{
    return m_guideFolder + "/Data/" + type;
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
    if (!result)
        return 0;
    // The answer is the listing itself: the bus gives the caller one answer
    // per satellite, and the recorder reads ours as the 2-element listing.
    VariantClear(result);
    GuideListing::toVariant(channels, *result);
    return 0;
}

int CKivTVXMLSatellite::setTVProviderAndZip(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 4, true, L"SetTVProviderAndZip");
    const std::string type = lineupOf(parameters, L"SetTVProviderAndZip");
    const std::wstring mediaType = VUtil::GetElementWString(parameters, 0);
    const std::wstring zip = VUtil::GetElementWString(parameters, 1);
    const std::wstring identifier = VUtil::GetElementWString(parameters, 2);
    const std::wstring detail = VUtil::GetElementWString(parameters, 3);
    if (zip.empty())
        refuse(L"SetTVProviderAndZip: zipCode is empty");
    const int stored = m_grabber.setProvider(mediaType, zip, identifier, detail);
    if (stored != 0)
        return answered(L"SetTVProviderAndZip", mediaType, stored);
    // The wizard's next page waits for this lineup's guide.
    return answered(L"SetTVProviderAndZip", mediaType, m_grabber.download(type, GuideGrabber::kGuideDays, true));
}

int CKivTVXMLSatellite::getTVProviderAndZip(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 1, true, L"GetTVProviderAndZip");
    const ProviderSettings settings = ProviderSettings::read(lineupOf(parameters, L"GetTVProviderAndZip"));
    if (!result)
        return 0;
    VariantClear(result);
    VUtil::CreateVariantArray(*result, 4);
    VUtil::PutElement_wstring(*result, 0, VUtil::GetElementWString(parameters, 0));
    VUtil::PutElement_wstring(*result, 1, settings.zip);
    VUtil::PutElement_wstring(*result, 2, settings.lineup);
    VUtil::PutElement_wstring(*result, 3, settings.providerType);
    return 0;
}

int CKivTVXMLSatellite::getProvidersList(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 2, true, L"GetProvidersList");
    lineupOf(parameters, L"GetProvidersList");
    const std::wstring mediaType = VUtil::GetElementWString(parameters, 0);
    const std::wstring zip = VUtil::GetElementWString(parameters, 1);
    if (zip.empty())
        refuse(L"GetProvidersList: zipCode is empty");
    std::list<std::wstring> texts;
    const int code = m_grabber.providers(mediaType, zip, texts);
    if (code != 0)
        return answered(L"GetProvidersList", mediaType, code);
    // Three texts per provider: description, identifier, service type.
    std::vector<std::wstring> flat(texts.begin(), texts.end());
    const std::size_t count = flat.size() / 3;
    if (flat.size() % 3 != 0)
        logWarn(L"KivTVXML: GetProvidersList: %d texts left over", static_cast<int>(flat.size() % 3));
    if (!result)
        return 0;
    VariantClear(result);
    VUtil::CreateVariantArray(*result, static_cast<LONG>(count));
    for (std::size_t i = 0; i < count; ++i) {
        HeldVariant provider;
        VUtil::CreateVariantArray(provider.v, 3);
        for (LONG e = 0; e < 3; ++e)
            VUtil::PutElement_wstring(provider.v, e, flat[3 * i + e]);
        VUtil::PutElement_VARIANT(*result, static_cast<LONG>(i), provider.v);
    }
    return 0;
}

int CKivTVXMLSatellite::getChannelRetrievalStatus(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 1, true, L"GetChannelRetrievalStatus");
    const std::string type = lineupOf(parameters, L"GetChannelRetrievalStatus");
    int progress = 0;
    const int code = m_grabber.channelRetrievalStatus(type, progress);
    if (code != 0)
        return code == GuideGrabber::kNoDownload
                   ? code
                   : answered(L"GetChannelRetrievalStatus", VUtil::GetElementWString(parameters, 0), code);
    if (result) {
        VariantClear(result);
        result->vt = VT_I4;
        result->lVal = progress;
    }
    return 0;
}

int CKivTVXMLSatellite::startTVGuideSetupDialog(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 1, true, L"StartTVGuideSetupDialog");
    const std::string type = lineupOf(parameters, L"StartTVGuideSetupDialog");
    return answered(L"StartTVGuideSetupDialog", VUtil::GetElementWString(parameters, 0),
                    m_grabber.download(type, GuideGrabber::kGuideDays, true));
}

int CKivTVXMLSatellite::cancelTVGuideSetup(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 1, true, L"CancelTVGuideSetup");
    const std::string type = lineupOf(parameters, L"CancelTVGuideSetup");
    const int code = m_grabber.cancelUpdate(type);
    // The grabbers do not interrupt a running update: its status stays below 100 until it ends.
    if (code == 0 && m_grabber.isUpdating(type))
        logInfo(L"KivTVXML: the guide update of %s goes on to its end", type.c_str());
    return answered(L"CancelTVGuideSetup", VUtil::GetElementWString(parameters, 0), code);
}

int CKivTVXMLSatellite::setChannelList(const wchar_t*, const VARIANT& parameters, VARIANT*)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 2, true, L"SetChannelList");
    const std::string type = lineupOf(parameters, L"SetChannelList");
    HeldVariant list;
    VUtil::GetElement_VARIANT(parameters, 1, list.v);
    // Every channel is checked before the grabber sees any: a refused list changes nothing.
    std::map<std::wstring, std::wstring> channels;
    const LONG count = VUtil::GetArrayLengthEmpty(list.v);
    for (LONG i = 0; i < count; ++i) {
        HeldVariant channel;
        VUtil::GetElement_VARIANT(list.v, i, channel.v);
        VUtil::checkArrayType(channel.v, VT_VARIANT, 2, true, L"SetChannelList: invalid channel");
        const std::wstring name = VUtil::GetElementWString(channel.v, 0);
        const std::wstring path = VUtil::GetElementWString(channel.v, 1);
        if (name.empty())
            refuse(L"SetChannelList: a channel without a name");
        // The grabbers keep what follows the separator: a path without it would be dropped.
        if (path.find(kDeviceSeparator) == std::wstring::npos)
            refuse(L"SetChannelList: channel \"" + name + L"\" has no tuner path");
        if (!channels.emplace(ChannelLineup::channelKey(name, type), path).second)
            refuse(L"SetChannelList: two channels named \"" + name + L"\"");
    }
    return answered(L"SetChannelList", VUtil::GetElementWString(parameters, 0), m_grabber.setChannelList(type, channels));
}

int CKivTVXMLSatellite::getChannelListUnfiltered(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VUtil::checkArrayType(parameters, VT_VARIANT, 1, true, L"GetChannelListUnfiltered");
    const std::string type = lineupOf(parameters, L"GetChannelListUnfiltered");
    const std::wstring mediaType = VUtil::GetElementWString(parameters, 0);
    std::vector<LineupChannel> channels;
    if (m_enabled)
        channels = ChannelLineup::read(lineupFolder(type), type, mediaType);
    if (!result)
        return 0;
    HeldVariant list;
    ChannelLineup::toVariant(channels, type, list.v);
    VariantClear(result);
    VUtil::CreateVariantArray(*result, 3);
    VUtil::PutElement_wstring(*result, 0, mediaType);
    VUtil::PutElement_VARIANT(*result, 1, list.v);
    VUtil::PutElement_int(*result, 2, static_cast<int>(channels.size()));
    return 0;
}

} // namespace kiv::tvxml
