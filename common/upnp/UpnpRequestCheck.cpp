// libupnp 1.8.4 holds a request to its most content length only once the
// whole message is in memory, and only by its Content-Length: a chunked body
// is read to its end however long it is, and its length is never compared.
// It then parses the body with ixml, whose time grows with the square of the
// nesting. And it reads a target that begins with "//" (or a scheme and
// "//") as naming a host, which it looks up with getaddrinfo on the worker
// before the request is answered: a request of "//etc/passwd" waits out the
// resolver, and its name goes to it. So every byte of a request to the
// stack's server passes here first, on the worker that reads it, and the
// request is refused the moment it shows one of those: by its Content-Length
// before the body comes, by the decoded length of its chunks as they come,
// by its nesting as it comes, by its request line before libupnp parses it.
//
// The framing is taken as libupnp takes it, so that both count the same
// bytes as the body: no body for GET, HEAD, SUBSCRIBE, UNSUBSCRIBE and
// M-SEARCH; "chunked" anywhere in a Transfer-Encoding wins over a
// Content-Length; without either libupnp answers a request 411 itself.

#include "UpnpRequestCheck.h"

#include "kiv/foundation/HttpRequestHead.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

/// The longest chunk-size line (with its extensions) and trailer taken.
constexpr std::size_t kMostLineBytes = 1024;
constexpr std::size_t kMostTrailerBytes = 4096;
/// Hexadecimal digits of a chunk size, and decimal ones of a Content-Length,
/// beyond which (leading zeros aside) a size cannot be taken anyway.
constexpr std::size_t kMostHexDigits = 15;
constexpr std::size_t kMostDecimalDigits = 18;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool containsNoCase(std::string_view text, std::string_view part)
{
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (equalsNoCase(text.substr(at, part.size()), part))
            return true;
    return false;
}

/// The line's bytes without its LF and a CR before it.
std::string_view withoutLineEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

UpnpRequestCheck::UpnpRequestCheck(std::size_t mostBody, int mostDepth) : m_mostBody(mostBody), m_mostDepth(mostDepth) {}

bool UpnpRequestCheck::targetNamesAHost(std::string_view target)
{
    // A scheme: a letter, then letters, digits, "+", "-" and "." up to ":".
    std::string_view rest = target;
    if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        std::size_t i = 1;
        while (i < rest.size() && rest[i] != ':'
               && (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
            ++i;
        if (i < rest.size() && rest[i] == ':')
            rest.remove_prefix(i + 1);
    }
    if (rest.substr(0, 2) != "//")
        return false;
    rest.remove_prefix(2);
    if (!rest.empty() && rest[0] == '[')
        return false; // an IPv6 literal, converted
    // libupnp takes a host whose last dot is followed by a digit for an IPv4
    // literal and converts it; any other it looks up.
    std::size_t end = 0;
    std::size_t lastDot = std::string_view::npos;
    while (end < rest.size()
           && (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '.' || rest[end] == '-')) {
        if (rest[end] == '.')
            lastDot = end;
        ++end;
    }
    return !(lastDot != std::string_view::npos && lastDot + 1 < end && isDigit(rest[lastDot + 1]));
}

int UpnpRequestCheck::feed(const char* bytes, std::size_t size)
{
    std::size_t at = 0;
    while (at < size && m_refusal == kGoOn && m_phase != Phase::kDone)
        at += m_phase == Phase::kHead ? takeHead(bytes + at, size - at) : takeBody(bytes + at, size - at);
    return m_refusal;
}

void UpnpRequestCheck::refuse(int status, std::string why)
{
    m_refusal = status;
    m_reason = std::move(why);
}

std::size_t UpnpRequestCheck::takeHead(const char* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        if (m_head.size() >= kMostHeadBytes) {
            // Its framing is never known, so neither is its body's length.
            refuse(kBadRequest, "its head passes " + std::to_string(kMostHeadBytes) + " bytes");
            return i;
        }
        m_head += bytes[i];
        if (bytes[i] != '\n')
            continue;
        const std::string_view line = withoutLineEnd(std::string_view(m_head).substr(m_lineStart));
        m_lineStart = m_head.size();
        if (!m_sawRequestLine) {
            if (line.empty())
                continue; // a blank line before the request line is no head's end
            m_sawRequestLine = true;
            const std::size_t methodEnd = std::min(line.find(' '), line.find('\t'));
            m_method = std::string(line.substr(0, methodEnd));
            std::string_view target = methodEnd == std::string_view::npos ? std::string_view() : line.substr(methodEnd);
            while (!target.empty() && isBlank(target.front()))
                target.remove_prefix(1);
            target = target.substr(0, std::min(target.find(' '), target.find('\t')));
            if (targetNamesAHost(target)) {
                refuse(kBadRequest, "its target names a host");
                return i + 1;
            }
            continue;
        }
        if (line.empty()) {
            startBody();
            return i + 1;
        }
    }
    return size;
}

