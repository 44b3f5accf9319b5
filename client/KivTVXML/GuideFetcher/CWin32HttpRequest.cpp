/*
 * Fetches a resource by HTTP GET through curl and hands the body to the caller piece by piece or
 * whole. connect() sets up the curl multi handle and calls sendRequest(), which configures a fresh
 * easy handle and runs it until body bytes arrive or the transfer ends. There is no worker thread:
 * network work happens in pump() or on resume inside the caller's own calls, and curl's callbacks
 * then fill the shared Transfer object. readAt() drains that buffer and sends a new ranged request
 * when asked for another position. readAll() loops over readAt() and then unpacks deflate or gzip
 * bodies. connect() must come first, as the readers give up without a transfer.
 */
#include "kiv/guide/CWin32HttpRequest.h"

#include "kiv/platform/Text.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <map>
#include <mutex>

namespace kiv::guide {

namespace {

constexpr std::size_t kPendingLimit = 64 * 1024; // bytes held before the transfer pauses

// Guards caFile(), which is shared by all requests in the process; hold it for as long as the
// string or its c_str() is in use.
std::mutex& caLock()
{
    static std::mutex lock;
    return lock;
}
std::string& caFile()
{
    static std::string path;
    return path;
}

// Runs curl's global setup once, even when several threads make their first request together. A
// failure is remembered and not retried, so each later connect() returns 1.
bool curlReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Nothing that could carry a user, a second host or a request line into the URL.
bool validHost(const std::string& host)
{
    if (host.empty())
        return false;
    // The characters @, /, ? and # are refused because they would change how the assembled URL
    // splits into parts. Colon and brackets pass so that a bracketed IPv6 address can be used.
    for (const unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' && c != ']')
            return false;
    return true;
}

// An empty path is accepted and requests the root. Spaces must already be percent-encoded: "a
// b.xml" is refused, "a%20b.xml" passes. Bytes above 0x7F pass unchanged, and '#' is refused
// because it would begin a fragment.
bool validPath(const std::string& path)
{
    for (const unsigned char c : path)
        if (c <= 0x20 || c == 0x7F || c == '#')
            return false;
    return true;
}

} // namespace

// The multi handle lives as long as this object, while the easy handle, header list, buffer and
// result belong to one request and are reset by endRequest().
struct CWin32HttpRequest::Transfer {
    CURLM* multi{nullptr};
    CURL* easy{nullptr};
    curl_slist* headers{nullptr};
    std::string pending;
    bool paused{false};
    bool done{false};
    CURLcode result{CURLE_OK};
    std::map<std::string, std::string> responseHeaders;
    const std::atomic<bool>* cancel{nullptr};

    ~Transfer()
    {
        endRequest();
        if (multi)
            curl_multi_cleanup(multi);
    }
    // Ends the current request but keeps the multi handle for the next one. The easy handle must
    // leave the multi handle before it is destroyed, and the header list is freed last because
    // curl uses it without copying. Calling this with no request open only resets the fields.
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
        pending.clear();
        paused = done = false;
        result = CURLE_OK;
        responseHeaders.clear();
    }
    // The reader takes the bytes in its own pace: beyond the limit the
    // transfer pauses (curl keeps the chunk and hands it again on resume).
    static size_t onBody(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        // The limit is tested before appending, so the buffer can pass it by one chunk: with
        // 65,000 bytes held, a chunk of 16,384 is still taken, giving 81,384, and the next one
        // pauses.
        if (t->pending.size() >= kPendingLimit) {
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        t->pending.append(data, size * count);
        return size * count;
    }
    // Stores names in lower case and values without surrounding blanks, so "Content-Type:
    // text/xml" becomes "content-type" with "text/xml". A repeated header keeps its last value,
    // and the blank line closing the headers has no colon and is skipped.
    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        std::string line(data, size * count);
        if (line.compare(0, 5, "HTTP/") == 0) {
            t->responseHeaders.clear(); // a new response after a redirect
        } else {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                const std::size_t first = value.find_first_not_of(" \t");
                const std::size_t last = value.find_last_not_of(" \t\r\n");
                value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
                t->responseHeaders[lowerAscii(line.substr(0, colon))] = value;
            }
        }
        return size * count;
    }
    // A nonzero return makes curl abort the transfer, which then ends with an error result.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* t = static_cast<Transfer*>(self);
        return t->cancel && t->cancel->load() ? 1 : 0;
    }
};

CWin32HttpRequest::CWin32HttpRequest(std::wstring host, int port, std::wstring path, std::wstring user,
                                     std::wstring password, bool allowCookies)
    : m_host(std::move(host)),
      m_port(port),
      m_path(std::move(path)),
      m_user(std::move(user)),
      m_password(std::move(password)),
      m_allowCookies(allowCookies)
{
}

