#pragma once
// One HTTP or HTTPS request (on libcurl) whose status code, content type and
// content length a caller wants, for example to learn what a stream URL
// holds before adding it as a medium, and whose body it may then read.
// sendRequest returns as soon as the response headers are in; the reads
// drive the same transfer (one easy handle, polled) until enough bytes are
// buffered, and a read from another offset sends the request again with a
// 64-bit range.
//
// Safe by default: no proxy, certificates verified, redirects followed at
// most 5 times and only within the scheme the request started with, http and
// https only, a 10 s connect time-out, and a transfer that moves less than
// 1 byte/s for 30 s is abandoned (HttpRequestOptions changes the waits and
// adds a revocation check and a cancel flag). An object belongs to one thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

/// How long a request waits and what ends it early. The defaults suit the
/// media library and the capture plug-in; the guide grabber gives its
/// listings service longer, asks for the certificate's revocation state and
/// ends its downloads when it is closed.
struct HttpRequestOptions {
    /// Seconds to open the connection, TLS included.
    long connectSeconds{10};
    /// Seconds below 1 byte/s after which a transfer is abandoned.
    long stallSeconds{30};
    /// The server must staple a good OCSP answer to its certificate. Not
    /// asked with a private authority (setTrustedCaFile): it runs no responder.
    bool requireRevocationCheck{false};
    /// Once set, the running transfer ends and the request or read fails.
    const std::atomic<bool>* cancel{nullptr};
};

class CWin32HttpRequest {
public:
    /// The result of getContentInfo when the response has no type or no length.
    static constexpr int kHeaderNotFound = 12150;

    /// user and password may be null (none); cookies are kept for the
    /// request only with allowCookies. The last flag is not used here.
    CWin32HttpRequest(const wchar_t* host, uint32_t port, const wchar_t* objectPath, const wchar_t* user,
                      const wchar_t* password, bool allowCookies, bool option);
    /// Ends the request and frees its handles.
    virtual ~CWin32HttpRequest();
    CWin32HttpRequest(const CWin32HttpRequest&) = delete;
    CWin32HttpRequest& operator=(const CWin32HttpRequest&) = delete;

    /// Splits "scheme://host:port/path": objectPath is what follows the first
    /// '/' after the host; port 0 (absent or unreadable) becomes 443 for https
    /// (any case) and 80 otherwise.
    static void parseUrl(const std::wstring& url, std::wstring& objectPath, std::wstring& host, uint32_t& port);
    /// The same, with the scheme in lower case ("http" when the URL has none).
    static void parseUrl(const std::wstring& url, std::wstring& objectPath, std::wstring& host, uint32_t& port,
                         std::wstring& scheme);

    /// "https" makes the request verified TLS on any port; "http" (the
    /// default) uses TLS on port 443 only; any other scheme fails the request.
    void setScheme(const std::wstring& scheme);
    /// The waits, checks and cancel flag of the requests sent from now on.
    void setOptions(const HttpRequestOptions& options) { m_options = options; }

    /// Opens the session and sends the request for the stored path: 0, 1 when
    /// no handle can be made, else the failed transfer's libcurl code. A null
    /// user agent sends "Mozilla/4.0"; extraHeaders are "Name: value" lines
    /// separated by CR LF; rangeStart > 0 asks for the bytes from there on.
    int connect(uint64_t rangeStart, const wchar_t* userAgent, const wchar_t* verb, const wchar_t* extraHeaders,
                const void* body = nullptr, uint32_t bodyLength = 0, const wchar_t* referrer = nullptr);
    /// Sends a request for objectPath on the open session, replacing the last
    /// one; results as connect.
    int sendRequest(const std::wstring& objectPath, uint64_t rangeStart, const wchar_t* verb,
                    const wchar_t* extraHeaders, const void* body = nullptr, uint32_t bodyLength = 0,
                    const wchar_t* referrer = nullptr);
    /// The response's status code; -1 before a response.
    int getStatusCode();
    /// 0 with the content type and length of the response; kHeaderNotFound
    /// when either is missing (what was found is still given), 1 without a request.
    virtual int getContentInfo(std::wstring& contentType, uint64_t& contentLength);
    /// The byte offset of the last ranged request; 0 for a whole resource.
    uint64_t getRangeStart() const { return m_rangeStart; }

    /// 0 with the content type and length; -1 without a request; when the
    /// type is missing kHeaderNotFound (the length is still read); when the
    /// length is missing kHeaderNotFound at once, length unchanged.
    int getContentTypeAndLength(std::wstring& contentType, int64_t& length);
    /// The Set-Cookie header: 0, -1 without a request, kHeaderNotFound.
    int getCookie(std::wstring& cookie);
    /// The index-th (0 when null) response header of that name; on success
    /// index moves on to the next one. False when there is none.
    bool getHeader(const std::wstring& name, std::wstring& value, int* index = nullptr);

    /// Reads up to wanted bytes of the body; startOffset -1 continues where
    /// the last read ended, another offset sends the request again from
    /// there. read becomes the count (0 at the end of the body). False when
    /// the transfer failed (also a body cut short) or the resend failed.
    bool read(void* buffer, int64_t startOffset, std::size_t wanted, std::size_t& read);
    /// The same, giving up after seconds: the request is then closed and the
    /// read fails.
    bool timedRead(void* buffer, int64_t startOffset, std::size_t wanted, std::size_t& read, int seconds);
    /// The whole body (each 1408-byte piece up to a first zero byte) appended
    /// to text; false on a failed read or past maxBytes.
    bool readToString(std::string& text, std::size_t maxBytes = 4u << 20);
    /// The whole body in a malloc'd buffer the caller frees (null for an
    /// empty body). False, with nothing kept, when cancel becomes true, a
    /// read fails or the body passes maxBytes.
    bool readAll(void*& buffer, std::size_t& size, const volatile bool* cancel = nullptr,
                 std::size_t maxBytes = 64u << 20);
    /// The whole body as the buffer form reads it, then decoded when its
    /// Content-Encoding is "deflate" or "gzip" (any case); another coding or
    /// none leaves it as it came. False when the read or the decoding fails.
    bool readAll(std::string& body, const volatile bool* cancel = nullptr, std::size_t maxBytes = 64u << 20);
    /// Inflates a raw deflate stream; false unless it ends properly.
    static bool inflateRaw(const std::string& in, std::string& out);
    /// Strips the gzip wrapper and inflates the rest; false on a bad wrapper or stream.
    static bool gunzip(const std::string& in, std::string& out);

    /// A file of certificates trusted besides the system's store (empty: the
    /// system's only), for servers with a private authority and for tests.
    static void setTrustedCaFile(const std::string& path);

private:
    struct Transfer;

    std::wstring m_host;
    uint32_t m_port{0};
    std::wstring m_objectPath;
    std::wstring m_user;
    std::wstring m_password;
    bool m_allowCookies{false};
    std::wstring m_scheme{L"http"};
    std::wstring m_userAgent;
    std::unique_ptr<Transfer> m_transfer;
    uint64_t m_rangeStart{0};
    uint64_t m_readPosition{0};
    std::wstring m_verb{L"GET"};
    std::wstring m_extraHeaders;
    HttpRequestOptions m_options;
    bool readUntil(void* buffer, int64_t startOffset, std::size_t wanted, std::size_t& read, const void* deadline);
};