void UpnpRequestCheck::startBody()
{
    m_phase = Phase::kDone;
    for (const char* none : {"GET", "HEAD", "SUBSCRIBE", "UNSUBSCRIBE", "M-SEARCH"})
        if (m_method == none)
            return;
    const kiv::HttpRequestHead head = kiv::HttpRequestHead::parse(m_head, kMostHeadBytes);
    bool chunked = false;
    bool lengthGiven = false;
    bool lengthsDiffer = false;
    std::string_view length;
    for (const kiv::HttpRequestHead::Field& field : head.fields()) {
        if (equalsNoCase(field.name, "Transfer-Encoding") && containsNoCase(field.value, "chunked")) {
            chunked = true;
        } else if (equalsNoCase(field.name, "Content-Length")) {
            lengthsDiffer = lengthsDiffer || (lengthGiven && field.value != length);
            lengthGiven = true;
            length = field.value;
        }
    }
    if (chunked) {
        m_phase = Phase::kChunkSize;
        return;
    }
    if (!lengthGiven)
        return;
    if (lengthsDiffer || length.empty() || !std::all_of(length.begin(), length.end(), isDigit)) {
        refuse(kBadRequest, "its Content-Length is no length");
        return;
    }
    while (length.size() > 1 && length.front() == '0')
        length.remove_prefix(1);
    const uint64_t value = length.size() > kMostDecimalDigits ? UINT64_MAX : std::stoull(std::string(length));
    if (m_mostBody > 0 && value > m_mostBody) {
        refuse(kTooLarge, "its Content-Length passes " + std::to_string(m_mostBody) + " bytes");
        return;
    }
    m_left = value;
    if (m_left > 0)
        m_phase = Phase::kLength;
}

std::size_t UpnpRequestCheck::takeBody(const char* bytes, std::size_t size)
{
    switch (m_phase) {
    case Phase::kLength:
    case Phase::kChunkData: {
        const std::size_t taken = static_cast<std::size_t>(std::min<uint64_t>(m_left, size));
        m_left -= taken;
        m_depth.feed(bytes, taken);
        if (m_depth.deepest() > m_mostDepth) {
            refuse(kBadRequest, "its XML nests deeper than " + std::to_string(m_mostDepth));
            return taken;
        }
        if (m_left == 0) {
            m_sawCr = false;
            m_phase = m_phase == Phase::kLength ? Phase::kDone : Phase::kChunkDataEnd;
        }
        return taken;
    }
    case Phase::kChunkDataEnd:
        if (*bytes == '\r' && !m_sawCr)
            m_sawCr = true;
        else if (*bytes == '\n')
            m_phase = Phase::kChunkSize;
        else
            refuse(kBadRequest, "a chunk's data does not end where its size says");
        return 1;
    case Phase::kChunkSize:
        if (takeLine(*bytes))
            takeChunkSize();
        return 1;
    case Phase::kTrailer:
        if (takeLine(*bytes)) {
            const std::string_view line = withoutLineEnd(m_line);
            m_trailer += m_line.size();
            if (line.empty())
                m_phase = Phase::kDone;
            else if (m_trailer > kMostTrailerBytes)
                refuse(kBadRequest, "its trailer passes " + std::to_string(kMostTrailerBytes) + " bytes");
            m_line.clear();
        }
        return 1;
    case Phase::kHead:
    case Phase::kDone:
        break;
    }
    return size;
}

bool UpnpRequestCheck::takeLine(char c)
{
    m_line += c;
    if (c == '\n')
        return true;
    if (m_line.size() > kMostLineBytes)
        refuse(kBadRequest, "a chunk's size line passes " + std::to_string(kMostLineBytes) + " bytes");
    return false;
}

void UpnpRequestCheck::takeChunkSize()
{
    std::string_view line = withoutLineEnd(m_line);
    std::size_t digits = 0;
    while (digits < line.size() && hexValue(line[digits]) >= 0)
        ++digits;
    std::string_view size = line.substr(0, digits);
    std::string_view rest = line.substr(digits);
    while (!rest.empty() && isBlank(rest.front()))
        rest.remove_prefix(1);
    if (size.empty() || (!rest.empty() && rest.front() != ';')) {
        refuse(kBadRequest, "a chunk's size is malformed");
        return;
    }
    while (size.size() > 1 && size.front() == '0')
        size.remove_prefix(1);
    uint64_t value = 0;
    if (size.size() > kMostHexDigits) {
        value = UINT64_MAX;
    } else {
        for (char c : size)
            value = value * 16 + static_cast<uint64_t>(hexValue(c));
    }
    m_line.clear();
    if (m_mostBody > 0 && (value > m_mostBody || m_body + value > m_mostBody)) {
        refuse(kTooLarge, "its chunks pass " + std::to_string(m_mostBody) + " bytes");
        return;
    }
    m_body += value;
    m_left = value;
    m_phase = value == 0 ? Phase::kTrailer : Phase::kChunkData;
}
