#include "kiv/dms/UpnpDlnaHeaders.h"

#include "kiv/upnp/UpnpStack.h"

namespace {

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::string UpnpDlnaHeaders::answerHeaders(const std::string& contentType, const std::string& features,
                                           bool askedForFeatures)
{
    const char* mode = nullptr;
    if (startsWith(contentType, "image/"))
        mode = "Interactive";
    else if (startsWith(contentType, "audio/") || startsWith(contentType, "video/"))
        mode = "Streaming";
    if (!mode)
        return std::string();
    std::string headers = std::string("transferMode.dlna.org: ") + mode + "\r\n";
    // The features come from the format table, never from the request: no
    // line break can reach the answer's head through them.
    if (askedForFeatures && features.find_first_of("\r\n") == std::string::npos)
        headers += "contentFeatures.dlna.org: " + (features.empty() ? std::string("*") : features) + "\r\n";
    return headers;
}

bool UpnpDlnaHeaders::requestAsksForFeatures()
{
    std::string value;
    return UpnpGetHeader("getcontentFeatures.dlna.org", value) && value == "1";
}
