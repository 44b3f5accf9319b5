#pragma once
// Blocking URL helpers on CWin32HttpRequest: splitting a URL, percent
// coding, downloads into a file or a temporary file, a text body and a
// content-type probe. Only http and https go over the network (file:// is
// copied locally by downloadToTempFile alone); every body is capped, and a
// download lands in its file only when it arrived whole: it is written to a
// temporary file beside the target, checked against Content-Length, synced
// and renamed over the target. Nothing is logged or thrown. The options say
// how long each request waits and what ends it (CWin32HttpRequest.h).

#include "kiv/foundation/CWin32HttpRequest.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

/// The cap of text bodies and small files (4 MiB).
constexpr std::size_t kHttpTextLimit = 4u << 20;

/// Scheme (lower case, "http" without "://"), host, port (0 becomes 443 for
/// https, 80 otherwise) and the path after the first '/' (no leading '/').
void splitUrl(const std::wstring& url, std::wstring& path, std::wstring& host, uint32_t& port);
void splitUrl(const std::wstring& url, std::wstring& path, std::wstring& host, uint32_t& port, std::wstring& scheme);

/// UTF-8 bytes: ! ' ( ) * - . 0-9 A-Z _ a-z kept, blank as '+', others "%XX".
std::wstring urlEncode(const std::wstring& text);
/// "%XX" (two hexadecimal digits) becomes its byte, '+' a blank; a '%' not
/// followed by two hexadecimal digits stays as it is.
std::wstring urlDecode(const std::wstring& text);
/// The text of a transfer's result code.
std::wstring wininetErrorText(int code);

/// Called with the complete temporary file before it replaces the target;
/// false keeps the target as it was.
using DownloadCheck = std::function<bool(const std::string& temporaryPath)>;

/// GET url (status 200 only) into path: false, with path untouched, on any
/// failure, an empty body, a body longer than maxBytes or shorter than its
/// Content-Length, or a refusal of check.
bool downloadToFile(const std::wstring& url, const std::wstring& path, std::wstring& contentType,
                    std::size_t maxBytes = kHttpTextLimit, const DownloadCheck& check = DownloadCheck(),
                    const HttpRequestOptions& options = HttpRequestOptions());
bool downloadToFileSimple(const std::wstring& url, const std::wstring& path);
/// A new file "Zelp…" + extension in this user's temporary folder holding
/// the download (or the copy of a file:// URL); empty on failure (no file
/// left); a downloaded file is readable by its owner only. Without an
/// extension it is the URL's own (".jpg" when it has none).
std::wstring downloadToTempFile(const std::wstring& url, std::wstring& contentType, const std::wstring& extension,
                                std::size_t maxBytes = kHttpTextLimit,
                                const HttpRequestOptions& options = HttpRequestOptions());
std::wstring downloadToTempFileSimple(const std::wstring& url);
/// The body decoded from UTF-8 and cut after limit bytes; false without a
/// 200 answer or when the body breaks off or passes kHttpTextLimit. A
/// refused "NSPlayer/10.0.0.3646 WMFSDK/10.0" request is tried once more as
/// "Mozilla/4.0".
bool httpGetText(const std::wstring& url, std::wstring& text, std::wstring& contentType, const std::wstring& userAgent,
                 std::size_t limit, const HttpRequestOptions& options = HttpRequestOptions());
/// The connect failure, the status when not 200, else the result of
/// CWin32HttpRequest::getContentTypeAndLength (0 with the type filled in).
int httpGetUrl(const std::wstring& url, std::wstring& contentType);
