#pragma once
// The DLNA headers that players expect on the answers of media URLs: how
// the resource is transferred, and, when the request asks for them with
// "getcontentFeatures.dlna.org: 1", the same features as the fourth field
// of the item's protocolInfo.

#include <string>

class UpnpDlnaHeaders {
public:
    /// The header lines (each ending in CRLF) for an answer of contentType
    /// whose protocolInfo's fourth field is features: "transferMode.dlna.org"
    /// (Interactive for images, Streaming for audio and video), and
    /// "contentFeatures.dlna.org" when askedForFeatures. Empty for any other
    /// content type, which no item describes.
    static std::string answerHeaders(const std::string& contentType, const std::string& features,
                                     bool askedForFeatures);
    /// Whether the request this thread answers carries "getcontentFeatures.dlna.org: 1".
    static bool requestAsksForFeatures();
};
