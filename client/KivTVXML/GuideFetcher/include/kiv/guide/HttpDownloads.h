#pragma once
// The grabber's downloads: a body saved to a file or a new private temporary
// file, or read as text. Only http and https are fetched; a saved body is
// complete or there is no file.

#include <atomic>
#include <string>

namespace kiv::guide {

/// GET url into path: true only when the status was 200 and the whole body
/// (as long as Content-Length says, when given) was written; else no file.
bool downloadToFile(const std::wstring& url, const std::string& path, std::string& contentType,
                    const std::atomic<bool>* cancel = nullptr);
/// GET url into a new file "Zelp…<extension>" of this user's private
/// temporary folder: its path, or empty (and no file) on any failure.
std::string downloadToTempFile(const std::wstring& url, const std::wstring& extension,
                               const std::atomic<bool>* cancel = nullptr);
/// The extension a temporary download gets: the given one, else the URL's
/// text from its last '.' (cut at '?'), else ".jpg".
std::wstring tempExtension(const std::wstring& url, const std::wstring& extension);
/// "%XX" bytes and '+' as a blank decoded; the bytes read as UTF-8.
std::wstring urlDecode(const std::string& text);
/// GET url as text: true only on status 200, with at most limit bytes of the
/// body (read whole chunks while the total does not exceed it).
bool httpGetText(const std::wstring& url, std::wstring& text, std::string& contentType,
                 const std::wstring& userAgent, std::size_t limit);
/// url as a log line may show it: no query (it may carry a password or a token).
std::string loggableUrl(const std::wstring& url);

} // namespace kiv::guide
