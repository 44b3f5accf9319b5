#pragma once
// The account facade of the launcher's dialogs: it checks an account's login,
// password and e-mail before it hands the call to the web API, the media
// library client or a one-shot run of the module host. Every refusal happens
// before any bus or web traffic; the called operations' exceptions pass
// through unchanged. One thread at a time.

#include "kiv/launcher/KivExeInterface.h"
#include "kiv/launcher/KivMediaInterface.h"
#include "kiv/launcher/UserAccount.h"
#include "kiv/launcher/WebInterface.h"

#include <list>
#include <string>

class VekSatellite;

class KivAPI {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    /// programFolder: where the module host lies (empty: beside this program).
    explicit KivAPI(VekSatellite* satellite, std::string programFolder = std::string());
    KivAPI(const KivAPI&) = delete;
    KivAPI& operator=(const KivAPI&) = delete;

    /// The media library's accounts.
    std::list<UserAccount> listUserAccounts();
    /// The same list, under the name the GUIs use.
    std::list<UserAccount> listAccounts() { return listUserAccounts(); }
    /// Validates the account with the web API; its login takes the service's spelling.
    void checkValidLogin(UserAccount& account);
    /// Checks the account by a one-shot VekClient run.
    bool isAccountAvailable(const UserAccount& account);
    /// Whether this computer's media library holds the account with its password.
    bool isLibraryAccount(const UserAccount& account);
    /// Creates the account at the web service with its default e-mail and tell-me flag.
    void createAccount(const UserAccount& account);
    /// Adds the account to the media library: over the bus when the satellite
    /// is connected, else by a one-shot run of the module host.
    void addUserAccount(const UserAccount& account);
    void removeUserAccount(const UserAccount& account);
    /// The web password first, then the media library's; the first failure
    /// stops. A library failure after the web change says so in its message.
    void changePassword(const UserAccount& account, const std::wstring& oldPassword, const std::wstring& newPassword);

    std::list<WebInterface::EmailRecord> getEmails(const UserAccount& account);
    // email: null is refused; an empty text is passed on.
    void addEmail(const UserAccount& account, const wchar_t* email);
    void removeEmail(const UserAccount& account, const wchar_t* email);
    void setDefaultEmail(const UserAccount& account, const wchar_t* email);
    void sendEmailConfirmation(const UserAccount& account, const wchar_t* email);

private:
    VekSatellite* m_satellite{nullptr};
    KivMediaInterface m_media;
    KivExeInterface m_exe;
    WebInterface m_web;
};
