#pragma once
// The media library's module object.

#include "kiv/store/KivModuleBaseQT.h"

#include <istream>
#include <string>

class KivMediaModule : public KivModuleBaseQT {
public:
    /// The module named "KivMedia".
    KivMediaModule();
    /// Shuts the module down first.
    ~KivMediaModule() override;

    /// Logs the start, reads the login and the second word of a one-shot
    /// argument (the word after "-password" when that follows the login;
    /// "-password -" takes the password whole from the secret input);
    /// true for a normal run (empty argument), false after a one-shot run.
    bool initialize(const std::wstring& arguments) override;
    /// Where "-password -" is read from; the standard input unless set.
    void setSecretInput(std::istream& input) { m_secretInput = &input; }
    /// Stops the application; nothing when there is none.
    void shutdown() override;

    /// The login and the second word read by the last initialize.
    std::wstring getLogin() const { return m_login; }
    std::wstring getSecondWord() const { return m_secondWord; }

private:
    std::istream* m_secretInput;
    std::wstring m_login;
    std::wstring m_secondWord;
};

/// A new media library module object, or null when it cannot be allocated.
KivMediaModule* createKivMediaModule();
