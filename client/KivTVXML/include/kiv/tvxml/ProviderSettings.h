#pragma once
// The listings provider of a lineup as the grabbers keep it in the registry
// (key "Software\Dorvane\Kiv\KivTV"): the lineup identifier under the
// lineup's provider name, and the zip code and provider type that both
// lineups share.

#include <string>

namespace kiv::tvxml {

struct ProviderSettings {
    std::wstring zip, lineup, providerType;

    /// The settings of the lineup type; a missing value reads as empty.
    static ProviderSettings read(const std::string& type);
};

} // namespace kiv::tvxml
