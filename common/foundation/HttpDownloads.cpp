/*
 * Fetches http and https addresses into files, temporary files or text, and encodes and decodes
 * URL text. The fetches start in openGet(), which checks the scheme and connects; the callers then
 * test for status 200, ask for type and length, and, where they want the body, read until a piece
 * of zero bytes. File downloads share downloadInto(), which builds the body under a temporary name
 * and renames it, so the target never holds half a download.
 */
#include "kiv/foundation/HttpDownloads.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr const wchar_t* kAgent = L"Mozilla/5.0 (compatible;)";
constexpr std::size_t kChunk = 10000;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    // write may take fewer bytes than asked, so the loop moves on by what was accepted. An
    // interrupted call is repeated, and a result of zero counts as failure so that the loop cannot
    // spin.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

/// A request for url, connected and sent with agent; null when the scheme is
/// not fetched or nothing could be sent (code then holds why).
std::unique_ptr<CWin32HttpRequest> openGet(const std::wstring& url, const std::wstring& agent, int& code,
                                           const HttpRequestOptions& options = HttpRequestOptions())
{
    std::wstring path, host, scheme;
    uint32_t port = 0;
    splitUrl(url, path, host, port, scheme);
    // Set before the scheme test, so that a refused scheme already has its reason in code;
    // connect() overwrites it otherwise.
    code = CURLE_UNSUPPORTED_PROTOCOL;
    if (scheme != L"http" && scheme != L"https")
        return nullptr;
    auto request = std::make_unique<CWin32HttpRequest>(host.c_str(), port, path.c_str(), nullptr, nullptr, true, false);
    // Scheme and options have to be set before connect(), which sends the request.
    request->setScheme(scheme); // TLS, verified, for https on any port
    request->setOptions(options);
    code = request->connect(0, agent.c_str(), L"GET", nullptr);
    if (code != 0)
        return nullptr;
    return request;
}

/// The file name's extension rule of the temporary downloads.
std::wstring urlExtension(const std::wstring& url)
{
    const std::size_t dot = url.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0)
        return L".jpg";
    std::wstring extension = url.substr(dot);
    const std::size_t query = extension.find(L'?');
    if (query != std::wstring::npos && query != 0)
        extension = extension.substr(0, query);
    if (extension.find_first_of(L"/\\") != std::wstring::npos)
        return L".jpg";
    return extension;
}

} // namespace

void splitUrl(const std::wstring& url, std::wstring& path, std::wstring& host, uint32_t& port)
{
    std::wstring scheme;
    splitUrl(url, path, host, port, scheme);
}

void splitUrl(const std::wstring& url, std::wstring& path, std::wstring& host, uint32_t& port, std::wstring& scheme)
{
    CWin32HttpRequest::parseUrl(url, path, host, port, scheme);
}

