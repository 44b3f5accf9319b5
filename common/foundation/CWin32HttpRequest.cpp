#include "kiv/foundation/CWin32HttpRequest.h"

#include "kiv/platform/Text.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <cstdio>
#include <cwctype>
#include <mutex>

namespace {

std::mutex& caFileLock()
{
    static std::mutex lock;
    return lock;
}
std::string& caFile()
{
    static std::string path;
    return path;
}

bool curlReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

/// Leading blanks skipped, digits read up to the first non-digit.
uint32_t decimalPrefix(const std::wstring& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t'))
        ++i;
    uint64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + static_cast<uint64_t>(text[i] - L'0');
        if (value > UINT32_MAX)
            return 0;
    }
    return static_cast<uint32_t>(value);
}

// A host is a name, an IPv4 address or a bracketed IPv6 address: nothing that
// could carry a user, a path or a second request into the URL.
bool validHost(const std::string& host)
{
    if (host.empty())
        return false;
    for (const unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' && c != ']')
            return false;
    return true;
}

// No controls, blanks or fragment marks: the path goes into the request line.
bool validPath(const std::string& path)
{
    for (const unsigned char c : path)
        if (c <= 0x20 || c == 0x7F || c == '#')
            return false;
    return true;
}

bool validToken(const std::string& verb)
{
    if (verb.empty())
        return false;
    for (const unsigned char c : verb)
        if (!std::isalnum(c) && c != '-' && c != '_')
            return false;
    return true;
}

size_t discardHeader(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

struct CWin32HttpRequest::Transfer {
    CURLM* multi{nullptr};
    CURL* easy{nullptr};
    curl_slist* headers{nullptr};
    std::string body;
    bool bodyStarted{false};
    // The body bytes received and not yet read. The transfer is only driven
    // while a reader wants more, so what waits here stays small.
    std::string pending;
    std::size_t wanted{0};
    bool done{false};
    CURLcode result{CURLE_OK};
    char errorBuffer[CURL_ERROR_SIZE]{};
    CURLcode lastFailure{CURLE_OK};
    const std::atomic<bool>* cancel{nullptr};

    ~Transfer()
    {
        endRequest();
        if (multi)
            curl_multi_cleanup(multi);
    }
    void endRequest()
    {
        if (easy) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            easy = nullptr;
        }
        if (headers) {
            curl_slist_free_all(headers);
            headers = nullptr;
        }
        bodyStarted = false;
        pending.clear();
        wanted = 0;
        done = false;
        result = CURLE_OK;
    }
    // The first body bytes also mean that the headers are in.
    static size_t onBody(char* data, size_t size, size_t count, void* self)
    {
        Transfer& t = *static_cast<Transfer*>(self);
        const size_t n = size * count;
        t.bodyStarted = true;
        t.pending.append(data, n);
        return n;
    }
    // curl asks at least once a second, also while nothing arrives, so a set
    // flag ends a stalled transfer too.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const Transfer& t = *static_cast<const Transfer*>(self);
        return t.cancel && t.cancel->load() ? 1 : 0;
    }
    // One round of the transfer, noting its end. False when curl itself fails.
    bool step()
    {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
                if (result != CURLE_OK)
                    lastFailure = result;
            }
        }
        return true;
    }
};

CWin32HttpRequest::CWin32HttpRequest(const wchar_t* host, uint32_t port, const wchar_t* objectPath, const wchar_t* user,
                                     const wchar_t* password, bool allowCookies, bool)
    : m_host(host ? host : L""),
      m_port(port),
      m_objectPath(objectPath ? objectPath : L""),
      m_user(user ? user : L""),
      m_password(password ? password : L""),
      m_allowCookies(allowCookies)
{
}

CWin32HttpRequest::~CWin32HttpRequest() = default;

void CWin32HttpRequest::parseUrl(const std::wstring& url, std::wstring& objectPath, std::wstring& host,
                                 uint32_t& port)
{
    std::wstring scheme;
    parseUrl(url, objectPath, host, port, scheme);
}

void CWin32HttpRequest::parseUrl(const std::wstring& url, std::wstring& objectPath, std::wstring& host,
                                 uint32_t& port, std::wstring& scheme)
{
    std::wstring rest = url;
    const std::size_t separator = rest.find(L"://");
    if (separator != std::wstring::npos) {
        scheme = lower(rest.substr(0, separator));
        rest = rest.substr(separator + 3);
    } else {
        scheme = L"http";
    }
    port = 0;
    const std::size_t slash = rest.find(L'/');
    if (slash != std::wstring::npos) {
        const std::size_t colon = rest.find(L':');
        if (colon != std::wstring::npos && colon < slash) {
            host = rest.substr(0, colon);
            port = decimalPrefix(rest.substr(colon + 1, slash - colon - 1));
        } else {
            host = rest.substr(0, slash);
        }
        objectPath = rest.substr(slash + 1);
    } else {
        host = rest;
        objectPath.clear();
    }
    if (port == 0)
        port = scheme == L"https" ? 443 : 80;
}

