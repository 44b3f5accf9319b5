#pragma once
// The account that the listings grabber signs in to the web API with: the
// user's account as the media library keeps it (its "ListAccountInfo",
// login and password), the first one with a login when the library holds
// several. The password is handed on, never logged.

#include <string>

class VekSatellite;

namespace kiv::tvxml {

class LibraryAccount {
public:
    /// Asks the library over satellite. True when the library answered: login
    /// and password are then its first account's (both empty without one);
    /// false, with both left as they were, while it does not answer.
    static bool read(VekSatellite& satellite, std::wstring& login, std::wstring& password);
};

} // namespace kiv::tvxml
