#include "kiv/foundation/RedactUrl.h"

std::string redactUrl(const std::string& url)
{
    // The fragment goes first: a '?' inside it is no query.
    std::string text = url.substr(0, url.find('#'));
    const std::size_t query = text.find('?');
    const bool hasQuery = query != std::string::npos;
    if (hasQuery)
        text.erase(query);
    const std::size_t scheme = text.find("://");
    if (scheme != std::string::npos) {
        const std::size_t authority = scheme + 3;
        const std::size_t end = text.find('/', authority);
        const std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end))
            text.erase(authority, at + 1 - authority);
    }
    if (hasQuery)
        text += "?\xE2\x80\xA6";
    return text;
}
