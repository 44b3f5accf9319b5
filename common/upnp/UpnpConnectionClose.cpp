// libupnp's miniserver answers one request per connection and then closes
// it, but its SOAP answers do not say so (its web server's do). An HTTP/1.1
// player then sends its next request on the same connection and is answered
// by a reset. Every answer head without a Connection header gets
// "CONNECTION: close", so that the player opens a new connection instead,
// unless the connection is kept for the player's next request
// (UpnpKeepAlive.cpp).

#include "UpnpConnectionClose.h"
#include "UpnpHeadText.h"

#include <cstring>

bool UpnpAddConnectionClose(const char* buffer, std::size_t size, std::string& closing)
{
    const char* const end = buffer + size;
    if (!buffer || !UpnpHeadStartsWith(buffer, end, "http/1."))
        return false;
    for (const char* line = buffer; line < end;) {
        const char* eol = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (!eol)
            return false; // the head goes on in a later piece
        if (line != buffer && (eol == line || (eol == line + 1 && *line == '\r'))) {
            const std::size_t blank = static_cast<std::size_t>(line - buffer);
            closing.assign(buffer, blank);
            closing += "CONNECTION: close\r\n";
            closing.append(line, static_cast<std::size_t>(end - line));
            return true;
        }
        if (UpnpHeadStartsWith(line, eol, "connection:"))
            return false;
        line = eol + 1;
    }
    return false;
}
