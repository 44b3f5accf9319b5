#include "kiv/launcher/SessionManager.h"
#include "kiv/launcher/KivAPIExceptionKinds.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <QObject>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

/// Equal digests, compared without leaking where they differ.
bool sameDigest(const std::wstring& a, const std::wstring& b)
{
    const std::string x = kiv::platform::wideToUtf8(a), y = kiv::platform::wideToUtf8(b);
    return x.size() == y.size() && CRYPTO_memcmp(x.data(), y.data(), x.size()) == 0;
}

} // namespace

SessionManager::SessionManager(VekSatellite* satellite, std::string programFolder)
    : KivAPI(satellite, std::move(programFolder))
{
}

std::wstring SessionManager::passwordDigest(const std::wstring& password)
{
    const std::string bytes = kiv::platform::wideToUtf8(password);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        throw KivAPIException();
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

bool SessionManager::checkValidLoginWithEncryptedPassword(const UserAccount& account)
{
    if (account.getLogin().empty() || account.getStoredPassword().empty())
        throw KivAPIInvalidParameterException(
            L"[SessionManager::checkValidLoginWithEncryptedPassword] The login provided or the encrypted password are empty");
    for (const UserAccount& known : listAccounts()) {
        if (known.getLogin() != account.getLogin())
            continue;
        if (!sameDigest(known.getStoredPassword(), account.getStoredPassword())) {
            logDebug(L"[SessionManager::checkValidLoginWithEncryptedPassword] Invalid Password!");
            throw KivAPIAccessDeniedException(QObject::tr("Password Invalid").toStdWString().c_str());
        }
        return true;
    }
    logDebug(L"[SessionManager::checkValidLoginWithEncryptedPassword] User not found!");
    throw KivAPINotFoundException(QObject::tr("The user specified has not been found").toStdWString().c_str());
}

bool SessionManager::login(const std::wstring& login, const std::wstring& password, bool rememberMe)
{
    if (login.empty() || password.empty())
        throw KivAPIInvalidParameterException();
    auto account = std::make_unique<UserAccount>(login);
    account->setStoredPassword(passwordDigest(password));
    account->setRememberMe(rememberMe);
    checkValidLoginWithEncryptedPassword(*account);
    const std::wstring digest = account->getStoredPassword();
    m_current = std::move(account);
    try {
        m_registry.setSessionUser(login);
        m_registry.setSessionUserRememberMe(rememberMe);
        // The digest opens the session without the password: kept only for a
        // user who asked for that.
        m_registry.setEncryptedSessionPassword(rememberMe ? digest : std::wstring());
    } catch (const KivAPIException&) {
        // The user is logged in all the same.
    }
    return true;
}

std::unique_ptr<UserAccount> SessionManager::readLastSession() const
{
    auto account = std::make_unique<UserAccount>(m_registry.getSessionUser());
    if (account->getLogin().empty()) {
        logDebug(L"[SessionManager::loadLastSession] No user login in registry");
        return nullptr;
    }
    account->setRememberMe(m_registry.isRememberMe());
    account->setStoredPassword(m_registry.getEncryptedSessionPassword());
    if (account->getStoredPassword().empty()) {
        logDebug(L"[SessionManager::loadLastSession] Encrypted password not into registry");
        return nullptr;
    }
    return account;
}

bool SessionManager::loadLastSession()
{
    m_current.reset();
    std::unique_ptr<UserAccount> account = readLastSession();
    if (!account)
        return false;
    if (!account->getRememberMe()) {
        logDebug(L"[SessionManager::loadLastSession] User in session didn't want to be remembered");
        return false;
    }
    try {
        checkValidLoginWithEncryptedPassword(*account);
    } catch (const KivAPIAccessDeniedException&) {
        logDebug(L"[SessionManager::loadLastSession] Cannot validate user into registry (security breach?)");
        clearSession();
        return false;
    } catch (const KivAPINotFoundException&) {
        logDebug(L"[SessionManager::loadLastSession] Cannot validate user into registry (security breach?)");
        clearSession();
        return false;
    }
    m_current = std::move(account);
    return true;
}

std::wstring SessionManager::getLogin() const
{
    if (!m_current) {
        logDebug(L"No user in session, please either start a new session or call loadLastSession");
        return std::wstring();
    }
    return m_current->getLogin();
}

void SessionManager::setAdvancedMode(bool advanced) const
{
    try {
        m_registry.setSessionUserAdvanced(advanced);
    } catch (const KivAPIException&) {
    }
}

void SessionManager::clearSession() const
{
    m_registry.setSessionUser(std::wstring());
    m_registry.setEncryptedSessionPassword(std::wstring());
    m_registry.setSessionUserRememberMe(true);
}