// Works on UTF-8 bytes, so one character may give several escapes: "é" becomes "%C3%A9". A space
// becomes '+', which urlDecode() turns back.
std::wstring urlEncode(const std::wstring& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : kiv::platform::wideToUtf8(text)) {
        // The unsigned type keeps isalnum defined for high bytes, and the range test stops a
        // locale from letting them through unescaped.
        if (std::isalnum(c) && c < 0x80)
            out += static_cast<char>(c);
        else if (std::strchr("!'()*-._", c) && c != 0)
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else {
            // strchr also finds the end of its list, so the test for zero sends a NUL byte here,
            // where it becomes "%00".
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return kiv::platform::utf8ToWide(out);
}

std::wstring urlDecode(const std::wstring& text)
{
    // Decoding runs on bytes and converts at the end, so the two bytes of "%C3%A9" come together
    // as one character.
    const std::string in = kiv::platform::wideToUtf8(text);
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            // Both digits must be there and hexadecimal; else the '%' stays.
            const int high = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
            const int low = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
            // "%41" gives 4 * 16 + 1 = 65, an 'A'. Adding 2 here and 1 in the loop header passes
            // all three characters.
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
            out += c;
        } else if (c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return kiv::platform::utf8ToWide(out);
}

std::wstring wininetErrorText(int code)
{
    return kiv::platform::utf8ToWide(curl_easy_strerror(static_cast<CURLcode>(code)));
}

namespace {

/// downloadToFile, the landed file given mode.
bool downloadInto(const std::wstring& url, const std::wstring& path, std::wstring& contentType, std::size_t maxBytes,
                  const DownloadCheck& check, const HttpRequestOptions& options, mode_t mode)
{
    int code = 0;
    std::unique_ptr<CWin32HttpRequest> request = openGet(url, kAgent, code, options);
    if (!request || request->getStatusCode() != 200)
        return false;
    int64_t length = -1;
    request->getContentTypeAndLength(contentType, length);
    // A declared size over the limit is refused before a file is made; a negative length means the
    // size is not known.
    if (length >= 0 && static_cast<uint64_t>(length) > maxBytes)
        return false;

    // The body goes into a temporary file beside the target, made when the
    // first bytes arrive, and replaces the target only once it is whole.
    const std::string target = kiv::platform::wideToFileName(path);
    const std::filesystem::path targetPath(target);
    // The temporary file must share the target's folder, because rename cannot move a file between
    // file systems. A bare file name uses the working folder.
    const std::string folder = targetPath.has_parent_path() ? targetPath.parent_path().string() : std::string(".");
    std::string temporary;
    int fd = -1;
    // Captures fd and temporary by reference, so it cleans up whatever exists at the moment of the
    // call, and returns false for the caller to pass on.
    auto discard = [&] {
        if (fd >= 0)
            ::close(fd);
        if (!temporary.empty())
            ::unlink(temporary.c_str());
        return false;
    };
    std::vector<char> chunk(kChunk);
    uint64_t total = 0;
    for (;;) {
        std::size_t n = 0;
        if (!request->read(chunk.data(), -1, chunk.size(), n))
            return discard();
        if (n == 0)
            break;
        total += n;
        // Counted before writing, so the limit also holds when the server declared no length or a
        // wrong one.
        if (total > maxBytes)
            return discard();
        if (fd < 0) {
            std::string pattern = folder + "/." + targetPath.filename().string() + ".XXXXXX";
            // mkostemp fills in the X characters in place, so the name is kept for discard() only
            // after success. For "a.jpg" the pattern is ".a.jpg.XXXXXX".
            fd = ::mkostemp(&pattern[0], O_CLOEXEC);
            if (fd < 0)
                return false;
            temporary = pattern;
        }
        if (!writeAll(fd, chunk.data(), n))
            return discard();
    }
    // An empty body is a failure, as is one that differs from the declared length. Passing this
    // test also means that fd is open for the calls below.
    if (total == 0 || (length >= 0 && total != static_cast<uint64_t>(length)))
        return discard();
    // mkostemp creates the file for its owner only, hence the mode change. Syncing before the
    // rename keeps a system crash from leaving the new name with incomplete content.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        return discard();
    const int closed = ::close(fd);
    // Keeps discard() from closing the number again, which another thread may have been given in
    // the meantime.
    fd = -1;
    // The check sees the whole file under its temporary name and can refuse it while the old
    // target is still in place.
    if (closed != 0 || (check && !check(temporary)))
        return discard();
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return discard();
    return true;
}

} // namespace

bool downloadToFile(const std::wstring& url, const std::wstring& path, std::wstring& contentType,
                    std::size_t maxBytes, const DownloadCheck& check, const HttpRequestOptions& options)
{
    return downloadInto(url, path, contentType, maxBytes, check, options, 0644);
}

bool downloadToFileSimple(const std::wstring& url, const std::wstring& path)
{
    std::wstring contentType;
    return downloadToFile(url, path, contentType);
}

std::wstring downloadToTempFile(const std::wstring& url, std::wstring& contentType, const std::wstring& extension,
                                std::size_t maxBytes, const HttpRequestOptions& options)
{
    const std::wstring folder = CFileTools::getTempSubFolder(L"downloads");
    if (folder.empty())
        return std::wstring();
    const std::wstring suffix = extension.empty() ? urlExtension(url) : extension;
    const std::string suffixBytes = kiv::platform::wideToFileName(suffix);
    // A slash in the suffix would make the pattern name a file in some other folder.
    if (suffixBytes.find('/') != std::string::npos)
        return std::wstring();
    // The unique name is made and held by mkostemps itself, so no other
    // process can take it between naming and writing.
    std::string pattern = kiv::platform::wideToFileName(folder) + "ZelpXXXXXX" + suffixBytes;
    // The suffix length tells mkostemps where the X characters end: ".png" leaves 4 bytes after
    // them.
    const int fd = ::mkostemps(&pattern[0], static_cast<int>(suffixBytes.size()), O_CLOEXEC);
    if (fd < 0)
        return std::wstring();
    ::close(fd);
    // The empty file stays to hold the name. The failure paths below unlink it, since
    // downloadInto() cleans up only its own temporary file.
    const std::wstring path = kiv::platform::fileNameToWide(pattern);

    if (url.find(L"file://") != std::wstring::npos) {
        const std::wstring local = urlDecode(url).substr(7);
        std::error_code error;
        std::filesystem::copy_file(kiv::platform::wideToFileName(local), pattern,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error || !std::filesystem::is_regular_file(kiv::platform::wideToFileName(local), error)) {
            ::unlink(pattern.c_str());
            return std::wstring();
        }
        return path;
    }
    // The file keeps the owner-only mode that mkostemps gave it: a temporary
    // download is its fetcher's alone.
    if (!downloadInto(url, path, contentType, maxBytes, DownloadCheck(), options, 0600)) {
        ::unlink(pattern.c_str());
        return std::wstring();
    }
    return path;
}

std::wstring downloadToTempFileSimple(const std::wstring& url)
{
    std::wstring contentType;
    return downloadToTempFile(url, contentType, std::wstring());
}

bool httpGetText(const std::wstring& url, std::wstring& text, std::wstring& contentType, const std::wstring& userAgent,
                 std::size_t limit, const HttpRequestOptions& options)
{
    int code = 0;
    std::unique_ptr<CWin32HttpRequest> request = openGet(url, userAgent, code, options);
    if (!request)
        return false;
    if (request->getStatusCode() != 200) {
        // The retry passes another agent, so this branch cannot be taken again and the recursion
        // ends after one step.
        if (userAgent == L"NSPlayer/10.0.0.3646 WMFSDK/10.0")
            return httpGetText(url, text, contentType, L"Mozilla/4.0", limit, options);
        return false;
    }
    int64_t length = -1;
    request->getContentTypeAndLength(contentType, length);
    // The bytes are decoded together, so that no character is split between
    // two pieces.
    std::string bytes;
    std::vector<char> chunk(kChunk);
    std::size_t total = 0;
    for (;;) {
        std::size_t n = 0;
        if (!request->read(chunk.data(), -1, chunk.size(), n))
            return false;
        if (n == 0)
            break;
        total += n;
        // Two limits apply: a body over kHttpTextLimit fails the call, while one that is merely
        // over limit is cut to size.
        if (total > kHttpTextLimit)
            return false;
        // Bytes after a NUL within a piece are dropped. The buffer can pass limit by at most one
        // piece, which the resize below trims.
        if (bytes.size() <= limit)
            bytes.append(chunk.data(), ::strnlen(chunk.data(), n));
    }
    if (bytes.size() > limit)
        bytes.resize(limit);
    // Appends to what the caller already had in text; the failure paths leave it unchanged.
    text += kiv::platform::utf8ToWide(bytes);
    return true;
}

// Does not read the body. Returns the connection error if nothing was sent, the HTTP status if it
// is not 200, and otherwise the result of getContentTypeAndLength().
int httpGetUrl(const std::wstring& url, std::wstring& contentType)
{
    int code = 0;
    std::unique_ptr<CWin32HttpRequest> request = openGet(url, kAgent, code);
    if (!request)
        return code;
    const int status = request->getStatusCode();
    if (status != 200)
        return status;
    int64_t length = 0;
    return request->getContentTypeAndLength(contentType, length);
}
