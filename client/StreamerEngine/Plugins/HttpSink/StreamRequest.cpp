/*
 * Turns the text of a request head into the typed fields of a StreamRequest. HttpRequestHead
 * splits the head, and parse passes on the value of each header it looks for. The two seek readers
 * work on a lower-cased copy and report an unusable value as -1, so a malformed seek does not fail
 * the whole request.
 */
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
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can have.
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
    // For an unsigned type from_chars takes no minus sign, so "seconds=-5" reads no digit and
    // gives -1. Text after the digits is ignored: "seconds=12x" gives 12.
    if (read.ptr == digits || read.ec != std::errc() ||
        seconds > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 1000))
        return -1;
    return static_cast<int64_t>(seconds);
}

/// The first number of text at at, its digits and fraction, in
/// thousandths; false when there is none or it is too large.
bool readThousandths(const std::string& text, size_t& at, int64_t& out)
{
    const size_t from = at;
    int64_t whole = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        // Tested before the multiplication, this lets whole reach at most 10000000000009, so whole
        // * 1000 below still fits.
        if (whole > 1000000000000LL)
            return false;
        whole = whole * 10 + (text[at++] - '0');
    }
    if (at == from)
        return false;
    int64_t fraction = 0;
    if (at < text.size() && text[at] == '.') {
        int scale = 100;
        // scale runs 100, 10, 1, then 0, so digits after the third are consumed without effect:
        // "1.2345" gives 1234.
        for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at, scale /= 10)
            fraction += (text[at] - '0') * scale;
    }
    out = whole * 1000 + fraction;
    return true;
}

/// "npt=START-[END]": START in milliseconds, as seconds or as
/// hours:minutes:seconds; -1 when it cannot be read.
int64_t timeSeekOf(std::string_view value)
{
    const std::string text = lower(value);
    const size_t npt = text.find("npt=");
    if (npt == std::string::npos)
        return -1;
    size_t at = npt + 4;
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    for (;;) {
        // The count is tested first, so a fourth part is refused before it is written past the
        // array.
        if (count == 3 || !readThousandths(text, at, parts[count]))
            return -1;
        ++count;
        // Only the last part may have a non-zero fraction: after "1.5" a colon ends the loop, and
        // the test for '-' fails.
        if (at < text.size() && text[at] == ':' && parts[count - 1] % 1000 == 0) {
            ++at;
            continue;
        }
        break;
    }
    if (at >= text.size() || text[at] != '-')
        return -1;
    int64_t ms = 0;
    // "npt=1:02:03.5-" has the parts 1000, 2000 and 3500: ms goes 60, 3720, then 3720 * 1000 +
    // 3500 = 3723500.
    for (int i = 0; i < count; ++i)
        ms = i + 1 < count ? (ms + parts[i] / 1000) * 60 : ms * 1000 + parts[i];
    return ms;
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
        // Other forms leave the three range fields at their initial values.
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
    if (const HttpRequestHead::Field* field = head.field("TimeSeekRange.dlna.org"))
        request.timeSeekMs = timeSeekOf(field->value);
    return request;
}

} // namespace kiv::httpsink