CWin32HttpRequest::~CWin32HttpRequest() = default;

// Splits a URL into its parts and returns the path without its leading slash, which sendRequest()
// puts back. Without a "://" the scheme becomes http. For tv:8080/a/b the results are http, tv,
// 8080 and a/b.
void CWin32HttpRequest::parseUrl(const std::wstring& url, std::wstring& scheme, std::wstring& host, int& port,
                                 std::wstring& path)
{
    std::wstring rest = url;
    const std::size_t separator = rest.find(L"://");
    if (separator != std::wstring::npos) {
        scheme = rest.substr(0, separator);
        for (wchar_t& c : scheme)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        rest = rest.substr(separator + 3);
    } else {
        scheme = L"http";
    }
    port = 0;
    const std::size_t slash = rest.find(L'/');
    if (slash == std::wstring::npos) {
        host = rest;
        path.clear();
    } else {
        // A colon after the first slash belongs to the path and must not be taken for a port
        // separator.
        const std::size_t colon = rest.find(L':');
        if (colon != std::wstring::npos && colon < slash) {
            host = rest.substr(0, colon);
            const std::wstring digits = rest.substr(colon + 1, slash - colon - 1);
            long value = 0;
            for (const wchar_t c : digits) {
                // Testing the value before each multiplication keeps it from overflowing on long
                // digit strings. A port of 99999 passes this loop but is turned into 0 below, and
                // 0, like an empty or non-numeric port, selects the scheme's default.
                if (c < L'0' || c > L'9' || value > 65535) {
                    value = 0;
                    break;
                }
                value = value * 10 + (c - L'0');
            }
            port = value > 65535 ? 0 : static_cast<int>(value);
        } else {
            host = rest.substr(0, slash);
        }
        path = rest.substr(slash + 1);
    }
    if (port == 0)
        port = scheme == L"https" ? 443 : 80;
}

// Applies to the whole process, but only to requests sent afterwards; a running transfer keeps the
// setting it started with.
void CWin32HttpRequest::setTrustedCaFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(caLock());
    caFile() = path;
}

// Returns 0 once a response has begun or finished, otherwise 1 or a curl error code. An HTTP error
// such as 404 still counts as success here, so callers must look at getStatusCode(). The agent and
// verb are stored because readAt() may have to send the request again.
int CWin32HttpRequest::connect(int64_t startOffset, const wchar_t* userAgent, const wchar_t* verb,
                               const wchar_t* extraHeaders)
{
    if (!curlReady())
        return 1;
    if (!m_transfer)
        m_transfer = std::make_unique<Transfer>();
    if (!m_transfer->multi)
        m_transfer->multi = curl_multi_init();
    if (!m_transfer->multi)
        return 1;
    m_userAgent = userAgent ? userAgent : L"Mozilla/4.0";
    m_verb = verb ? verb : L"GET";
    return sendRequest(startOffset, extraHeaders);
}

