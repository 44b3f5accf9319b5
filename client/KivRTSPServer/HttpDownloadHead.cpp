/*
 * Builds the head of an HTTP answer to a media download. plan() weighs the request's range, the
 * player's quirks and the resource's length, then settles on a full (200), partial (206) or
 * unsatisfiable (416) answer and keeps the numbers beside the text. bodyBytes() and
 * endsConnection() read those numbers back, so the body sent and the fate of the connection agree
 * with the head announced.
 */
#include "kiv/rtsp/HttpDownloadHead.h"

#include "kiv/dms/ProtocolInfo.h"

#include "kiv/foundation/Utf8.h"
#include "kiv/players/StatusLine.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/ServerClock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

using kiv::players::Protocol;
using kiv::players::statusLine;

// The heads after their status lines. DLNA players read these fields as
// they stand (the doubled cache-control lines, the server's name): they
// stay as they are.
const char* const kPartialHead = "Content-Range: bytes %lld-%lld/%lld\r\n"
                                 "Content-Length: %lld\r\nContent-Type: %.24s\r\nPragma: no-cache\r\n"
                                 "cache-control: no-store\r\nCache-Control: no-cache, must-revalidate\r\n"
                                 "Date: %.80s\r\nServer: Trellan\r\nTransferMode.DLNA.ORG: Streaming\r\n%s\r\n";
// Connection stands between the type and the date, so the arguments differed from those of
// kPartialHead by one place. The last %s takes nothing or a whole features line with its own line
// end; the closing line end then finishes the head.
const char* const kPartialHeadConnection =
    "Content-Range: bytes %lld-%lld/%lld\r\nContent-Length: %lld\r\n"
    "Content-Type: %.24s\r\nPragma: no-cache\r\ncache-control: no-store\r\nCache-Control: no-cache, "
    "must-revalidate\r\nConnection: %s\r\nDate: %.80s\r\nServer: Trellan\r\nTransferMode.DLNA.ORG: Streaming\r\n%s\r\n";
// Takes the date twice, around the length and the type, and has no place for a features line.
const char* const kFlvHead = "Connection: close\r\nLast-Modified: %.80s\r\nContent-Length: %lld\r\n"
                             "Content-Type: %.24s\r\nDate: %.80s\r\nCache-Control: no-cache, private\r\n"
                             "Pragma: No-Cache\r\nExpires: -1\r\nServer: Trellan\r\n\r\n";
const char* const kFullHeadConnection =
    "Accept-Ranges: bytes\r\nContent-Length: %lld\r\nContent-Type: %.24s\r\nConnection: %s\r\n"
    "Pragma: no-cache\r\ncache-control: no-store\r\nCache-Control: no-cache, must-revalidate\r\nDate: %.80s\r\n"
    "Server: Trellan\r\nTransferMode.DLNA.ORG: Streaming\r\n%s\r\n";
// A DLNA player reads the transfer mode of every answer, whether or not it
// sent a Connection header.
const char* const kFullHead = "Accept-Ranges: bytes\r\nContent-Length: %lld\r\nContent-Type: %.24s\r\n"
                              "Pragma: no-cache\r\ncache-control: no-store\r\nCache-Control: no-cache, "
                              "must-revalidate\r\nDate: %.80s\r\nServer: Trellan\r\nTransferMode.DLNA.ORG: Streaming\r\n%s\r\n";
const char* const kUnsatisfiableHead = "Content-Range: bytes */%lld\r\n"
                                   "Content-Length: 0\r\nDate: %.80s\r\nServer: Trellan\r\n\r\n";

// A null text contains nothing, so the URL needs no check before the call.
bool has(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

// The attribute makes the compiler check the arguments against the pattern, as it does for printf.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...)
{
    char text[2048];
    va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    // n is the length the whole text needs, without its final zero: 2047 fits the buffer, 2048
    // does not. A failed conversion gives an empty string.
    if (n < static_cast<int>(sizeof text))
        return n < 0 ? std::string() : std::string(text, static_cast<std::size_t>(n));
    std::string longer(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it must be started again. The extra byte holds
    // the final zero and is cut off afterwards.
    va_start(args, pattern);
    std::vsnprintf(&longer[0], longer.size(), pattern, args);
    va_end(args);
    longer.resize(static_cast<std::size_t>(n));
    return longer;
}

/// The DLNA features line of a file sent as it is: those its listing
/// announces, from the same file.
std::string featuresLine(const std::string& path, const char* contentType)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "/a.b/film" has no extension, while
    // "/a.b/Film.MP4" gives ".MP4", lowered to ".mp4" below.
    std::string extension = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Whatever does not begin with "audio/" is described as video.
    const DlnaMediaType kind = std::strncmp(contentType, "audio/", 6) == 0 ? DlnaAudio : DlnaVideo;
    const ProtocolInfo info = getFileProtocolInfo(kind, utf8ToWide(extension), 0, path);
    return "contentFeatures.dlna.org: " + info.features() + "\r\n";
}

} // namespace

