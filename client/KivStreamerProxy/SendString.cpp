#include "kiv/streamerproxy/SendString.h"

#include "kiv/module/CSSLSocket.h"

#include <cstring>

namespace kiv::streamerproxy {

bool sendStringWithTerminator(CSSLSocket& socket, const char* text)
{
    static const char kZero = '\0';
    if (!text)
        return socket.write(&kZero, 1, 0) == 1;
    const int length = static_cast<int>(std::strlen(text)) + 1;
    return socket.write(text, length, 0) == length;
}

} // namespace kiv::streamerproxy
