#include "kiv/foundation/HttpRequestHead.h"

#include "kiv/foundation/StringCompareNoCase.h"

#include <limits>

namespace kiv {

namespace {

constexpr int64_t kMost = std::numeric_limits<int64_t>::max();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

/// A token character of a method or a field name (RFC 9110 tchar).
bool isTokenChar(char c)
{
    if (isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    for (const char* special = "!#$%&'*+-.^_`|~"; *special; ++special)
        if (c == *special)
            return true;
    return false;
}

bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

/// Decimal digits at the start of text into value, which saturates at
/// INT64_MAX (overflow is then set); false when text starts with no digit.
bool readNumber(std::string_view& text, int64_t& value, bool& overflow)
{
    if (text.empty() || !isDigit(text.front()))
        return false;
    uint64_t result = 0;
    overflow = false;
    while (!text.empty() && isDigit(text.front())) {
        const auto digit = static_cast<uint64_t>(text.front() - '0');
        if (overflow || result > (static_cast<uint64_t>(kMost) - digit) / 10)
            overflow = true;
        else
            result = result * 10 + digit;
        text.remove_prefix(1);
    }
    value = overflow ? kMost : static_cast<int64_t>(result);
    return true;
}

/// One range-spec (already without blanks) into range; false when malformed.
bool readSpec(std::string_view spec, ByteRange& range)
{
    bool overflow = false;
    if (!spec.empty() && spec.front() == '-') {
        spec.remove_prefix(1);
        int64_t length = -1;
        if (!readNumber(spec, length, overflow) || !spec.empty())
            return false;
        range.form = ByteRange::kSuffix;
        range.suffix = length;
        return true;
    }
    int64_t first = -1;
    if (!readNumber(spec, first, overflow))
        return false;
    range.first = first;
    range.overflow = overflow;
    // A lone first position reads as "first-".
    if (!spec.empty() && spec.front() != '-')
        return false;
    if (!spec.empty())
        spec.remove_prefix(1);
    if (spec.empty()) {
        range.form = ByteRange::kFrom;
        return true;
    }
    bool lastOverflow = false;
    int64_t last = -1;
    if (!readNumber(spec, last, lastOverflow) || !spec.empty())
        return false;
    range.form = ByteRange::kFirstLast;
    range.last = last;
    return true;
}

} // namespace

ByteRange ByteRange::parse(std::string_view value)
{
    ByteRange range;
    value = trimBlanks(value);
    constexpr std::string_view kUnit = "bytes=";
    if (value.size() < kUnit.size() || !equalsNoCase(value.substr(0, kUnit.size()), kUnit))
        return range;
    value.remove_prefix(kUnit.size());
    // A list: empty elements are allowed and skipped; any malformed element
    // spoils the whole set, as the header then means nothing certain.
    ByteRange first;
    int count = 0;
    for (;;) {
        const std::size_t comma = value.find(',');
        const std::string_view spec = trimBlanks(value.substr(0, comma));
        if (!spec.empty()) {
            ByteRange read;
            if (!readSpec(spec, read)) {
                range.form = kMalformed;
                return range;
            }
            if (count++ == 0)
                first = read;
        }
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    if (count == 0) {
        range.form = kMalformed;
        return range;
    }
    first.count = count;
    return first;
}

ByteRange::Span ByteRange::resolve(int64_t length) const
{
    Span span;
    if (length <= 0)
        return span;
    switch (form) {
    case kFirstLast:
    case kFrom:
        if (overflow || first >= length || (form == kFirstLast && last < first))
            return span;
        span.first = first;
        span.last = form == kFrom || last >= length ? length - 1 : last;
        break;
    case kSuffix:
        if (suffix <= 0)
            return span;
        span.first = suffix >= length ? 0 : length - suffix;
        span.last = length - 1;
        break;
    default:
        return span;
    }
    span.satisfiable = true;
    return span;
}

const HttpRequestHead::Field* HttpRequestHead::field(std::string_view name) const
{
    for (auto it = m_fields.rbegin(); it != m_fields.rend(); ++it)
        if (equalsNoCase(it->name, name))
            return &*it;
    return nullptr;
}

bool HttpRequestHead::readRequestLine(std::string_view line)
{
    // "METHOD SP target SP HTTP/d.d"; runs of blanks between the three are
    // taken as one, as players have sent them.
    const std::size_t methodEnd = line.find_first_of(" \t");
    if (methodEnd == std::string_view::npos || !isToken(line.substr(0, methodEnd)))
        return false;
    std::string_view rest = trimBlanks(line.substr(methodEnd));
    const std::size_t targetEnd = rest.find_first_of(" \t");
    if (targetEnd == std::string_view::npos)
        return false;
    const std::string_view target = rest.substr(0, targetEnd);
    const std::string_view version = trimBlanks(rest.substr(targetEnd));
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || !isDigit(version[5]) || version[6] != '.' ||
        !isDigit(version[7]))
        return false;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f')
            return false;
    m_method = line.substr(0, methodEnd);
    m_target = target;
    m_major = version[5] - '0';
    m_minor = version[7] - '0';
    return true;
}

HttpRequestHead HttpRequestHead::parse(std::string_view text, std::size_t most)
{
    HttpRequestHead head;
    const std::string_view window = text.substr(0, most);
    Status found = kComplete;
    const auto note = [&found](Status problem) {
        if (found == kComplete)
            found = problem;
    };
    std::size_t at = 0;
    bool firstLine = true;
    for (;;) {
        const std::size_t end = window.find('\n', at);
        if (end == std::string_view::npos) {
            // The text stops inside a line: what is there of a request line
            // is still read, as a server may know enough from it.
            const std::string_view rest = window.substr(at);
            if (text.size() > most)
                note(kTooLong);
            if (firstLine) {
                head.m_requestLineLength = rest.size();
                if (!head.readRequestLine(rest.substr(0, rest.find('\r'))))
                    note(kBadRequestLine);
            }
            note(kIncomplete);
            break;
        }
        std::string_view line = window.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = end + 1;
        if (firstLine) {
            firstLine = false;
            head.m_requestLineLength = line.size();
            if (!head.readRequestLine(line))
                note(kBadRequestLine);
            continue;
        }
        if (line.empty()) {
            head.m_length = at;
            break;
        }
        const std::size_t colon = line.find(':');
        // A folded line (one that begins with a blank) continues the field
        // before it, which HTTP/1.1 forbids; it fails as a name with blanks
        // or odd bytes does.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            note(kBadHeader);
            continue;
        }
        head.m_fields.push_back(Field{line.substr(0, colon), trimBlanks(line.substr(colon + 1))});
    }
    head.m_status = found;
    return head;
}

} // namespace kiv
