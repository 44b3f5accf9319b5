#pragma once
// One HTTP GET of a whole resource, for callers that only need to know that
// an address answers and what it holds. Only http and https are fetched
// (also after a redirect), every transfer is bounded in time and size.

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpGetLimits {
    /// Milliseconds to wait for the connection.
    long connectTimeoutMs{5000};
    /// Milliseconds for the whole transfer, redirects included.
    long totalTimeoutMs{15000};
    /// A longer body fails the transfer.
    std::size_t maxBodyBytes{16u * 1024u * 1024u};
};

/// GET url with the user agent "Mozilla/5.0 (compatible;)", following
/// redirects. 0 only when the final status is 200 and the whole body was
/// read into body; otherwise the HTTP status (a status other than 200) or
/// -1 (transport error, refused scheme, time-out, body too long).
int32_t httpGetUrl(const std::wstring& url, std::string& body, const HttpGetLimits& limits = HttpGetLimits());
