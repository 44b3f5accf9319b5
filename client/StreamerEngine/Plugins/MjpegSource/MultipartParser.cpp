#include "kiv/mjpegsource/MultipartParser.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kiv::mjpegsource {

namespace {

constexpr char kHeaderEnd[] = "\r\n\r\n";
constexpr size_t kHeaderEndLength = 4;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

MultipartParser::MultipartParser(PartSink sink, size_t maxCarry) : m_sink(std::move(sink)), m_maxCarry(maxCarry) {}

void MultipartParser::setBoundary(const std::string& boundary)
{
    m_boundary = boundary.compare(0, 2, "--") == 0 ? boundary : "--" + boundary;
    std::vector<uint8_t> early;
    early.swap(m_carry);
    m_searchedTo = 0;
    feed(early.data(), early.size());
}

void MultipartParser::clearBoundary()
{
    m_boundary.clear();
    reset();
}

void MultipartParser::reset()
{
    m_carry.clear();
    m_carry.shrink_to_fit();
    m_searchedTo = 0;
}

std::string MultipartParser::boundaryOf(const std::string& contentType)
{
    std::string lower = contentType;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("boundary=");
    if (at == std::string::npos)
        return {};
    std::string value = contentType.substr(at + 9);
    if (!value.empty() && value[0] == '"') {
        const size_t close = value.find('"', 1);
        return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    const size_t end = value.find_first_of("; \t\r\n");
    return value.substr(0, end);
}

int64_t MultipartParser::contentLength(const char* header, size_t size, size_t maxLength)
{
    static const char kName[] = "content-length:";
    const size_t nameLength = sizeof kName - 1;
    for (size_t i = 0; i + nameLength <= size; ++i) {
        // A name starts the header block or a line.
        if (i > 0 && header[i - 1] != '\n')
            continue;
        if (!startsWithNoCase(std::string_view(header + i, size - i), kName))
            continue;
        size_t p = i + nameLength;
        while (p < size && isBlank(header[p]))
            ++p;
        uint64_t value = 0;
        size_t digits = 0;
        while (p < size && std::isdigit(static_cast<unsigned char>(header[p]))) {
            value = value * 10 + static_cast<unsigned>(header[p] - '0');
            if (value > maxLength)
                return -1;
            ++p;
            ++digits;
        }
        while (p < size && isBlank(header[p]))
            ++p;
        if (digits == 0 || (p < size && header[p] != '\r' && header[p] != '\n'))
            return -1;
        return static_cast<int64_t>(value);
    }
    return -1;
}

size_t MultipartParser::find(const char* what, size_t length, size_t from) const
{
    if (from >= m_carry.size())
        return std::string::npos;
    const auto begin = m_carry.begin() + static_cast<std::ptrdiff_t>(from);
    const auto at = std::search(begin, m_carry.end(), what, what + length);
    return at == m_carry.end() ? std::string::npos : static_cast<size_t>(at - m_carry.begin());
}

size_t MultipartParser::takePart(size_t offset)
{
    const size_t headerEnd = find(kHeaderEnd, kHeaderEndLength, offset);
    if (headerEnd == std::string::npos)
        return std::string::npos;
    const size_t bodyStart = headerEnd + kHeaderEndLength;
    const int64_t length = contentLength(reinterpret_cast<const char*>(m_carry.data()) + offset, bodyStart - offset,
                                         m_maxCarry);
    if (length <= 0)
        return std::string::npos; // never complete: the carry bound ends it
    const size_t bodyEnd = bodyStart + static_cast<size_t>(length);
    if (bodyEnd > m_carry.size())
        return std::string::npos;
    const size_t next = find(m_boundary.data(), m_boundary.size(), bodyEnd);
    if (next == std::string::npos)
        return std::string::npos;
    m_sink(m_carry.data() + bodyStart, static_cast<size_t>(length));
    return next;
}

void MultipartParser::feed(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    if (m_boundary.empty()) {
        m_carry.insert(m_carry.end(), data, data + size);
        if (m_carry.size() > m_maxCarry)
            m_carry.erase(m_carry.begin(), m_carry.end() - static_cast<std::ptrdiff_t>(m_maxCarry));
        return;
    }
    m_carry.insert(m_carry.end(), data, data + size);
    size_t position = find(m_boundary.data(), m_boundary.size(), m_searchedTo);
    if (position != std::string::npos) {
        while (true) {
            const size_t next = takePart(position);
            if (next == std::string::npos)
                break;
            position = next;
        }
        // Keep the unfinished part from its boundary on.
        m_carry.erase(m_carry.begin(), m_carry.begin() + static_cast<std::ptrdiff_t>(position));
        m_searchedTo = 0;
    }
    if (m_carry.size() > m_maxCarry) {
        // A part that never completes, or bytes without any boundary: drop
        // them and start again at the next boundary, which may begin in the
        // last bytes kept.
        ++m_overflows;
        logWarn(L"MjpegSource: %u carried bytes without a complete part dropped",
                static_cast<unsigned>(m_carry.size()));
        const size_t keep = m_boundary.size() - 1;
        m_carry.erase(m_carry.begin(), m_carry.end() - static_cast<std::ptrdiff_t>(keep));
        m_searchedTo = 0;
        return;
    }
    if (position == std::string::npos)
        m_searchedTo = m_carry.size() - std::min(m_carry.size(), m_boundary.size() - 1);
}

} // namespace kiv::mjpegsource
