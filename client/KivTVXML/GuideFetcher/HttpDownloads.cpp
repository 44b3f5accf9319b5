#include "kiv/guide/HttpDownloads.h"
#include "kiv/guide/CWin32HttpRequest.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kiv::guide {

namespace {

constexpr std::size_t kChunk = 10000;

bool writeAll(int fd, const char* data, std::size_t size)
{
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

/// The body of url into fd, opened by open() when the first bytes come (fd
/// stays -1 for an empty body). True only when the whole body was written.
template <typename Open>
bool downloadInto(const std::wstring& url, int& fd, Open open, std::string& contentType,
                  const std::atomic<bool>* cancel)
{
    std::wstring scheme, host, path;
    int port = 0;
    CWin32HttpRequest::parseUrl(url, scheme, host, port, path);
    if (scheme != L"http" && scheme != L"https")
        return false;
    CWin32HttpRequest request(host, port, path, L"", L"", true);
    request.setScheme(scheme);
    request.setCancelFlag(cancel);
    if (request.connect(0, L"Mozilla/5.0 (compatible;)", L"GET", nullptr) != 0)
        return false;
    if (request.getStatusCode() != 200)
        return false;
    int64_t length = -1;
    request.getContentInfo(contentType, length);
    char chunk[kChunk];
    int64_t total = 0;
    for (;;) {
        std::size_t count = 0;
        if (!request.readAt(chunk, total, sizeof chunk, count))
            return false;
        if (count == 0)
            break;
        if (fd < 0 && !open())
            return false;
        if (!writeAll(fd, chunk, count))
            return false;
        total += static_cast<int64_t>(count);
    }
    if (fd < 0 && !open())
        return false;
    return length < 0 || total == length;
}

} // namespace

bool downloadToFile(const std::wstring& url, const std::string& path, std::string& contentType,
                    const std::atomic<bool>* cancel)
{
    int fd = -1;
    const auto open = [&] {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        return fd >= 0;
    };
    const bool ok = downloadInto(url, fd, open, contentType, cancel);
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ::unlink(path.c_str());
        return false;
    }
    if (!ok && fd >= 0)
        ::unlink(path.c_str());
    return ok;
}

std::wstring tempExtension(const std::wstring& url, const std::wstring& extension)
{
    if (!extension.empty())
        return extension;
    const std::size_t dot = url.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0)
        return L".jpg";
    std::wstring ext = url.substr(dot);
    const std::size_t question = ext.find(L'?');
    if (question != std::wstring::npos && question > 0)
        ext = ext.substr(0, question);
    if (ext.find(L'/') != std::wstring::npos || ext.find(L'\\') != std::wstring::npos)
        return L".jpg";
    return ext;
}

std::string downloadToTempFile(const std::wstring& url, const std::wstring& extension,
                               const std::atomic<bool>* cancel)
{
    // A local file is never copied: the grabber's downloads are http and https.
    if (url.find(L"file://") != std::wstring::npos)
        return {};
    const std::wstring folder = CFileTools::getTempSubFolder(L"GuideFetcher");
    if (folder.empty())
        return {};
    const std::string ext = platform::wideToUtf8(tempExtension(url, extension));
    if (ext.find('/') != std::string::npos)
        return {};
    std::string name = platform::wideToUtf8(folder) + "ZelpXXXXXX" + ext;
    int fd = ::mkostemps(&name[0], static_cast<int>(ext.size()), O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string contentType;
    const bool ok = downloadInto(url, fd, [] { return true; }, contentType, cancel);
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
        ::unlink(name.c_str());
        return {};
    }
    return name;
}

std::wstring urlDecode(const std::string& text)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            bytes.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
            i += 2;
        } else if (text[i] == '+') {
            bytes.push_back(' ');
        } else {
            bytes.push_back(text[i]);
        }
    }
    return platform::utf8ToWide(bytes);
}

std::string loggableUrl(const std::wstring& url) { return redactUrl(platform::wideToUtf8(url)); }

bool httpGetText(const std::wstring& url, std::wstring& text, std::string& contentType,
                 const std::wstring& userAgent, std::size_t limit)
{
    logDebug(L"httpGetText %s", loggableUrl(url).c_str());
    std::wstring scheme, host, path;
    int port = 0;
    CWin32HttpRequest::parseUrl(url, scheme, host, port, path);
    if (scheme != L"http" && scheme != L"https")
        return false;
    std::wstring agent = userAgent;
    for (int attempt = 0; attempt < 2; ++attempt) {
        CWin32HttpRequest request(host, port, path, L"", L"", true);
        request.setScheme(scheme);
        if (request.connect(0, agent.c_str(), L"GET", nullptr) != 0)
            return false;
        if (request.getStatusCode() != 200) {
            if (agent == L"NSPlayer/10.0.0.3646 WMFSDK/10.0" && attempt == 0) {
                agent = L"Mozilla/4.0";
                continue;
            }
            return false;
        }
        int64_t length = 0;
        request.getContentInfo(contentType, length);
        // Converted once at the end, so no UTF-8 sequence is cut at a chunk's edge.
        std::string bytes;
        char chunk[kChunk];
        while (bytes.size() <= limit) {
            std::size_t count = 0;
            if (!request.readAt(chunk, -1, sizeof chunk, count) || count == 0)
                break;
            bytes.append(chunk, count);
        }
        text += platform::utf8ToWide(bytes);
        return true;
    }
    return false;
}

} // namespace kiv::guide
