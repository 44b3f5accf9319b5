#pragma once
// The account record that the account operations of the client API take and
// that the media library's account list gives back. The stored password is
// the media library's own form: it is kept here only, never logged.

#include <list>
#include <memory>
#include <string>

class UserAccount {
public:
    UserAccount() = default;
    explicit UserAccount(std::wstring login);
    UserAccount(std::wstring login, std::wstring password);
    /// The e-mail list then holds email.
    UserAccount(std::wstring login, std::wstring password, const std::wstring& email);
    UserAccount(const UserAccount& other);
    UserAccount& operator=(const UserAccount& other);
    UserAccount(UserAccount&& other) noexcept = default;
    UserAccount& operator=(UserAccount&& other) noexcept = default;
    ~UserAccount();

    /// The login name at the web service.
    std::wstring getLogin() const { return m_login; }
    void setLogin(const std::wstring& login) { m_login = login; }
    /// The login itself, for views that follow the record as it changes.
    const std::wstring& loginText() const { return m_login; }
    /// The password in clear text, as typed.
    std::wstring getPassword() const { return m_password; }
    void setPassword(const std::wstring& password) { m_password = password; }
    /// Overwrites the clear-text password in memory, then empties it.
    void wipePassword();
    /// The password as the media library keeps it.
    std::wstring getStoredPassword() const { return m_storedPassword; }
    void setStoredPassword(const std::wstring& storedPassword) { m_storedPassword = storedPassword; }
    /// Appends an address, creating the list on first use.
    void addEmail(const std::wstring& email);
    /// Removes every entry equal to email.
    void removeEmail(const std::wstring& email);
    /// Empties the e-mail list.
    void clearEmails();
    /// The first address; empty when there is none.
    std::wstring getDefaultEmail() const;
    /// The same first address, under the name the GUIs use.
    std::wstring getFirstEmail() const { return getDefaultEmail(); }
    /// Whether the user agrees to receive news from the maker.
    bool getTellMe() const { return m_tellMe; }
    void setTellMe(bool tellMe) { m_tellMe = tellMe; }
    /// Whether the user asked the control panel to remember the session.
    bool getRememberMe() const { return m_rememberMe; }
    void setRememberMe(bool rememberMe) { m_rememberMe = rememberMe; }

private:
    std::wstring m_login;
    std::wstring m_password;
    std::wstring m_storedPassword;
    /// Null until the first address is added.
    std::unique_ptr<std::list<std::wstring>> m_emails;
    bool m_tellMe{false};
    bool m_rememberMe{false};
};
