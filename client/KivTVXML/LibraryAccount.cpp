#include "kiv/tvxml/LibraryAccount.h"

#include "kiv/contracts/AccountInfoRequest.h"
#include "kiv/vek/VekException.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/CBBLog.h"

#include <algorithm>

namespace kiv::tvxml {

bool LibraryAccount::read(VekSatellite& satellite, std::wstring& login, std::wstring& password)
{
    try {
        std::wstring firstLogin, firstPassword;
        const bool answered = requestAccountInfo(satellite, L"Any", [&](const AccountInfoAnswer::Account& account) {
            if (account.login.empty())
                return true;
            firstLogin = account.login;
            firstPassword = account.password;
            return false;
        });
        if (!answered)
            return false;
        login.swap(firstLogin);
        password.swap(firstPassword);
        std::fill(firstPassword.begin(), firstPassword.end(), L'\0');
        return true;
    } catch (const VekException& error) {
        logWarn(L"KivTVXML: ListAccountInfo answered in another form: %ls", error.getMessage());
        return false;
    }
}

} // namespace kiv::tvxml
