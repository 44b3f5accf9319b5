#pragma once
// The account of one setup run, shared by the account wizard's pages: what
// page 0 validated, which page 2 registers with the local media library. The
// clear-text password lives only until it has been registered or the set-up
// is cancelled; the record is never formatted into a log line.

#include "kiv/launcher/UserAccount.h"

#include <string>

class UserAccountInfo : public UserAccount {
public:
    UserAccountInfo() = default;
    UserAccountInfo(const UserAccountInfo&) = delete;
    UserAccountInfo& operator=(const UserAccountInfo&) = delete;
    ~UserAccountInfo();

    /// Each setter leaves the record alone when given its own text.
    void setAccountLogin(const std::wstring& login);
    void setAccountPassword(const std::wstring& password);
    /// Whether the user agreed to hear of updates and offers.
    void setOptIn(bool optIn) { setTellMe(optIn); }
    bool getOptIn() const { return getTellMe(); }
    /// The password is no longer needed: overwritten and emptied.
    void forgetPassword() { wipePassword(); }
    /// Page 0 found the account in the local library, or made it there:
    /// page 2 has nothing to register.
    void setInLibrary(bool inLibrary) { m_inLibrary = inLibrary; }
    bool isInLibrary() const { return m_inLibrary; }

private:
    bool m_inLibrary{false};
};
