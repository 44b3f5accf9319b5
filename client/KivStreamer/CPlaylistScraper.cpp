// The network side of CPlaylistScraper: probes, downloads and the
// classification that picks a format parser.
#include "kiv/kivstreamer/CPlaylistScraper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Text.h"
#include "kiv/streamer/NetworkRequestThread.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cwctype>
#include <initializer_list>
#include <fstream>
#include <sys/stat.h>

namespace {

constexpr int kMaxRedirects = 10;
const char* const kMozilla = "Mozilla/4.0";
const char* const kNsPlayer = "NSPlayer/10.0.0.3646 WMFSDK/10.0";

std::string narrow(const std::wstring& text) { return kiv::platform::wideToUtf8(text); }

bool isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool isLocalFile(const std::wstring& path)
{
    struct stat info {};
    return !path.empty() && path[0] == L'/' && ::stat(narrow(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

int CPlaylistScraper::GetHTTPMimetype(const std::wstring& url, std::wstring& type, const std::wstring& userAgent) const
{
    type.clear();
    if (m_allowLocalFiles && isLocalFile(url)) return 0;
    const QUrl address(QString::fromStdWString(url));
    if (!isHttpUrl(address)) {
        // Only web documents are probed: no other scheme leads to a request.
        logInfo(L"GetHTTPMimetype : Failed to get URL: %d", -1);
        return 404;
    }
    QNetworkRequest request(address);
    request.setRawHeader("User-Agent", userAgent.empty() ? QByteArray() : QByteArray(kNsPlayer));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    kiv::streamer::NetworkRequestThread thread(request, kMaxRedirects);
    if (thread.startAndWait(m_requestTimeoutMs) && thread.getReply()) {
        const QByteArray header = thread.getReply()->rawHeader("Content-Type");
        type = QString::fromUtf8(header).toStdWString();
        return 0;
    }
    if (userAgent.empty()) return GetHTTPMimetype(url, type, L"Mozilla/4.0");
    logInfo(L"GetHTTPMimetype : Failed to get URL: %d", thread.getReply() ? int(thread.getReply()->error()) : -1);
    return 404;
}

int CPlaylistScraper::DownloadText(const std::wstring& url, std::string& text, std::size_t maxBytes,
                                   const std::wstring& userAgent) const
{
    text.clear();
    if (m_allowLocalFiles && isLocalFile(url)) {
        std::ifstream in(narrow(url), std::ios::binary);
        text.resize(maxBytes);
        in.read(&text[0], static_cast<std::streamsize>(maxBytes));
        text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
        return 0;
    }
    const QUrl address(QString::fromStdWString(url));
    if (!isHttpUrl(address)) {
        logWarn(L"CPlaylistScraper::DownloadText (): DownloadUrl () failed %d", -1);
        return 404;
    }
    QNetworkRequest request(address);
    request.setRawHeader("User-Agent", QString::fromStdWString(userAgent).toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    kiv::streamer::NetworkRequestThread thread(request, kMaxRedirects);
    if (!thread.startGetAndWait(m_requestTimeoutMs, static_cast<qint64>(maxBytes))) {
        logWarn(L"CPlaylistScraper::DownloadText (): DownloadUrl () failed %d",
                thread.getReply() ? int(thread.getReply()->error()) : -1);
        return 404;
    }
    const QByteArray body = thread.body();
    text.assign(body.constData(), std::min<std::size_t>(static_cast<std::size_t>(body.size()), maxBytes));
    return 0;
}

namespace {

/// Downloads url for one format; 404 when that fails.
int download(const CPlaylistScraper& scraper, const wchar_t* name, const std::wstring& url, std::string& text,
             const char* agent)
{
    logDebug(L" scraping %ls", name);
    CStdStr<wchar_t> wideAgent;
    wideAgent.AssignNarrowString(agent);
    if (scraper.DownloadText(url, text, CPlaylistScraper::kMaxDocument, wideAgent) != 0) return 404;
    logDebug(L"  parsing");
    return 0;
}

} // namespace

int CPlaylistScraper::scrapePls(const std::wstring& url, EntryList& list) const
{
    std::string text;
    if (download(*this, L"pls", url, text, kMozilla) != 0) return 404;
    return parsePlsOrBasicText(text, list);
}

int CPlaylistScraper::scrapeM3u(const std::wstring& url, EntryList& list) const
{
    std::string text;
    if (download(*this, L"m3u", url, text, kMozilla) != 0) return 404;
    return parseM3uText(text, list);
}

int CPlaylistScraper::scrapeAsx(const std::wstring& url, EntryList& list) const
{
    std::string text;
    if (download(*this, L"asx", url, text, kNsPlayer) != 0) return 404;
    return parseAsxText(text, list);
}

int CPlaylistScraper::scrapeRam(const std::wstring& url, EntryList& list) const
{
    std::string text;
    if (download(*this, L"ram", url, text, kMozilla) != 0) return 404;
    parseBasicText(text, list);
    return list.empty() ? 2 : 0;
}

int CPlaylistScraper::scrapeSmil(const std::wstring& url, EntryList& list) const
{
    std::string text;
    if (download(*this, L"smil", url, text, kMozilla) != 0) return 404;
    return parseSmilText(text, list);
}

int CPlaylistScraper::scrapeQtl(const std::wstring& url, EntryList& list) const
{
    std::string text;
    if (download(*this, L"qtl", url, text, kNsPlayer) != 0) return 404;
    return parseQtlText(text, list);
}

namespace {

bool containsAny(const std::wstring& text, std::initializer_list<const wchar_t*> parts)
{
    for (const wchar_t* p : parts)
        if (text.find(p) != std::wstring::npos) return true;
    return false;
}

bool isAny(const std::wstring& text, std::initializer_list<const wchar_t*> values)
{
    for (const wchar_t* v : values)
        if (text == v) return true;
    return false;
}

std::wstring extensionOf(const std::wstring& url)
{
    const auto dot = url.rfind(L'.');
    if (dot == std::wstring::npos) return std::wstring();
    std::wstring ext = url.substr(dot + 1);
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    const auto query = ext.find(L'?');
    if (query != std::wstring::npos && query > 0) ext.resize(query);
    return ext;
}

} // namespace

int CPlaylistScraper::ScrapeUrl(const std::wstring& url, std::wstring& contentType, std::wstring& hint,
                                EntryList& list) const
{
    if (containsAny(url, {L"mms://", L"mmst://", L"mmsu://", L"mmsh://"})) {
        hint = L"w";
        return 2;
    }
    if (containsAny(url, {L"rtsp://", L"pnm://"})) {
        hint = L"r";
        return 2;
    }
    if (GetHTTPMimetype(url, contentType, std::wstring()) == 404) return 404;
    const auto semicolon = contentType.find(L';');
    if (semicolon != std::wstring::npos && semicolon > 0) contentType.resize(semicolon);
    const auto first = contentType.find_first_not_of(L" \t\r\n");
    contentType = first == std::wstring::npos
                      ? std::wstring()
                      : contentType.substr(first, contentType.find_last_not_of(L" \t\r\n") - first + 1);
    const std::wstring& type = contentType;
    const std::wstring ext = extensionOf(url);
    logDebug(L"CVekAtl::ScrapeUrl extension is %ls", ext.c_str());

    if (ext == L"rm") {
        hint = L"r";
        return 2;
    }
    if (ext == L"pls" || containsAny(type, {L"audio/x-scpls", L"video/x-scpls"})) {
        hint = L"winamp";
        return scrapePls(url, list);
    }
    if (ext == L"m3u" || containsAny(type, {L"application/x-winamp-playlist", L"audio/x-mpegurl", L"audio/mpeg-url"})) {
        hint = L"winamp";
        return scrapeM3u(url, list);
    }
    if (ext == L"smi" || ext == L"smil" || containsAny(type, {L"application/smil"})) {
        hint = L"r";
        return containsAny(type, {L"application/smil"}) ? scrapeSmil(url, list) : scrapeRam(url, list);
    }
    if (ext == L"ram" || containsAny(type, {L"realaudio", L"realvideo", L"realmedia"})) {
        hint = L"r";
        return scrapeRam(url, list);
    }
    const bool asxExt = isAny(ext, {L"asx", L"aspx", L"wax", L"wvx"});
    if (asxExt || containsAny(type, {L"asf", L"wmv", L"wmx", L"wm", L"asx", L"mpeg", L"mpg", L"mp3", L"wma",
                                     L"x-ms-wvx", L"x-ms-wax", L"x-ms-wmv"})) {
        hint = L"w";
        if (asxExt || containsAny(type, {L"asf", L"asx", L"wmx", L"x-ms-wvx", L"x-ms-wax", L"x-ms-wmv"}))
            return scrapeAsx(url, list);
        return 2;
    }
    if (containsAny(type, {L"3gpp", L"mp4"})) {
        hint = L"quicktime";
        return 2;
    }
    if (ext == L"qtl") {
        hint = L"quicktime";
        return scrapeQtl(url, list);
    }
    if (ext == L"flv" || ext == L"fla") {
        hint = L"flv";
        return 2;
    }
    if (containsAny(type, {L"text/html"})) return 5;
    return 2;
}
