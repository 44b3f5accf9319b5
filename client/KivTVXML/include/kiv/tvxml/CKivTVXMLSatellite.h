#pragma once
// The TV-guide module's satellite "KivTVXML". It answers "SearchTVListings"
// from the guide files and the TV-setup services of the setup wizard over
// the loaded grabber and the lineup folders. A grabber's failure is the
// request's return code; a request of the wrong shape, an unknown media type
// or an empty zip code is refused with the parameter code (1).

#include "kiv/vek/VekSatellite.h"

#include <string>

namespace kiv::tvxml {

class GuideGrabber;

class CKivTVXMLSatellite : public VekSatellite {
public:
    /// guideFolder holds "Data/<lineup>"; enabled false answers every search
    /// empty; grabber (not owned) serves the setup services, loaded or not.
    CKivTVXMLSatellite(std::string guideFolder, bool enabled, GuideGrabber& grabber);

    /// [name, "", "", start DATE, end DATE, limit] -> the listing; 0, or the
    /// parameter functions' exception for wrong element types.
    int searchTVListings(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [mediaType, zip, provider id, provider detail]: setProvider, then the
    /// lineup's download (Configure, update).
    int setTVProviderAndZip(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [mediaType] -> [mediaType, zip, provider id, provider detail] as stored.
    int getTVProviderAndZip(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [mediaType, zip] -> providers, each [display name, id, detail].
    int getProvidersList(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [mediaType] -> the download's percent (I4); 404 when none is known.
    int getChannelRetrievalStatus(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [mediaType]: the lineup's download, as a user asked for it.
    int startTVGuideSetupDialog(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [mediaType]: the grabber's cancel of the lineup's update.
    int cancelTVGuideSetup(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [mediaType, [[name, path], ...]]: the chosen channels to the grabber.
    int setChannelList(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    /// [mediaType] -> [mediaType, channels of 12 elements, count].
    int getChannelListUnfiltered(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    static constexpr const wchar_t* kName = L"KivTVXML";

protected:
    void DeclareServices() override;

private:
    /// Element 0 of parameters as a known media type's lineup folder name.
    static std::string lineupOf(const VARIANT& parameters, const wchar_t* service);
    std::string lineupFolder(const std::string& type) const;

    const std::string m_guideFolder;
    const bool m_enabled;
    GuideGrabber& m_grabber;
};

} // namespace kiv::tvxml
