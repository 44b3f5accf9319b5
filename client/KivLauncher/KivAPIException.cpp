#include "kiv/launcher/KivAPIException.h"

#include <cwchar>

KivAPIException::KivAPIException() = default;

KivAPIException::KivAPIException(int code) : m_code(code) {}

KivAPIException::KivAPIException(const wchar_t* message) { setMessage(message); }

KivAPIException::KivAPIException(int code, const wchar_t* message) : m_code(code) { setMessage(message); }

KivAPIException::~KivAPIException() = default;

void KivAPIException::setMessage(const wchar_t* message)
{
    m_message[0] = L'\0';
    if (!message)
        return;
    std::wcsncpy(m_message, message, kMaxMessage);
    m_message[kMaxMessage] = L'\0';
}
