#pragma once
// The user in session of the control panel: a login checked against the
// media library's accounts by the SHA-1 digest of the password (40 lower-case
// hex digits, the form the library keeps), and the last user remembered in
// the registry so that the next start can skip the login screen. The digest
// stands for the password: it is stored only for a user who asked to be
// remembered, compared in constant time and never logged.

#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/UserAccount.h"

#include <memory>
#include <string>

class VekSatellite;

class SessionManager : public KivAPI {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit SessionManager(VekSatellite* satellite, std::string programFolder = std::string());

    /// Checks login and password against the library, makes the user the one
    /// in session and writes the session values (the digest only with
    /// rememberMe, else it is cleared). Code 1 for an empty login or password,
    /// 404 for an unknown login, 403 for a wrong password; the session is
    /// then unchanged.
    bool login(const std::wstring& login, const std::wstring& password, bool rememberMe);
    /// Forgets the user in session, then takes the remembered one if it is
    /// remembered and still valid. A remembered user that is gone or whose
    /// digest no longer matches clears the session values and gives false;
    /// other failures (the library not answering) are thrown.
    bool loadLastSession();
    /// True when the library has exactly that login (letter case counts) with
    /// the account's digest (its stored password); throws 1, 404 or 403.
    bool checkValidLoginWithEncryptedPassword(const UserAccount& account);
    /// The remembered login and digest; null when either is empty.
    std::unique_ptr<UserAccount> readLastSession() const;
    /// The login of the user in session; empty when nobody is.
    std::wstring getLogin() const;
    bool isAdvancedMode() const { return m_registry.isSessionUserAdvanced(); }
    /// A failed write is ignored.
    void setAdvancedMode(bool advanced) const;

    /// The SHA-1 digest of the password's UTF-8 bytes as 40 lower-case hex digits.
    static std::wstring passwordDigest(const std::wstring& password);

private:
    void clearSession() const;

    RegistryInterface m_registry;
    std::unique_ptr<UserAccount> m_current;
};
