/*
 * Fetches one address into memory through libcurl, bounded in size and time. The result is 0 for a
 * complete answer with status 200, the HTTP status for another answer, and -1 when the transfer
 * itself fails; body is empty unless the result is 0.
 */
#include "kiv/foundation/HttpGet.h"

#include "kiv/platform/Text.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// Borrows the caller's string and lives on the stack of httpGetUrl(), which works because
// curl_easy_perform returns only when the transfer is over.
struct Sink {
    std::string* body;
    std::size_t limit;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * count;
    // A short count makes libcurl end the transfer with a write error.
    if (sink->body->size() + bytes > sink->limit) return 0;
    sink->body->append(data, bytes);
    return bytes;
}

void initialiseOnce()
{
    // Global initialisation must not run twice at once, so threads that make their first request
    // together wait here for one call.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

int32_t httpGetUrl(const std::wstring& url, std::string& body, const HttpGetLimits& limits)
{
    body.clear();
    initialiseOnce();
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    const std::string address = kiv::platform::wideToUtf8(url);
    Sink sink{&body, limits.maxBodyBytes};
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/5.0 (compatible;)");
    // Outside addresses must never reach local files or other protocols.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed below, so their targets need the same restriction.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode outcome = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    // collect() may have stored part of the body before the failure, so it is thrown away.
    if (outcome != CURLE_OK) {
        body.clear();
        return -1;
    }
    if (status != 200) {
        body.clear();
        return status > 0 ? static_cast<int32_t>(status) : -1;
    }
    return 0;
}
