#pragma once
// The TV-guide module's satellite "KivTVXML". It answers "SearchTVListings"
// from the guide files; the TV-setup services join the table later.

#include "kiv/vek/VekSatellite.h"

#include <atomic>
#include <string>

namespace kiv::tvxml {

class CKivTVXMLSatellite : public VekSatellite {
public:
    /// guideFolder holds "Data/<lineup>"; enabled false answers every search empty.
    CKivTVXMLSatellite(std::string guideFolder, bool enabled);

    /// [name, "", "", start DATE, end DATE, limit] -> [listing]; 0, or the
    /// parameter functions' exception for wrong element types.
    int searchTVListings(const wchar_t* source, const VARIANT& parameters, VARIANT* result);

    static constexpr const wchar_t* kName = L"KivTVXML";

protected:
    void DeclareServices() override;

private:
    const std::string m_guideFolder;
    const bool m_enabled;
};

} // namespace kiv::tvxml
