#include "kiv/streamerproxy/RelayBuffer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace kiv::streamerproxy {

int RelayBuffer::find(const char* data, int length, const char* needle, int from)
{
    const std::size_t needleLength = std::strlen(needle);
    if (from < 0 || from > length || needleLength == 0)
        return -1;
    const void* hit = memmem(data + from, static_cast<std::size_t>(length - from), needle, needleLength);
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - data);
}

bool RelayBuffer::replaceRange(char* data, int& length, int capacity, int position, int count,
                               const char* replacement, int replacementLength)
{
    if (position < 0 || count < 0 || replacementLength < 0 || position > length || count > length - position)
        return false;
    const long newLength = static_cast<long>(length) - count + replacementLength;
    if (newLength + 1 > capacity)
        return false;
    std::memmove(data + position + replacementLength, data + position + count,
                 static_cast<std::size_t>(length - position - count));
    std::memcpy(data + position, replacement, static_cast<std::size_t>(replacementLength));
    length = static_cast<int>(newLength);
    data[length] = '\0';
    return true;
}

bool RelayBuffer::replaceRange(char* data, int& length, int capacity, int position, int count, const char* replacement)
{
    return replaceRange(data, length, capacity, position, count, replacement,
                        static_cast<int>(std::strlen(replacement)));
}

bool RelayBuffer::ReplaceText(char* data, int& length, int capacity, const char* oldText, const char* newText)
{
    const int at = find(data, length, oldText);
    if (at < 0)
        return true;
    return replaceRange(data, length, capacity, at, static_cast<int>(std::strlen(oldText)), newText);
}

bool RelayBuffer::ReplaceHeaderLine(char* data, int& length, int capacity, const char* prefix, const char* line)
{
    const int at = find(data, length, prefix);
    if (at < 0)
        return true;
    int end = at;
    while (end < length && data[end] != '\r')
        ++end;
    return replaceRange(data, length, capacity, at, end - at, line);
}

std::string RelayBuffer::percentEncode(const std::string& text)
{
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace kiv::streamerproxy
