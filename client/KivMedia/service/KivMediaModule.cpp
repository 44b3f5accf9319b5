#include "kiv/service/KivMediaModule.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ModuleExports.h"
#include "kiv/platform/Text.h"

#include <iostream>
#include <new>

#ifndef KIV_VERSION_TEXT
#define KIV_VERSION_TEXT "0"
#endif

namespace {

constexpr std::size_t kMaxWordLength = 50;

/// White space as the C library's classic "%s" conversion knows it.
bool isBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

/// Reads one word of at most kMaxWordLength characters from pos, after white
/// space, as "%50s" does: a longer word leaves its rest for the next read.
std::wstring readWord(const std::wstring& text, std::size_t& pos)
{
    while (pos < text.size() && isBlank(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !isBlank(text[pos]) && pos - start < kMaxWordLength) ++pos;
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
    const bool oneShot = !arguments.empty();
    if (oneShot) {
        std::size_t pos = 0;
        m_login = readWord(arguments, pos);
        m_secondWord = readWord(arguments, pos);
        // "<login> -password -": the password is the first line of the
        // input, taken whole (blanks, any length); never a cut word.
        if (m_secondWord == L"-password") {
            m_secondWord = readWord(arguments, pos);
            if (m_secondWord == kiv::platform::utf8ToWide(kiv::module::kSecretFromInput) && readWord(arguments, pos).empty()) {
                std::string secret = kiv::module::readSecretLine(*m_secretInput);
                m_secondWord = kiv::platform::utf8ToWide(secret);
                secret.assign(secret.size(), '\0');
            }
        }
        logInfo(L"- - Starting with login '%ls'", m_login.c_str());
    }
    // The application object joins here once it exists; a one-shot run ends
    // the module once its work is done.
    if (oneShot) {
        shutdown();
        return false;
    }
    return true;
}

void KivMediaModule::shutdown() {}

KivMediaModule* createKivMediaModule() { return new (std::nothrow) KivMediaModule(); }
