#pragma once
// The media library's module object.

#include "kiv/module/KivModuleBaseQT.h"

#include <istream>
#include <memory>
#include <string>

class CKivMediaApp;

class KivMediaModule : public KivModuleBaseQT {
public:
    /// The module named "KivMedia".
    KivMediaModule();
    /// Shuts the module down first.
    ~KivMediaModule() override;

    /// Logs the start, reads the login and the second word of a one-shot
    /// argument (words split at white space; the word after "-password"
    /// or "-checkpassword" when that follows the login; "-password -" and
    /// "-checkpassword -" take the password whole from the secret input),
    /// makes the application and starts it; a "-checkpassword" run only
    /// checks, and its job is done when the library holds the login with
    /// that password. True
    /// for a normal run (no login) that started; false after a one-shot
    /// run, a failed start, or a word of more than 50 characters.
    bool initialize(const std::wstring& arguments) override;
    /// Where "-password -" is read from; the standard input unless set.
    void setSecretInput(std::istream& input) { m_secretInput = &input; }
    /// Stops and deletes the application; nothing when there is none.
    void shutdown() override;
    /// The application, null before initialize and after shutdown.
    CKivMediaApp* getApp() const;

    /// The login and the second word read by the last initialize.
    std::wstring getLogin() const { return m_login; }
    std::wstring getSecondWord() const { return m_secondWord; }

private:
    /// Says on stderr and in the log why a one-shot run did not do its job.
    void reportFailedJob(bool withPassword) const;

    std::istream* m_secretInput;
    std::wstring m_login;
    std::wstring m_secondWord;
    std::unique_ptr<CKivMediaApp> m_app;
};

/// A new media library module object, or null when it cannot be allocated.
KivMediaModule* createKivMediaModule();
