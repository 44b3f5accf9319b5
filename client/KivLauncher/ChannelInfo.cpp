#include "kiv/launcher/ChannelInfo.h"

#include "kiv/platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// Decimal integer at the start of text (after blanks, with a sign); reading
// stops at the first other character. The field keeps its value when no
// digit can be read or the number does not fit (false then).
bool readNumber(const std::string& text, int& field)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    field = static_cast<int>(value);
    return true;
}

} // namespace

void ChannelInfo::setChannelNumber(const std::wstring& number)
{
    if (number.empty()) {
        m_major = -1;
        m_minor = -1;
        return;
    }
    const std::string narrow = kiv::platform::wideToUtf8(number);
    const std::size_t point = narrow.find('.');
    if (point == std::string::npos) {
        // A text without any number ("x") leaves both as they were.
        if (readNumber(narrow, m_major))
            m_minor = 0;
        return;
    }
    readNumber(narrow.substr(0, point), m_major);
    readNumber(narrow.substr(point + 1), m_minor);
}
