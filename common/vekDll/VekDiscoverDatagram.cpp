#include "kiv/vek/VekDiscoverDatagram.h"

#include <cstdio>
#include <cstring>

namespace {

const char kServerName[] = "Kiv Vek Directory";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimmed(const char* begin, const char* end)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    return std::string(begin, end);
}

// The value of the first occurrence of name: from the byte after it to the
// first CR LF after it.
bool headerValue(const char* text, const char* name, const char*& begin, const char*& end)
{
    const char* at = std::strstr(text, name);
    if (!at)
        return false;
    begin = at + std::strlen(name);
    end = std::strstr(begin, "\r\n");
    return end != nullptr;
}

bool trimmedHeader(const char* text, const char* name, std::string& value)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!headerValue(text, name, begin, end))
        return false;
    value = trimmed(begin, end);
    return true;
}

// Trimmed, non-empty comma-separated elements of [begin, end).
template <typename Sink>
void walkList(const char* begin, const char* end, Sink sink)
{
    while (begin < end) {
        const char* comma = static_cast<const char*>(std::memchr(begin, ',', static_cast<size_t>(end - begin)));
        const char* stop = comma ? comma : end;
        std::string element = trimmed(begin, stop);
        if (!element.empty())
            sink(element);
        if (!comma)
            break;
        begin = comma + 1;
    }
}

std::string withPort(const std::string& name, uint16_t port)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%hu", port);
    return name + ":" + digits;
}

} // namespace

std::string VekDiscoverDatagram::searchText()
{
    char text[64];
    const int n = std::snprintf(text, sizeof text, "SEARCH 1.0\r\n%s %s\r\n\r\n", "Server:", kServerName);
    return std::string(text, static_cast<size_t>(n));
}

VekDiscoverDatagram::Kind VekDiscoverDatagram::kindOf(const char* text)
{
    if (std::strncmp(text, "NOTIFY 1.0", 10) == 0)
        return Kind::Notify;
    if (std::strncmp(text, "BYEBYE 1.0", 10) == 0)
        return Kind::Byebye;
    return Kind::Other;
}

bool VekDiscoverDatagram::portValue(const char* text, uint16_t& port)
{
    // atoi's reading (blanks, a sign, the digits up to the first other
    // character), but a value that is no port is refused rather than cut to
    // 16 bits, which would point the satellites at some other port.
    while (isBlank(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint32_t value = 0;
    bool digits = false;
    for (; *text >= '0' && *text <= '9'; ++text) {
        digits = true;
        if (value <= 65535u)
            value = value * 10u + static_cast<uint32_t>(*text - '0');
    }
    if (!digits || negative || value == 0 || value > 65535u)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool VekDiscoverDatagram::parseNotify(const char* text, const std::string& senderAddress, VekAnnouncement& out)
{
    std::string value;
    if (!trimmedHeader(text, "Server:", value) || value != kServerName)
        return false;
    if (!trimmedHeader(text, "Version:", value) || value != "2.0")
        return false;
    std::string serverId;
    if (!trimmedHeader(text, "ServerID:", serverId))
        return false;
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!headerValue(text, "Port:", begin, end))
        return false;
    uint16_t port = 0;
    if (!portValue(std::string(begin, end).c_str(), port))
        return false;

    const char* aliasBegin = nullptr;
    const char* aliasEnd = nullptr;
    const char* userBegin = nullptr;
    const char* userEnd = nullptr;
    if (!headerValue(text, "Aliases:", aliasBegin, aliasEnd) || !headerValue(text, "Users:", userBegin, userEnd))
        return false;

    VekAnnouncement result;
    result.serverId = serverId;
    result.port = port;
    walkList(aliasBegin, aliasEnd, [&](const std::string& alias) { result.aliases.insert(withPort(alias, port)); });
    walkList(userBegin, userEnd, [&](const std::string& user) { result.users.insert(user); });
    result.host = withPort(senderAddress, port);
    result.aliases.insert(result.host);
    out = std::move(result);
    return true;
}

bool VekDiscoverDatagram::parseByebye(const char* text, std::string& serverId)
{
    return trimmedHeader(text, "ServerID:", serverId);
}
