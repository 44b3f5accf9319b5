#include "kiv/vek/VekException.h"

#include <cstring>
#include <cwchar>

VekException::VekException() = default;

VekException::VekException(const wchar_t* message) { setMessage(message); }

VekException::VekException(int code) : m_code{code} {}

VekException::VekException(int code, const wchar_t* message) : m_code{code} { setMessage(message); }

VekException::VekException(const VekException& other) : std::exception(other), m_code{other.m_code}
{
    std::memcpy(m_message, other.m_message, sizeof(m_message));
}

VekException& VekException::operator=(const VekException& other)
{
    if (this != &other) {
        std::exception::operator=(other);
        std::memcpy(m_message, other.m_message, sizeof(m_message));
        m_code = other.m_code;
    }
    return *this;
}

// Out of line: the key function that puts the type's vtable and type
// information into libVek.so.
VekException::~VekException() = default;

void VekException::setMessage(const wchar_t* message)
{
    m_message[0] = 0;
    if (!message) return;
    std::size_t n = std::wcslen(message);
    if (n > static_cast<std::size_t>(kMaxMessage)) n = kMaxMessage;
    std::wmemcpy(m_message, message, n);
    m_message[n] = 0;
}

VekInvalidParameterException::VekInvalidParameterException(const wchar_t* message) : VekException(1, message) {}

VekInvalidParameterException::~VekInvalidParameterException() = default;