int CWin32HttpRequest::sendRequest(int64_t startOffset, const wchar_t* extraHeaders)
{
    if (!m_transfer || !m_transfer->multi)
        return 1;
    Transfer& t = *m_transfer;
    // Drops the previous request along with its unread bytes and headers before anything is
    // validated, so a refused request leaves no easy handle behind.
    t.endRequest();
    // Only the pointer is taken, so the flag has to outlive the transfer.
    t.cancel = m_cancel;

    const std::string scheme = platform::wideToUtf8(m_scheme);
    const std::string host = platform::wideToUtf8(m_host);
    const std::string path = platform::wideToUtf8(m_path);
    if (scheme != "http" && scheme != "https")
        return CURLE_UNSUPPORTED_PROTOCOL;
    if (!validHost(host) || !validPath(path) || m_port <= 0 || m_port > 65535 || m_verb != L"GET")
        return CURLE_URL_MALFORMAT;

    t.easy = curl_easy_init();
    if (!t.easy)
        return 1;
    CURL* e = t.easy;
    const std::string url = scheme + "://" + host + ":" + std::to_string(m_port) + "/" + path;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect from http up to https is refused too, since only the starting scheme is listed.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str()); // never from https down to http
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // Keeps curl from using signals for its timeouts, which is needed in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
    // Gives up when less than one byte per second arrives for m_lowSpeedSeconds, so a stalled
    // server cannot block a reader forever.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, m_lowSpeedSeconds);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // curl calls onProgress() only when progress reporting is switched on, and cancelling depends
    // on that callback.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    {
        // The lock covers the setopt call because curl copies the path during it; the shared
        // string may change once the lock is released.
        std::lock_guard<std::mutex> lock(caLock());
        if (!caFile().empty())
            curl_easy_setopt(e, CURLOPT_CAINFO, caFile().c_str());
        else
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYSTATUS, 1L);
    }
    const std::string agent = platform::wideToUtf8(m_userAgent.empty() ? L"Mozilla/4.0" : m_userAgent);
    curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
    const std::string user = platform::wideToUtf8(m_user), password = platform::wideToUtf8(m_password);
    if (!user.empty())
        curl_easy_setopt(e, CURLOPT_USERNAME, user.c_str());
    if (!password.empty())
        curl_easy_setopt(e, CURLOPT_PASSWORD, password.c_str());
    if (m_allowCookies)
        curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");

    // One header per line: a CR or LF in a value cannot start a header of its own.
    const std::string extra = extraHeaders ? platform::wideToUtf8(extraHeaders) : std::string();
    for (std::size_t start = 0; start < extra.size();) {
        std::size_t end = extra.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = extra.size();
        // A CR LF pair yields an empty piece, skipped here. For "A: 1\r\nB: 2" the pieces are "A:
        // 1" from 0 to 4, nothing at 5, and "B: 2" from 6.
        if (end > start)
            t.headers = curl_slist_append(t.headers, extra.substr(start, end - start).c_str());
        start = end + 1;
    }
    t.headers = curl_slist_append(t.headers, "Accept: */*");
    t.headers = curl_slist_append(t.headers, "Pragma: no-cache");
    t.headers = curl_slist_append(t.headers, "Cache-Control: no-cache");
    // An offset of 1000 sends the range "1000-", from that byte to the end. Offset 0 sends no
    // range and asks for the whole resource.
    if (startOffset > 0) {
        char range[48];
        std::snprintf(range, sizeof range, "%lld-", static_cast<long long>(startOffset));
        curl_easy_setopt(e, CURLOPT_RANGE, range);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
    if (curl_multi_add_handle(t.multi, e) != CURLM_OK) {
        t.endRequest();
        return 1;
    }
    // The headers are in once the body starts or the transfer ends.
    while (t.pending.empty() && !t.done && !t.paused)
        pump();
    // The easy handle is kept on failure, so a status that did arrive can still be queried.
    if (t.done && t.result != CURLE_OK)
        return t.result;
    m_offset = startOffset > 0 ? startOffset : 0;
    return 0;
}

// Does one round of network work and notes whether the transfer has ended. Callers loop over it
// and must have checked that m_transfer exists.
void CWin32HttpRequest::pump()
{
    Transfer& t = *m_transfer;
    int running = 0;
    if (curl_multi_perform(t.multi, &running) != CURLM_OK) {
        // Marking the transfer as done is what ends the callers' waiting loops; without it they
        // would spin on a broken multi handle.
        t.done = true;
        t.result = CURLE_RECV_ERROR;
        return;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(t.multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == t.easy) {
            t.done = true;
            t.result = message->data.result;
        }
    }
    // Sleeps only when there is nothing to hand over. The 100 ms cap brings the loop back to curl
    // even on a silent network, giving onProgress() a chance to see a cancel.
    if (!t.done && t.pending.empty() && !t.paused)
        curl_multi_poll(t.multi, nullptr, 0, 100, nullptr);
}

