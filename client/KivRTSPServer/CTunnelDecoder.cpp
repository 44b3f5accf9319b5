#include "kiv/rtsp/CTunnelDecoder.h"

#include "kiv/foundation/Base64.h"

#include <cstring>
#include <string>

namespace {
bool inAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}
} // namespace

long CTunnelDecoder::Decode(const char* text, std::size_t n, char* out, std::size_t capacity)
{
    // The kept characters, then the new ones of the alphabet; the whole
    // groups among them are decoded, the rest waits for the next read.
    std::string symbols(m_group, m_count);
    symbols.reserve(m_count + n);
    for (std::size_t i = 0; i < n; ++i)
        if (inAlphabet(text[i]))
            symbols.push_back(text[i]);
    const std::size_t whole = symbols.size() / 4 * 4;
    std::string groups = symbols.substr(0, whole);
    const int written = Base64::decode(groups.c_str(), reinterpret_cast<unsigned char*>(out), capacity);
    if (written < 0)
        return -1;
    m_count = symbols.size() - whole;
    std::memcpy(m_group, symbols.data() + whole, m_count);
    return written;
}
