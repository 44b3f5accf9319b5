#pragma once
// The DLNA description of a resource (the protocolInfo attribute of a
// DIDL-Lite res element) and the fixed table of formats by media type and
// file extension.

#include <cstdint>
#include <map>
#include <string>

/// The first key of the format table.
enum DlnaMediaType { DlnaAudio = 0, DlnaVideo = 1, DlnaImage = 2 };

struct ProtocolInfo {
    std::string mimeType;
    std::string profileName;
    int32_t playSpeed{1};
    int32_t conversion{0};
    uint32_t operations{0};
    uint32_t flags{0};

    /// The attribute text: "http-get:*:" + mimeType, then the parameters
    /// that differ from their neutral value, or ":*" when none does.
    std::string toString() const;
};

/// The table's entry for the extension (with its dot, compared exactly) of
/// that media type, else the media type's fallback entry. A media type
/// outside 0-2 gets the fallback entry of an unknown format.
const ProtocolInfo& getProtocolInfo(DlnaMediaType mediaType, const std::wstring& extension);

/// getProtocolInfo(mediaType, extension).toString(), made once for every
/// entry: a page writes one for each item.
const std::string& getProtocolInfoText(DlnaMediaType mediaType, const std::wstring& extension);

/// The fourth field of the protocolInfo text (its DLNA parameters, or "*")
/// of the first entry served as mimeType, by media type then extension;
/// "*" when no entry is. Players ask for it in the answers of media URLs.
std::string getProtocolFeaturesOf(const std::string& mimeType);

/// The whole table: media type -> extension -> entry; the extension "" is
/// each media type's fallback.
using ProtocolInfoTable = std::map<int, std::map<std::wstring, ProtocolInfo>>;
const ProtocolInfoTable& protocolInfoTable();
