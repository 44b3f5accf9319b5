#include "kiv/vek/VekException.h"

#include "kiv/foundation/ResultCodes.h"
#include "kiv/platform/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <cwchar>

VekException::VekException() { setMessage(nullptr); }

VekException::VekException(const wchar_t* message) { setMessage(message); }

VekException::VekException(int code) : m_code{code} { setMessage(nullptr); }

VekException::VekException(int code, const wchar_t* message) : m_code{code} { setMessage(message); }

VekException::VekException(const VekException& other) : std::exception(other), m_code{other.m_code}
{
    std::memcpy(m_message, other.m_message, sizeof(m_message));
    std::memcpy(m_what, other.m_what, sizeof(m_what));
}

VekException& VekException::operator=(const VekException& other)
{
    if (this != &other) {
        std::exception::operator=(other);
        std::memcpy(m_message, other.m_message, sizeof(m_message));
        std::memcpy(m_what, other.m_what, sizeof(m_what));
        m_code = other.m_code;
    }
    return *this;
}

// Out of line: the key function that puts the type's vtable and type
// information into libVek.so.
VekException::~VekException() = default;

const char* VekException::what() const noexcept { return m_what; }

void VekException::setMessage(const wchar_t* message)
{
    m_message[0] = 0;
    if (!message || !*message) {
        std::snprintf(m_what, sizeof(m_what), "bus error %d", m_code);
        return;
    }
    std::size_t n = std::wcslen(message);
    if (n > static_cast<std::size_t>(kMaxMessage)) n = kMaxMessage;
    std::wmemcpy(m_message, message, n);
    m_message[n] = 0;
    // At most four bytes a character: the UTF-8 text always fits.
    const std::string text = kiv::platform::wideToUtf8(m_message, n);
    const std::size_t bytes = std::min(text.size(), sizeof(m_what) - 1);
    std::memcpy(m_what, text.data(), bytes);
    m_what[bytes] = 0;
}

VekInvalidParameterException::VekInvalidParameterException(const wchar_t* message)
    : VekException(VEK_R_INVALIDPARAMETER, message)
{
}

VekInvalidParameterException::~VekInvalidParameterException() = default;
