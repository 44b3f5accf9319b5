#include "kiv/service/KivMediaModule.h"

#include "kiv/store/CKivMediaApp.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ModuleExports.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>

#ifndef KIV_VERSION_TEXT
#define KIV_VERSION_TEXT "0"
#endif

namespace {

constexpr std::size_t kMaxWordLength = 50;

/// White space as the C library's classic "%s" conversion knows it.
bool isBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

/// Reads one word after white space, up to the next white space; tooLong
/// is set when it has more than kMaxWordLength characters.
std::wstring readWord(const std::wstring& text, std::size_t& pos, bool& tooLong)
{
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !isBlank(text[pos])) ++pos;
    if (pos - start > kMaxWordLength) tooLong = true;
    return text.substr(start, pos - start);
}

} // namespace

KivMediaModule::KivMediaModule() : KivModuleBaseQT(L"KivMedia"), m_secretInput(&std::cin) {}

KivMediaModule::~KivMediaModule()
{
    shutdown();
    // The second word of a one-shot run is a password: wipe it with the object.
    m_secondWord.assign(m_secondWord.size(), L'\0');
}

bool KivMediaModule::initialize(const std::wstring& arguments)
{
    logInfo(L"**** Startup version %ls ****", L"" KIV_VERSION_TEXT);
    m_login.clear();
    m_secondWord.clear();
    std::size_t pos = 0;
    bool tooLong = false;
    m_login = readWord(arguments, pos, tooLong);
    m_secondWord = readWord(arguments, pos, tooLong);
    // "<login> -password -" (make the account) and "<login> -checkpassword -"
    // (is it the account's password?): the password is the first line of
    // the input, taken whole (blanks, any length); never a cut word.
    const bool check = m_secondWord == L"-checkpassword";
    if (m_secondWord == L"-password" || check) {
        m_secondWord = readWord(arguments, pos, tooLong);
        bool ignored = false;
        if (m_secondWord == kiv::platform::utf8ToWide(kiv::module::kSecretFromInput) &&
            readWord(arguments, pos, ignored).empty()) {
            std::string secret = kiv::module::readSecretLine(*m_secretInput);
            m_secondWord = kiv::platform::utf8ToWide(secret);
            secret.assign(secret.size(), '\0');
        }
    }
    if (tooLong) {
        // A cut word would become a wrong login or password.
        logFatal(L"The argument holds a word of more than %u characters", static_cast<unsigned>(kMaxWordLength));
        m_secondWord.assign(m_secondWord.size(), L'\0');
        return false;
    }
    // Only a login makes a one-shot run; blanks alone start normally.
    const bool oneShot = !m_login.empty();
    if (oneShot) logInfo(L"- - Starting with login '%ls'", m_login.c_str());

    if (check && oneShot) {
        // A check only reads the library: it never makes the login's database.
        m_app = std::make_unique<CKivMediaApp>();
        if (m_app->checkAccount(m_login, m_secondWord))
            setJobDone();
        else
            logInfo(L"- - The library holds no login '%ls' with that password", m_login.c_str());
        m_secondWord.assign(m_secondWord.size(), L'\0');
        shutdown();
        return false;
    }

    m_app = std::make_unique<CKivMediaApp>();
    const HRESULT result = m_app->start(m_login, m_secondWord);
    if (result < 0) {
        logFatal(L"* * * *    KivMedia startup failed    * * * *");
        shutdown();
    }
    if (oneShot) {
        shutdown();
        if (result >= 0)
            setJobDone();
        else
            reportFailedJob(!m_secondWord.empty());
        return false;
    }
    return result == 0;
}

void KivMediaModule::reportFailedJob(bool withPassword) const
{
    // The one who ran the job reads stderr: the log may be out of its reach,
    // as it is when the data root is another user's.
    const std::string root = kiv::platform::kivRoot();
    struct stat info {};
    std::string why;
    if (::stat(root.c_str(), &info) == 0 && info.st_uid != ::geteuid())
        why = "the data root " + root + " belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    else
        why = "see KivMedia.log in " + kiv::platform::logFolder();
    const std::string text = std::string("cannot ") + (withPassword ? "add the account '" : "prepare the library of '") +
                             kiv::platform::wideToUtf8(m_login) + "': " + why;
    std::fprintf(stderr, "%s: %s\n", kiv::platform::executableName().c_str(), text.c_str());
    logFatal(L"%ls", kiv::platform::utf8ToWide(text).c_str());
}

void KivMediaModule::shutdown()
{
    if (!m_app) return;
    logInfo(L"Shutting down...");
    m_app->shutdown();
    logInfo(L"Shut down...");
    m_app.reset();
    logInfo(L"KivMedia deleted");
}

CKivMediaApp* KivMediaModule::getApp() const { return m_app.get(); }

KivMediaModule* createKivMediaModule() { return new (std::nothrow) KivMediaModule(); }
