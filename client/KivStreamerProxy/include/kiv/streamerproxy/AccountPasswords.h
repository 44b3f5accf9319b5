#pragma once
// The library accounts' passwords, login to password, held in memory only:
// never logged, and overwritten before they are let go.

#include <map>
#include <string>

namespace kiv::streamerproxy {

class AccountPasswords {
public:
    AccountPasswords() = default;
    ~AccountPasswords();
    AccountPasswords(const AccountPasswords&) = delete;
    AccountPasswords& operator=(const AccountPasswords&) = delete;

    /// Stores or replaces the login's password (the old one is overwritten).
    void set(const std::wstring& login, const std::wstring& password);
    /// The login's password; false when the login is unknown.
    bool find(const std::wstring& login, std::wstring& password) const;
    /// The first login (in order) that is not empty, with its password; false when none.
    bool first(std::wstring& login, std::wstring& password) const;
    /// Logins held.
    std::size_t size() const { return m_passwords.size(); }
    /// Overwrites every password, then forgets them all.
    void clear();

private:
    std::map<std::wstring, std::wstring> m_passwords;
};

/// Overwrites the characters of text (a secret about to be let go).
void wipeText(std::wstring& text);

} // namespace kiv::streamerproxy
