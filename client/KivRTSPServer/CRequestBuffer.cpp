/*
 * Gathers the bytes read from a connection and cuts them into single requests. Bytes come in
 * through freeSpace followed by commit, or as a copy through append. CutRequest moves the first
 * complete request into separate header and body buffers, and DropInterleavedData removes binary
 * frames from the front. Both close the gap through take, so the unread bytes start at m_bytes[0]
 * and m_used counts them.
 */
#include "kiv/rtsp/CRequestBuffer.h"

#include "kiv/foundation/StringCompareNoCase.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {
constexpr char kEndMark[] = "\r\n\r\n";
constexpr char kBareEndMark[] = "\n\n";
constexpr char kLengthName[] = "content-length:";

/// The Content-Length value of the header text (n bytes), 0 without one, -1 when unreadable.
long contentLength(const char* header, std::size_t n)
{
    const std::size_t nameLength = sizeof kLengthName - 1;
    for (std::size_t i = 0; i + nameLength <= n; ++i) {
        // Only a name at the start of a line counts, so the same text inside another header's
        // value is passed over.
        if (i > 0 && header[i - 1] != '\n')
            continue;
        if (!startsWithNoCase(std::string_view(header + i, n - i), kLengthName))
            continue;
        std::size_t at = i + nameLength;
        while (at < n && (header[at] == ' ' || header[at] == '\t'))
            ++at;
        long value = 0;
        std::size_t digits = 0;
        // Nine digits keep the value at 999999999 or less, which fits a 32-bit long.
        while (at < n && std::isdigit(static_cast<unsigned char>(header[at])) && digits < 9) {
            value = value * 10 + (header[at] - '0');
            ++at;
            ++digits;
        }
        return digits ? value : -1;
    }
    return 0;
}
} // namespace

char* CRequestBuffer::freeSpace()
{
    std::memset(m_bytes + m_used, 0, kBytes - m_used);
    return m_bytes + m_used;
}

void CRequestBuffer::commit(std::size_t n) { m_used += n > kBytes - m_used ? kBytes - m_used : n; }

bool CRequestBuffer::append(const char* bytes, std::size_t n)
{
    if (n > kBytes - m_used)
        return false;
    std::memcpy(m_bytes + m_used, bytes, n);
    m_used += n;
    return true;
}

void CRequestBuffer::clear()
{
    m_used = 0;
    m_requestLength = 0;
    m_bodyLength = 0;
    m_request[0] = 0;
}

void CRequestBuffer::take(std::size_t n)
{
    // The ranges can overlap, hence memmove; n must not exceed m_used, or the subtraction wraps.
    std::memmove(m_bytes, m_bytes + n, m_used - n);
    m_used -= n;
}

// Returns the bytes consumed, 0 while more must arrive, -1 when the request cannot fit. With a
// 40-byte header declaring 10 body bytes, 45 bytes held give 0 and 50 give 50.
int CRequestBuffer::CutRequest()
{
    const char* end = static_cast<const char*>(memmem(m_bytes, m_used, kEndMark, sizeof kEndMark - 1));
    // A request whose lines end in bare line feeds is still cut (and then
    // refused by its answer) rather than waiting for a mark never sent.
    const char* bare = static_cast<const char*>(memmem(m_bytes, m_used, kBareEndMark, sizeof kBareEndMark - 1));
    std::size_t markLength = sizeof kEndMark - 1;
    if (bare && (!end || bare < end)) {
        end = bare;
        markLength = sizeof kBareEndMark - 1;
    }
    if (!end)
        return m_used >= kBytes ? -1 : 0;
    const std::size_t header = static_cast<std::size_t>(end - m_bytes) + markLength;
    const long declared = contentLength(m_bytes, header);
    std::size_t body = 0;
    if (declared > 0) {
        const bool tunnelPost = header >= 5 && std::memcmp(m_bytes, "POST ", 5) == 0;
        const std::size_t there = m_used - header;
        // A tunnel POST does not wait for its declared length: whatever has arrived becomes the
        // body, as long as it is at least one byte.
        if (tunnelPost) {
            if (there == 0)
                return 0;
            body = there;
        } else {
            if (static_cast<std::size_t>(declared) > kBytes - header)
                return -1;
            if (there < static_cast<std::size_t>(declared))
                return 0;
            body = static_cast<std::size_t>(declared);
        }
    }
    std::memcpy(m_request, m_bytes, header);
    m_request[header] = 0;
    m_requestLength = header;
    std::memcpy(m_body, m_bytes + header, body);
    m_bodyLength = body;
    take(header + body);
    return static_cast<int>(header + body);
}

std::size_t CRequestBuffer::DropInterleavedData()
{
    std::size_t dropped = 0;
    while (m_used >= 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(m_bytes);
        // The 16-bit big-endian field counts bytes after '$' (16 makes a 20-byte frame), but
        // 32-bit words in the other kind (6 makes 28 bytes). An incomplete frame stays until its
        // rest arrives.
        const std::size_t field = (static_cast<std::size_t>(b[2]) << 8) | b[3];
        std::size_t frame;
        if (b[0] == '$')
            frame = 4 + field;
        else if ((b[0] & 0xC0) == 0x80)
            frame = 4 + 4 * field;
        else
            break;
        if (frame > m_used)
            break;
        take(frame);
        dropped += frame;
    }
    return dropped;
}
