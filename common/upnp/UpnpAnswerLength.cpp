// libupnp writes the head of an answer as one piece before its body; the
// head's Content-Length tells when the last byte of the answer is written.

#include "UpnpAnswerLength.h"
#include "UpnpHeadText.h"

#include <cctype>
#include <cstring>

long long UpnpAnswerLength(const char* buffer, std::size_t size)
{
    const char* const end = buffer + size;
    if (!buffer || !UpnpHeadStartsWith(buffer, end, "http/1."))
        return -1;
    constexpr long long kLargest = 1LL << 50; // far above any answer, far below an overflow
    long long body = -1;
    for (const char* line = buffer; line < end;) {
        const char* eol = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (!eol)
            return -1; // the head goes on in a later piece
        if (eol == line || (eol == line + 1 && *line == '\r'))
            return body < 0 ? -1 : (eol + 1 - buffer) + body;
        if (UpnpHeadStartsWith(line, eol, "content-length:")) {
            const char* p = line + 15;
            while (p < eol && (*p == ' ' || *p == '\t'))
                ++p;
            long long value = 0;
            const char* digits = p;
            for (; p < eol && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
                value = value * 10 + (*p - '0');
                if (value > kLargest)
                    return -1;
            }
            if (p == digits)
                return -1;
            while (p < eol && (*p == ' ' || *p == '\t' || *p == '\r'))
                ++p;
            if (p != eol)
                return -1;
            body = value;
        }
        line = eol + 1;
    }
    return -1;
}
