#pragma once
// The guide grabber's own HTTP(S) request on libcurl: one GET whose body is
// read in chunks (re-sent with a byte range when the reader skips ahead),
// optionally whole with gzip or deflate decoding.
//
// Safe by default: http and https only, no proxy, certificates and host names
// verified, revocation checked through a stapled OCSP answer, redirects only
// within the starting scheme, a 30 s connect time-out, a transfer that moves
// less than 1 byte/s for 60 s is abandoned, and a cancel flag ends a running
// transfer. An object belongs to one thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kiv::guide {

class CWin32HttpRequest {
public:
    /// user and password empty for none; cookies are kept for the request only with allowCookies.
    CWin32HttpRequest(std::wstring host, int port, std::wstring path, std::wstring user, std::wstring password,
                      bool allowCookies);
    /// Ends the request and frees its handles.
    virtual ~CWin32HttpRequest();
    CWin32HttpRequest(const CWin32HttpRequest&) = delete;
    CWin32HttpRequest& operator=(const CWin32HttpRequest&) = delete;

    /// Splits a URL; the path has no leading '/', port 0 becomes 443 for https, else 80.
    static void parseUrl(const std::wstring& url, std::wstring& scheme, std::wstring& host, int& port,
                         std::wstring& path);

    /// "https" (the default) or "http"; any other scheme fails the request.
    void setScheme(const std::wstring& scheme) { m_scheme = scheme; }
    /// A set flag ends the running transfer (the read then fails).
    void setCancelFlag(const std::atomic<bool>* flag) { m_cancel = flag; }
    /// Seconds below 1 byte/s after which a transfer is abandoned (60 by default).
    void setLowSpeedTime(long seconds) { m_lowSpeedSeconds = seconds; }

    /// Opens the session and sends the request: 0, 1 when no handle can be
    /// made, else the failed transfer's libcurl code. A null user agent sends "Mozilla/4.0".
    int connect(int64_t startOffset, const wchar_t* userAgent, const wchar_t* verb, const wchar_t* extraHeaders);
    /// Sends the request again on the open session, from startOffset on when it is not 0.
    int sendRequest(int64_t startOffset, const wchar_t* extraHeaders);
    /// The status code; -1 without a response.
    int getStatusCode();
    /// 0 with the content type and length (-1 when the answer gives none); -1 without a request.
    virtual int getContentInfo(std::string& contentType, int64_t& contentLength);
    /// Reads up to size bytes at offset (-1: where the last read ended); count 0 is the end.
    bool readAt(char* buffer, int64_t offset, std::size_t size, std::size_t& count);
    /// The whole remaining body, decoded when its Content-Encoding is gzip or deflate.
    bool readAll(std::string& body, const std::atomic<bool>* cancel = nullptr);
    /// A response header's value (name without regard to case); empty when absent.
    std::string header(const std::string& name) const;

    /// Inflates a raw deflate stream; false unless it ends properly.
    static bool inflateRaw(const std::string& in, std::string& out);
    /// Strips the gzip wrapper and inflates the rest; false on a bad wrapper or stream.
    static bool gunzip(const std::string& in, std::string& out);

    /// A file of certificates trusted instead of the system's (empty: the
    /// system's), for servers with a private authority and for tests. Such an
    /// authority runs no OCSP responder, so its servers need staple none.
    static void setTrustedCaFile(const std::string& path);

private:
    struct Transfer;
    /// Drives the transfer once; false when it ended.
    void pump();

    std::wstring m_host;
    int m_port{0};
    std::wstring m_path;
    std::wstring m_user;
    std::wstring m_password;
    bool m_allowCookies{false};
    std::wstring m_scheme{L"https"};
    std::wstring m_userAgent;
    std::wstring m_verb{L"GET"};
    const std::atomic<bool>* m_cancel{nullptr};
    long m_lowSpeedSeconds{60};
    std::unique_ptr<Transfer> m_transfer;
    int64_t m_offset{0};
};

} // namespace kiv::guide