void CWin32HttpRequest::setScheme(const std::wstring& scheme)
{
    m_scheme = lower(scheme);
}

void CWin32HttpRequest::setTrustedCaFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(caFileLock());
    caFile() = path;
}

int CWin32HttpRequest::connect(uint64_t rangeStart, const wchar_t* userAgent, const wchar_t* verb,
                               const wchar_t* extraHeaders, const void* body, uint32_t bodyLength,
                               const wchar_t* referrer)
{
    if (!curlReady())
        return 1;
    if (!m_transfer)
        m_transfer.reset(new Transfer());
    if (!m_transfer->multi)
        m_transfer->multi = curl_multi_init();
    if (!m_transfer->multi)
        return 1;
    m_userAgent = userAgent ? userAgent : L"Mozilla/4.0";
    return sendRequest(m_objectPath, rangeStart, verb, extraHeaders, body, bodyLength, referrer);
}

int CWin32HttpRequest::sendRequest(const std::wstring& objectPath, uint64_t rangeStart, const wchar_t* verb,
                                   const wchar_t* extraHeaders, const void* body, uint32_t bodyLength,
                                   const wchar_t* referrer)
{
    m_objectPath = objectPath;
    m_verb = verb ? verb : L"GET";
    m_extraHeaders = extraHeaders ? extraHeaders : L"";
    if (!m_transfer || !m_transfer->multi)
        return 1; // no session: connect opens it
    Transfer& t = *m_transfer;
    t.endRequest();

    const bool secure = m_scheme == L"https" || (m_scheme == L"http" && m_port == 443);
    const std::string host = kiv::platform::wideToUtf8(m_host);
    const std::string path = kiv::platform::wideToUtf8(objectPath);
    const std::string method = kiv::platform::wideToUtf8(verb ? verb : L"GET");
    if (m_scheme != L"http" && m_scheme != L"https")
        return CURLE_UNSUPPORTED_PROTOCOL;
    if (!validHost(host) || !validPath(path) || !validToken(method) || m_port == 0 || m_port > 65535)
        return CURLE_URL_MALFORMAT;

    t.easy = curl_easy_init();
    if (!t.easy)
        return 1;
    CURL* e = t.easy;
    const std::string url = std::string(secure ? "https" : "http") + "://" + host + ":" + std::to_string(m_port) + "/" + path;
    const char* scheme = secure ? "https" : "http";
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, scheme); // never across schemes
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_PROXY, ""); // direct, whatever the environment says
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, m_options.connectSeconds);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, m_options.stallSeconds);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discardHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    t.cancel = m_options.cancel;
    if (t.cancel) {
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    }
    {
        std::lock_guard<std::mutex> lock(caFileLock());
        if (!caFile().empty())
            curl_easy_setopt(e, CURLOPT_CAINFO, caFile().c_str());
        else if (m_options.requireRevocationCheck)
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYSTATUS, 1L);
    }
    const std::string agent = kiv::platform::wideToUtf8(m_userAgent.empty() ? L"Mozilla/4.0" : m_userAgent);
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    const std::string user = kiv::platform::wideToUtf8(m_user), password = kiv::platform::wideToUtf8(m_password);
    if (!user.empty())
        curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
    if (!password.empty())
        curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
    if (m_allowCookies)
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    const std::string referer = referrer ? kiv::platform::wideToUtf8(referrer) : std::string();
    if (!referer.empty())
        curl_easy_setopt(e, CURLOPT_REFERER, referer.c_str());

    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || body) {
        if (body) {
            t.body.assign(static_cast<const char*>(body), bodyLength);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data());
        }
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    // The extra headers line by line (a CR or LF inside a value cannot start
    // a header of its own), then the cache and range lines.
    const std::string extra = extraHeaders ? kiv::platform::wideToUtf8(extraHeaders) : std::string();
    std::size_t start = 0;
    while (start < extra.size()) {
        std::size_t end = extra.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = extra.size();
        if (end > start)
            t.headers = curl_slist_append(t.headers, extra.substr(start, end - start).c_str());
        start = end + 1;
    }
    t.headers = curl_slist_append(t.headers, "Pragma: no-cache");
    if (rangeStart != 0) {
        char range[48];
        std::snprintf(range, sizeof range, "Range: bytes=%llu-", static_cast<unsigned long long>(rangeStart));
        t.headers = curl_slist_append(t.headers, range);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

    if (curl_multi_add_handle(t.multi, e) != CURLM_OK) {
        t.endRequest();
        return 1;
    }
    // Drive the transfer until the headers are in (the body started or the
    // transfer ended); curl's own time-outs bound the wait.
    t.errorBuffer[0] = 0;
    t.lastFailure = CURLE_OK;
    for (;;) {
        if (!t.step())
            return CURLE_RECV_ERROR;
        if (t.done || t.bodyStarted)
            break;
        curl_multi_poll(t.multi, nullptr, 0, 100, nullptr);
    }
    // Once body bytes came, the headers are in: a body that fails later is
    // the reads' to report.
    const CURLcode result = t.done && !t.bodyStarted ? t.result : CURLE_OK;
    if (result != CURLE_OK)
        return result;
    m_rangeStart = rangeStart;
    m_readPosition = rangeStart;
    return 0;
}

