#pragma once
// The DLNA description of a resource (the protocolInfo attribute of a
// DIDL-Lite res element) and the fixed table of formats by media type and
// file extension.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
    /// Its fourth field: the DLNA parameters, or "*" (what a media URL
    /// answers as contentFeatures.dlna.org).
    std::string features() const;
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

/// The format of a file sent as it is stored, by the extension of its URL
/// (lower case, with its dot): the MIME type its stream is answered with,
/// no conversion, byte ranges (DLNA.ORG_OP=01) and the transfer flags; the
/// DLNA profile only where the extension and the rate (kbit/s, 0 when
/// unknown) fix it, or for a video the streams of the file at filePath
/// (UTF-8; none when empty). An extension it does not know gives
/// application/octet-stream without parameters.
ProtocolInfo getFileProtocolInfo(DlnaMediaType mediaType, const std::wstring& extension, int bitrateKbps,
                                 const std::string& filePath = std::string());

/// Every format a file may be sent as it is with, each DLNA profile it may
/// name on its own: what the server offers besides its converted streams.
std::vector<ProtocolInfo> fileProtocolInfos();

/// The DLNA profile of a JPEG picture of that size (JPEG_SM up to 640x480,
/// JPEG_MED up to 1024x768, JPEG_LRG up to 4096x4096); empty for a larger
/// or an unknown size.
std::string jpegProfileFor(int width, int height);
/// The format of a picture the image folder sends as a JPEG of that size.
ProtocolInfo getJpegProtocolInfo(int width, int height);

/// The whole table: media type -> extension -> entry; the extension "" is
/// each media type's fallback.
using ProtocolInfoTable = std::map<int, std::map<std::wstring, ProtocolInfo>>;
const ProtocolInfoTable& protocolInfoTable();