HttpDownloadHead HttpDownloadHead::plan(const CRTSPReq& r, bool direct, uint64_t length, const char* type,
                                        const std::string& filePath)
{
    HttpDownloadHead plan;
    const kiv::players::PlayerQuirks& player = r.quirks();
    kiv::ByteRange range = r.byteRange();
    // The quirks touch only content that is not sent as it is; a direct file keeps the range asked
    // for, whatever the player.
    if (!direct && ((has(r.url(), ".mp3") && player.rangeIgnoredForMp3) || player.rangeIgnored))
        range = kiv::ByteRange{};
    // Done before any use, so Content-Length, the range's total and bodyBytes() all see the
    // replacement and not 0.
    if (length == 0)
        length = kUnknownLength;
    plan.length = length;
    const std::string features = direct && r.wantsContentFeatures() ? featuresLine(filePath, type) : "";
    const auto total = static_cast<int64_t>(length);
    // May be empty, which selects the heads without a Connection line, but must not be null: it is
    // compared and indexed unchecked.
    const char* connection = r.connection();
    plan.close = std::strcmp(connection, "close") == 0;
    // A file's length is known, so any range of it is answered as one:
    // players that ask "bytes=0-" to learn whether they can seek expect the
    // 206 and its Content-Range. A live stream keeps the full answer for a
    // range from its start, as its length is only an estimate. A suffix
    // ("-n", the last n bytes) is a range of the end.
    const bool fromStart = range.form == kiv::ByteRange::kFrom || range.form == kiv::ByteRange::kFirstLast;
    // For a live stream "bytes=500-" is partial through its first byte and "bytes=0-499" through
    // its last. A suffix of 0 also comes here, so that resolve() judges it.
    const bool partial = (range.form == kiv::ByteRange::kSuffix && (total > 1 || direct || range.suffix == 0)) ||
                         (fromStart && (range.first > 0 || range.last > 0 || direct));
    char now[kiv::rtsp::kDateTextChars + 1];
    kiv::rtsp::formatGmtDate(now, sizeof now, 0);
    if (partial) {
        const kiv::ByteRange::Span span = range.resolve(total);
        if (!span.satisfiable) {
            // Nothing of the resource lies in the range.
            plan.kind = kUnsatisfiable;
            plan.text =
                statusLine(Protocol::kHttp11, 416) + format(kUnsatisfiableHead, static_cast<long long>(total), now);
            return plan;
        }
        const int64_t start = span.first;
        const int64_t end = span.last;
        plan.kind = kPartial;
        plan.start = start;
        plan.end = end;
        // Both ends are inclusive: 500 to 999 is 999 - 500 + 1 = 500 bytes. bodyBytes() repeats
        // this sum and must stay equal to it.
        const long long count = end - start + 1;
        plan.text = statusLine(Protocol::kHttp11, 206) +
                    (connection[0]
                        ? format(kPartialHeadConnection, static_cast<long long>(start), static_cast<long long>(end),
                                 static_cast<long long>(total), count, type, connection, now, features.c_str())
                        : format(kPartialHead, static_cast<long long>(start), static_cast<long long>(end),
                                 static_cast<long long>(total), count, type, now, features.c_str()));
        return plan;
    }
    plan.kind = kFull;
    plan.text = statusLine(Protocol::kHttp11, 200);
    // Tested before the Connection header, as this head always says close. The type is fixed to
    // video/flv whatever the caller passed, and the features line is left out.
    if (r.clientKind() == 2)
        plan.text += format(kFlvHead, now, static_cast<long long>(total), "video/flv", now);
    else if (connection[0])
        plan.text +=
            format(kFullHeadConnection, static_cast<long long>(total), type, connection, now, features.c_str());
    else
        plan.text += format(kFullHead, static_cast<long long>(total), type, now, features.c_str());
    return plan;
}

std::string HttpDownloadHead::notFound()
{
    char now[kiv::rtsp::kDateTextChars + 1];
    kiv::rtsp::formatGmtDate(now, sizeof now, 0);
    return statusLine(Protocol::kHttp11, 404) + format("Date: %.80s\r\n\r\n", now);
}

// A HEAD request and a 416 carry no body. For a full answer this is the announced length, which is
// kUnknownLength when plan() was given 0.
uint64_t HttpDownloadHead::bodyBytes(bool head) const
{
    if (head || kind == kUnsatisfiable)
        return 0;
    return kind == kPartial ? static_cast<uint64_t>(end - start + 1) : length;
}

bool HttpDownloadHead::endsConnection(bool head) const
{
    // Comes before the HEAD test, so a 416 ends the connection for either method.
    if (kind == kUnsatisfiable)
        return true;
    if (head)
        return false;
    // A full answer always ends the connection. A partial one leaves it open unless the client
    // asked for close or the range ends at byte 0: 0-499 keeps it, 0-0 does not.
    return kind == kFull || close || !(start >= 0 && end > 0);
}
