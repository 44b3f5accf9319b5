#include "httpsink/HttpRequestHead.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kiv::httpsink {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

void skipBlanks(const std::string& text, size_t& at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
}

std::string trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

/// "range: bytes=S-E", "bytes=S-", "bytes=-N" or "bytes=S"; a malformed
/// value leaves the range as it was.
void parseRange(const std::string& line, HttpRequestHead& head)
{
    const std::string text = lower(line);
    size_t at = 6; // after "range:"
    skipBlanks(text, at);
    if (text.compare(at, 6, "bytes=") != 0)
        return;
    at += 6;
    int64_t start = -1;
    int64_t end = -1;
    bool overflow = false;
    bool endOverflow = false;
    const bool hasStart = HttpRequestHead::parseNumber(text, at, start, overflow);
    if (at < text.size() && text[at] == '-') {
        ++at;
        if (!hasStart)
            return; // a suffix range: the whole stream
        HttpRequestHead::parseNumber(text, at, end, endOverflow);
        if (endOverflow)
            end = std::numeric_limits<int64_t>::max();
    } else if (!hasStart) {
        return;
    }
    head.rangeStart = overflow ? std::numeric_limits<int64_t>::max() : start;
    head.rangeOverflow = overflow;
    head.rangeEnd = end;
}

} // namespace

bool HttpRequestHead::parseNumber(const std::string& text, size_t& at, int64_t& value, bool& overflow)
{
    const size_t first = at;
    uint64_t result = 0;
    overflow = false;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        const auto digit = static_cast<uint64_t>(text[at] - '0');
        if (result > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - digit) / 10)
            overflow = true;
        else
            result = result * 10 + digit;
        ++at;
    }
    if (at == first)
        return false;
    value = static_cast<int64_t>(result);
    return true;
}

HttpRequestHead HttpRequestHead::parse(const std::string& text)
{
    HttpRequestHead head;
    size_t begin = 0;
    bool first = true;
    while (begin <= text.size()) {
        size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(begin, end - begin);
        if (first) {
            if (line.rfind("GET", 0) == 0)
                head.method = Get;
            else if (line.rfind("HEAD", 0) == 0)
                head.method = Head;
            first = false;
        }
        if (startsWithNoCase(line, "Range:")) {
            parseRange(line, head);
        } else if (startsWithNoCase(line, "User-agent:")) {
            head.userAgent = trim(lower(line).substr(11));
        } else if (startsWithNoCase(line, "Kiv-Seek:")) {
            const std::string value = lower(line);
            size_t at = 9;
            skipBlanks(value, at);
            int64_t seconds = -1;
            bool overflow = false;
            if (value.compare(at, 8, "seconds=") == 0) {
                at += 8;
                if (parseNumber(value, at, seconds, overflow))
                    // Seconds become milliseconds: a value that cannot is no seek.
                    head.seekSeconds =
                        (overflow || seconds > std::numeric_limits<int64_t>::max() / 1000) ? -1 : seconds;
            }
        }
        if (end >= text.size())
            break;
        begin = end + 1;
    }
    return head;
}

} // namespace kiv::httpsink