int CWin32HttpRequest::getStatusCode()
{
    if (!m_transfer || !m_transfer->easy)
        return -1;
    long code = 0;
    if (curl_easy_getinfo(m_transfer->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code == 0)
        return -1;
    return static_cast<int>(code);
}

int CWin32HttpRequest::getContentInfo(std::wstring& contentType, uint64_t& contentLength)
{
    if (!m_transfer || !m_transfer->easy)
        return 1;
    int result = 0;
    const char* type = nullptr;
    if (curl_easy_getinfo(m_transfer->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        contentType = kiv::platform::utf8ToWide(type);
    else
        result = kHeaderNotFound;
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        contentLength = static_cast<uint64_t>(length);
    else
        result = kHeaderNotFound;
    return result;
}

int CWin32HttpRequest::getContentTypeAndLength(std::wstring& contentType, int64_t& length)
{
    if (!m_transfer || !m_transfer->easy)
        return -1;
    int result = 0;
    const char* type = nullptr;
    if (curl_easy_getinfo(m_transfer->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        contentType = kiv::platform::utf8ToWide(type);
    else
        result = kHeaderNotFound;
    curl_off_t size = -1;
    if (curl_easy_getinfo(m_transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0)
        return kHeaderNotFound;
    length = static_cast<int64_t>(size);
    return result;
}

int CWin32HttpRequest::getCookie(std::wstring& cookie)
{
    if (!m_transfer || !m_transfer->easy)
        return -1;
    return getHeader(L"Set-Cookie", cookie) ? 0 : kHeaderNotFound;
}

bool CWin32HttpRequest::getHeader(const std::wstring& name, std::wstring& value, int* index)
{
    if (!m_transfer || !m_transfer->easy || name.empty())
        return false;
    const std::string wanted = kiv::platform::wideToUtf8(name);
    const int at = index ? *index : 0;
    if (at < 0)
        return false;
    curl_header* header = nullptr;
    // The headers of the last response only (-1), after any redirects.
    if (curl_easy_header(m_transfer->easy, wanted.c_str(), static_cast<size_t>(at), CURLH_HEADER, -1, &header) !=
            CURLHE_OK ||
        !header)
        return false;
    value = kiv::platform::utf8ToWide(header->value ? header->value : "");
    if (index)
        *index = at + 1;
    return true;
}

bool CWin32HttpRequest::readUntil(void* buffer, int64_t startOffset, std::size_t wanted, std::size_t& read,
                                  const void* deadlinePointer)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point* deadline = static_cast<const Clock::time_point*>(deadlinePointer);
    if (!m_transfer || !m_transfer->easy || (wanted > 0 && !buffer))
        return false;
    if (startOffset != -1 && static_cast<uint64_t>(startOffset) != m_readPosition) {
        if (startOffset < 0)
            return false;
        const std::wstring headers = m_extraHeaders;
        const std::wstring verb = m_verb;
        if (sendRequest(m_objectPath, static_cast<uint64_t>(startOffset), verb.c_str(),
                        headers.empty() ? nullptr : headers.c_str()) != 0)
            return false;
        m_readPosition = static_cast<uint64_t>(startOffset);
    }
    Transfer& t = *m_transfer;
    t.wanted = wanted;
    while (!t.done && t.pending.size() < wanted) {
        if (!t.step())
            return false;
        if (t.done || t.pending.size() >= wanted)
            break;
        int waitMs = 100;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                // Given up: the request is closed, the read counts as failed.
                t.lastFailure = CURLE_OPERATION_TIMEDOUT;
                t.endRequest();
                return false;
            }
            waitMs = static_cast<int>(std::min<long long>(left, waitMs));
        }
        curl_multi_poll(t.multi, nullptr, 0, waitMs, nullptr);
    }
    if (t.pending.empty() && t.done && t.result != CURLE_OK)
        return false; // broken off, refused or timed out by curl
    const std::size_t n = std::min(wanted, t.pending.size());
    if (n > 0)
        std::memcpy(buffer, t.pending.data(), n);
    t.pending.erase(0, n);
    read = n;
    m_readPosition += n;
    return true;
}

bool CWin32HttpRequest::read(void* buffer, int64_t startOffset, std::size_t wanted, std::size_t& read)
{
    return readUntil(buffer, startOffset, wanted, read, nullptr);
}

bool CWin32HttpRequest::timedRead(void* buffer, int64_t startOffset, std::size_t wanted, std::size_t& read,
                                  int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
    return readUntil(buffer, startOffset, wanted, read, &deadline);
}

bool CWin32HttpRequest::readToString(std::string& text, std::size_t maxBytes)
{
    char chunk[1408];
    std::size_t total = 0;
    for (;;) {
        std::size_t n = 0;
        if (!read(chunk, -1, sizeof chunk, n))
            return false;
        if (n == 0)
            return true;
        total += n;
        if (total > maxBytes)
            return false;
        text.append(chunk, ::strnlen(chunk, n));
    }
}

bool CWin32HttpRequest::readAll(void*& buffer, std::size_t& size, const volatile bool* cancel, std::size_t maxBytes)
{
    buffer = nullptr;
    size = 0;
    std::vector<char> chunk(10000);
    char* held = nullptr;
    std::size_t total = 0;
    auto fail = [&] {
        std::free(held);
        return false;
    };
    for (;;) {
        std::size_t n = 0;
        if (!read(chunk.data(), -1, chunk.size(), n))
            return fail(); // a body that broke off is not passed off as whole
        if (cancel && *cancel)
            return fail();
        if (n == 0)
            break;
        if (total + n > maxBytes)
            return fail();
        char* grown = static_cast<char*>(std::realloc(held, total + n));
        if (!grown)
            return fail();
        held = grown;
        std::memcpy(held + total, chunk.data(), n);
        total += n;
    }
    buffer = held;
    size = total;
    return true;
}

bool CWin32HttpRequest::readAll(std::string& body, const volatile bool* cancel, std::size_t maxBytes)
{
    void* buffer = nullptr;
    std::size_t size = 0;
    if (!readAll(buffer, size, cancel, maxBytes))
        return false;
    std::string raw = buffer ? std::string(static_cast<const char*>(buffer), size) : std::string();
    std::free(buffer);
    std::wstring coding;
    getHeader(L"Content-Encoding", coding);
    coding = lower(coding);
    if (coding == L"deflate")
        return inflateRaw(raw, body);
    if (coding == L"gzip")
        return gunzip(raw, body);
    body.swap(raw);
    return true;
}

bool CWin32HttpRequest::inflateRaw(const std::string& in, std::string& out)
{
    z_stream s{};
    if (inflateInit2(&s, -15) != Z_OK)
        return false;
    std::string result(std::max<std::size_t>(in.size() * 10, 1024), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    int code = Z_OK;
    for (;;) {
        if (s.total_out == result.size())
            result.resize(result.size() * 2);
        s.next_out = reinterpret_cast<Bytef*>(&result[s.total_out]);
        s.avail_out = static_cast<uInt>(result.size() - s.total_out);
        code = inflate(&s, Z_SYNC_FLUSH);
        if (code != Z_OK)
            break; // the end, or a broken or cut stream
        if (s.avail_in == 0 && s.avail_out != 0)
            break; // input used up without the end of the stream
    }
    const bool ok = code == Z_STREAM_END;
    result.resize(s.total_out);
    inflateEnd(&s);
    if (ok)
        out.swap(result);
    return ok;
}

bool CWin32HttpRequest::gunzip(const std::string& in, std::string& out)
{
    const auto* b = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    if (n < 10 || b[0] != 0x1f || b[1] != 0x8b || b[2] != 0x08)
        return false;
    const unsigned flags = b[3];
    std::size_t at = 10;
    if (flags & 0x04) { // an extra field, its length first
        if (at + 2 > n)
            return false;
        at += 2 + (b[at] | (b[at + 1] << 8));
        if (at > n)
            return false;
    }
    for (const unsigned flag : {0x08u, 0x10u}) { // a file name, a comment: each up to a zero byte
        if (flags & flag) {
            while (at < n && b[at] != 0)
                ++at;
            if (at >= n)
                return false;
            ++at;
        }
    }
    if (flags & 0x02) // a header checksum
        at += 2;
    // The trailer's checksum and size are not compared: inflate already
    // fails a stream that was cut or damaged.
    if (at > n || n - at <= 8)
        return false;
    return inflateRaw(in.substr(at, n - at - 8), out);
}
