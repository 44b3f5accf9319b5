#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"

#include "kiv/vek/VekSatellite.h"

#include <QObject>

namespace {

/// Throws code 1 with the translated message unless login and password are both given.
void requireLoginAndPassword(const UserAccount& account, const char* message)
{
    if (account.getLogin().empty() || account.getPassword().empty())
        throw KivAPIInvalidParameterException(message ? QObject::tr(message).toStdWString().c_str() : nullptr);
}

void requireEmail(const UserAccount& account, const wchar_t* email, const char* message)
{
    if (!email)
        throw KivAPIInvalidParameterException(QObject::tr(message).toStdWString().c_str());
    requireLoginAndPassword(account, message);
}

const char* const kEnterLogin = "Please enter a login and password";

} // namespace

KivAPI::KivAPI(VekSatellite* satellite, std::string programFolder)
    : m_satellite(satellite), m_media(satellite), m_exe(std::move(programFolder))
{
}

std::list<UserAccount> KivAPI::listUserAccounts() { return m_media.listUserAccounts(); }

void KivAPI::checkValidLogin(UserAccount& account)
{
    requireLoginAndPassword(account, kEnterLogin);
    std::wstring login = account.getLogin();
    m_web.checkValidLogin(login, account.getPassword());
    account.setLogin(login);
}

bool KivAPI::isAccountAvailable(const UserAccount& account)
{
    requireLoginAndPassword(account, kEnterLogin);
    return m_exe.isAccountAvailable(account.getLogin(), account.getPassword());
}

bool KivAPI::isLibraryAccount(const UserAccount& account)
{
    requireLoginAndPassword(account, kEnterLogin);
    return m_exe.isLibraryAccount(account.getLogin(), account.getPassword());
}

void KivAPI::createAccount(const UserAccount& account)
{
    requireLoginAndPassword(account, kEnterLogin);
    m_web.createAccount(account.getLogin(), account.getPassword(), account.getDefaultEmail(), account.getTellMe());
}

void KivAPI::addUserAccount(const UserAccount& account)
{
    requireLoginAndPassword(account, nullptr);
    if (m_satellite && m_satellite->isConnected())
        m_media.addUserAccount(account.getLogin(), account.getPassword());
    else
        m_exe.addFirstLogin(account.getLogin(), account.getPassword());
}

void KivAPI::removeUserAccount(const UserAccount& account)
{
    if (account.getLogin().empty())
        throw KivAPIInvalidParameterException();
    m_media.removeUserAccount(account.getLogin());
}

void KivAPI::changePassword(const UserAccount& account, const std::wstring& oldPassword, const std::wstring& newPassword)
{
    m_web.changePassword(account.getLogin(), oldPassword, newPassword);
    try {
        m_media.changePassword(account.getLogin(), newPassword);
    } catch (const KivAPIException& e) {
        // The web password is changed already and stays so: the user must
        // learn that only this computer's library still holds the old one.
        const std::wstring text =
            QObject::tr("Your password was changed on the web service, but not in the local library: ").toStdWString() +
            e.getMessage();
        throw KivAPIException(e.getCode(), text.c_str());
    }
}

std::list<WebInterface::EmailRecord> KivAPI::getEmails(const UserAccount& account)
{
    requireLoginAndPassword(account, "Login or password empty, cannot get emails");
    return m_web.getEmails(account.getLogin(), account.getPassword());
}

void KivAPI::addEmail(const UserAccount& account, const wchar_t* email)
{
    requireEmail(account, email, "Login,password or email empty, cannot add email");
    m_web.addEmail(account.getLogin(), account.getPassword(), email);
}

void KivAPI::removeEmail(const UserAccount& account, const wchar_t* email)
{
    requireEmail(account, email, "Login,password or email empty, cannot remove email");
    m_web.removeEmail(account.getLogin(), account.getPassword(), email);
}

void KivAPI::setDefaultEmail(const UserAccount& account, const wchar_t* email)
{
    requireEmail(account, email, "Login,password or email empty, cannot set default email");
    m_web.setDefaultEmail(account.getLogin(), account.getPassword(), email);
}

void KivAPI::sendEmailConfirmation(const UserAccount& account, const wchar_t* email)
{
    requireEmail(account, email, "Login,password or email empty, cannot send email confirmation");
    m_web.sendEmailConfirmation(account.getLogin(), account.getPassword(), email);
}
