#include "kiv/launcher/UserAccount.h"

#include <utility>

UserAccount::UserAccount(std::wstring login) : m_login(std::move(login)) {}

UserAccount::UserAccount(std::wstring login, std::wstring password) : m_login(std::move(login)), m_password(std::move(password)) {}

UserAccount::UserAccount(std::wstring login, std::wstring password, const std::wstring& email)
    : m_login(std::move(login)), m_password(std::move(password))
{
    addEmail(email);
}

UserAccount::UserAccount(const UserAccount& other)
    : m_login(other.m_login),
      m_password(other.m_password),
      m_storedPassword(other.m_storedPassword),
      m_emails(other.m_emails ? std::make_unique<std::list<std::wstring>>(*other.m_emails) : nullptr),
      m_tellMe(other.m_tellMe),
      m_rememberMe(other.m_rememberMe)
{
}

UserAccount& UserAccount::operator=(const UserAccount& other)
{
    if (this != &other) {
        UserAccount copy(other);
        *this = std::move(copy);
    }
    return *this;
}

UserAccount::~UserAccount() = default;

void UserAccount::addEmail(const std::wstring& email)
{
    if (!m_emails)
        m_emails = std::make_unique<std::list<std::wstring>>();
    m_emails->push_back(email);
}

void UserAccount::removeEmail(const std::wstring& email)
{
    if (m_emails)
        m_emails->remove(email);
}

std::wstring UserAccount::getDefaultEmail() const
{
    if (!m_emails || m_emails->empty())
        return std::wstring();
    return m_emails->front();
}

void UserAccount::clearEmails()
{
    if (m_emails)
        m_emails->clear();
}

void UserAccount::wipePassword()
{
    // Through a volatile pointer, so that the stores are not dropped as dead.
    volatile wchar_t* text = m_password.data();
    for (std::size_t i = 0; i < m_password.size(); ++i)
        text[i] = L'\0';
    m_password.clear();
}
