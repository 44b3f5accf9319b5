#include "kiv/streamerproxy/AccountPasswords.h"

namespace kiv::streamerproxy {

void wipeText(std::wstring& text)
{
    volatile wchar_t* chars = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        chars[i] = L'\0';
    text.clear();
}

AccountPasswords::~AccountPasswords() { clear(); }

void AccountPasswords::set(const std::wstring& login, const std::wstring& password)
{
    std::wstring& held = m_passwords[login];
    wipeText(held);
    held = password;
}

bool AccountPasswords::find(const std::wstring& login, std::wstring& password) const
{
    auto found = m_passwords.find(login);
    if (found == m_passwords.end())
        return false;
    password = found->second;
    return true;
}

bool AccountPasswords::first(std::wstring& login, std::wstring& password) const
{
    for (const auto& entry : m_passwords)
        if (!entry.first.empty()) {
            login = entry.first;
            password = entry.second;
            return true;
        }
    return false;
}

void AccountPasswords::clear()
{
    for (auto& entry : m_passwords)
        wipeText(entry.second);
    m_passwords.clear();
}

} // namespace kiv::streamerproxy
