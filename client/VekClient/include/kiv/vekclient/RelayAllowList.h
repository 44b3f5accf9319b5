#pragma once
// Which (satellite, service) pairs the maker's server may reach on the local
// bus through a link. The registry value "relayAllowList" under
// Software\Dorvane\Kiv\VekClient lists them as "satellite/service" entries
// separated by ";" (satellite "*": any satellite); without the value the
// library's browse and search services, the stream proxy's registration and
// URL services and the request proxy's file services are allowed.

#include <set>
#include <string>
#include <utility>

namespace kiv::vekclient {

class RelayAllowList {
public:
    /// The pairs of text (see above); an empty text allows nothing.
    explicit RelayAllowList(const std::wstring& text);
    /// The registry's list, or the default one.
    static RelayAllowList fromRegistry();
    static const wchar_t* defaultText();

    /// Whether a request to destination (a satellite, "ALL" or "any" in any
    /// case, which the directory resolves to some satellite offering the
    /// service) may be relayed: "ALL" and "any" are allowed for a service
    /// that some entry allows.
    bool allows(const std::wstring& destination, const std::wstring& service) const;

private:
    std::set<std::pair<std::wstring, std::wstring>> m_pairs;
    std::set<std::wstring> m_services;
};

} // namespace kiv::vekclient
