#include "kiv/players/PlayerHttpRequest.h"

#include <cstdlib>
#include <strings.h>

namespace kiv::players {

namespace {

bool named(const HttpRequestHead::Field& field, const char* name)
{
    return field.name.size() == std::char_traits<char>::length(name) &&
           strncasecmp(field.name.data(), name, field.name.size()) == 0;
}

/// "stream-time=N," in value: N; nullopt when absent or not followed by ','.
std::optional<int32_t> streamTimeOf(std::string_view value)
{
    static constexpr std::string_view kKey = "stream-time=";
    const std::size_t at = value.find(kKey);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string rest(value.substr(at + kKey.size()));
    char* stop = nullptr;
    const long ms = std::strtol(rest.c_str(), &stop, 10);
    if (stop == nullptr || *stop != ',')
        return std::nullopt;
    return static_cast<int32_t>(ms);
}

} // namespace

PlayerHttpRequest PlayerHttpRequest::read(const HttpRequestHead& head, std::string_view text)
{
    PlayerHttpRequest request;
    bool streamTimeSeen = false;
    for (const HttpRequestHead::Field& field : head.fields()) {
        if (!request.userAgent && named(field, "User-Agent")) {
            request.userAgent = std::string(field.value);
            request.userAgentAt = static_cast<std::size_t>(field.value.data() - text.data());
            request.userAgentLength = field.value.size();
        }
        if (named(field, "Kiv-Seek"))
            request.timeSeek = true;
        // The first "stream-time=" decides, well formed or not.
        if (!streamTimeSeen && field.value.find("stream-time=") != std::string_view::npos) {
            streamTimeSeen = true;
            request.streamTimeMs = streamTimeOf(field.value);
        }
        if (field.value.find("application/x-rtsp-tunnelled") != std::string_view::npos)
            request.rtspTunnelled = true;
    }
    const HttpRequestHead::Field* features = head.field("getcontentFeatures.dlna.org");
    request.featuresAsked = features != nullptr && features->value == "1";
    if (const HttpRequestHead::Field* range = head.field("Range"))
        request.range = ByteRange::parse(range->value);
    return request;
}

} // namespace kiv::players
