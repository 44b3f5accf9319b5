#include "httpsink/StreamRequest.h"

#include "kiv/foundation/HttpRequestHead.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace kiv::httpsink {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

/// "seconds=N" (without regard to case): N, or -1 when it is missing or
/// cannot become milliseconds.
int64_t seekSecondsOf(std::string_view value)
{
    constexpr std::string_view kName = "seconds=";
    const std::string text = lower(value);
    if (text.compare(0, kName.size(), kName) != 0)
        return -1;
    uint64_t seconds = 0;
    const char* digits = text.data() + kName.size();
    const auto read = std::from_chars(digits, text.data() + text.size(), seconds);
    if (read.ptr == digits || read.ec != std::errc() ||
        seconds > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000))
        return -1;
    return static_cast<int64_t>(seconds);
}

} // namespace

StreamRequest StreamRequest::parse(const std::string& text)
{
    StreamRequest request;
    const HttpRequestHead head = HttpRequestHead::parse(text);
    if (head.method() == "GET")
        request.method = Get;
    else if (head.method() == "HEAD")
        request.method = Head;
    if (const HttpRequestHead::Field* field = head.field("Range")) {
        const ByteRange range = ByteRange::parse(field->value);
        if (range.form == ByteRange::kFrom || range.form == ByteRange::kFirstLast) {
            request.rangeStart = range.first;
            request.rangeEnd = range.form == ByteRange::kFirstLast ? range.last : -1;
            request.rangeOverflow = range.overflow;
        }
    }
    if (const HttpRequestHead::Field* field = head.field("User-agent"))
        request.userAgent = lower(field->value);
    if (const HttpRequestHead::Field* field = head.field("Kiv-Seek"))
        request.seekSeconds = seekSecondsOf(field->value);
    return request;
}

} // namespace kiv::httpsink
