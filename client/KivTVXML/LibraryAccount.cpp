#include "kiv/tvxml/LibraryAccount.h"

#include "kiv/vek/AccountInfoAnswer.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/HeldVariant.h"

#include <algorithm>

namespace kiv::tvxml {

bool LibraryAccount::read(VekSatellite& satellite, std::wstring& login, std::wstring& password)
{
    HeldVariant in, out, codes;
    if (satellite.Request(L"Any", L"ListAccountInfo", in.v, &out.v, VEK_NOFLAGS, &codes.v) != 0)
        return false;
    // The answer carries passwords: wiped before it is freed.
    struct Wipe {
        VARIANT& answer;
        ~Wipe() { AccountInfoAnswer::wipe(answer); }
    } wipe{out.v};
    try {
        if (VUtil::GetSingleRetcode(codes.v) != 0)
            return false;
        std::wstring firstLogin, firstPassword;
        AccountInfoAnswer::visit(out.v, [&](const AccountInfoAnswer::Account& account) {
            if (account.login.empty())
                return true;
            firstLogin = account.login;
            firstPassword = account.password;
            return false;
        });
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