// Returns -1 when there is no request or no response has arrived yet; after redirects it is the
// status of the last response.
int CWin32HttpRequest::getStatusCode()
{
    if (!m_transfer || !m_transfer->easy)
        return -1;
    long code = 0;
    if (curl_easy_getinfo(m_transfer->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code == 0)
        return -1;
    return static_cast<int>(code);
}

// The length is -1 when the server does not announce it. It counts the bytes as sent, so for a
// compressed body it differs from what readAll() returns.
int CWin32HttpRequest::getContentInfo(std::string& contentType, int64_t& contentLength)
{
    if (!m_transfer || !m_transfer->easy)
        return -1;
    const char* type = nullptr;
    if (curl_easy_getinfo(m_transfer->easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        contentType = type;
    else
        contentType.clear();
    curl_off_t length = -1;
    if (curl_easy_getinfo(m_transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        length = -1;
    contentLength = length;
    return 0;
}

std::string CWin32HttpRequest::header(const std::string& name) const
{
    if (!m_transfer)
        return {};
    const auto found = m_transfer->responseHeaders.find(lowerAscii(name));
    return found == m_transfer->responseHeaders.end() ? std::string() : found->second;
}

// Delivers up to size bytes, often fewer. An offset of -1 continues from the current position,
// while a different offset discards the buffer and sends a new request. Returning true with a
// count of 0 means the end, so size must be above 0 for the two to be told apart.
bool CWin32HttpRequest::readAt(char* buffer, int64_t offset, std::size_t size, std::size_t& count)
{
    count = 0;
    if (!m_transfer || !m_transfer->easy)
        return false;
    if (offset != -1 && offset != m_offset) {
        if (sendRequest(offset, nullptr) != 0)
            return false;
        m_offset = offset;
    }
    Transfer& t = *m_transfer;
    while (t.pending.empty() && !t.done) {
        if (t.paused) {
            // Cleared before resuming because curl may call onBody() from within
            // curl_easy_pause(), and that call may set the flag again.
            t.paused = false;
            curl_easy_pause(t.easy, CURLPAUSE_CONT);
            continue;
        }
        pump();
    }
    // Bytes received before a failure are delivered first; the error shows only once the buffer is
    // empty.
    if (t.pending.empty())
        return t.result == CURLE_OK; // the end, or a failed transfer
    count = std::min(size, t.pending.size());
    std::memcpy(buffer, t.pending.data(), count);
    t.pending.erase(0, count);
    m_offset += static_cast<int64_t>(count);
    return true;
}

// Collects everything from the current position to the end, then decodes it by Content-Encoding;
// an encoding other than deflate or gzip passes through unchanged. On failure or cancel, body
// keeps its old content.
bool CWin32HttpRequest::readAll(std::string& body, const std::atomic<bool>* cancel)
{
    std::string raw;
    char chunk[10000];
    for (;;) {
        std::size_t count = 0;
        // Both choices continue where the last read stopped, so this loop never triggers a new
        // request.
        if (!readAt(chunk, raw.empty() ? -1 : m_offset, sizeof chunk, count))
            return false;
        if (count == 0)
            break;
        raw.append(chunk, count);
        if (cancel && cancel->load())
            return false;
    }
    const std::string encoding = lowerAscii(header("Content-Encoding"));
    if (encoding == "deflate")
        return inflateRaw(raw, body);
    if (encoding == "gzip")
        return gunzip(raw, body);
    body.swap(raw);
    return true;
}

bool CWin32HttpRequest::inflateRaw(const std::string& in, std::string& out)
{
    z_stream s{};
    // Negative window bits select raw deflate data, without a zlib header or checksum, which is
    // also the form gunzip() passes in.
    if (inflateInit2(&s, -15) != Z_OK)
        return false;
    std::string result(std::max<std::size_t>(in.size() * 10, 1024), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    s.avail_in = static_cast<uInt>(in.size());
    int code = Z_OK;
    for (;;) {
        // The buffer starts at ten times the input, at least 1024 bytes, and doubles when full.
        // The output pointer is worked out anew on each round because resizing may move the data.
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
    // A cut stream can leave the loop with Z_OK, so only Z_STREAM_END counts as success.
    const bool ok = code == Z_STREAM_END;
    result.resize(s.total_out);
    inflateEnd(&s);
    if (ok)
        out.swap(result);
    return ok;
}

// Steps over the gzip header to find the deflate data. With 100 bytes of input and only the name
// "a.xml" present, the data starts at 10 + 5 + 1 = 16, and 100 - 16 - 8 = 76 bytes are inflated.
bool CWin32HttpRequest::gunzip(const std::string& in, std::string& out)
{
    const auto* b = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    if (n < 10 || b[0] != 0x1f || b[1] != 0x8b || b[2] != 0x08)
        return false;
    const unsigned flags = b[3];
    std::size_t at = 10;
    if (flags & 0x04) {
        if (at + 2 > n)
            return false;
        // The extra field begins with its length, low byte first: bytes 4 and 1 mean 4 + 256 =
        // 260, which moves the position from 10 to 272.
        at += 2 + (b[at] | (b[at + 1] << 8));
        if (at > n)
            return false;
    }
    // The file name and the comment are both zero-terminated and come in this order when present.
    for (const unsigned flag : {0x08u, 0x10u}) {
        if (flags & flag) {
            while (at < n && b[at] != 0)
                ++at;
            if (at >= n)
                return false;
            ++at;
        }
    }
    if (flags & 0x02)
        at += 2;
    // The last 8 bytes are the gzip trailer, so at least one byte must remain before them.
    // Checking the position first keeps the unsigned subtraction from wrapping.
    if (at > n || n - at <= 8)
        return false;
    return inflateRaw(in.substr(at, n - at - 8), out);
}

} // namespace kiv::guide
