/*
 * Writes the DIDL-Lite item of a video for one player. The head comes first and leaves the item
 * open, then follow artist, date and rating, and last a single res element with the stream's URL.
 * Its resolution depends on the player's profile and on whether the file is sent as it is.
 */
#include "kiv/dms/UpnpBrowseStreamableItem.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/foundation/Utf8.h"

namespace {

// A null device and a key its profile lacks both give empty text, so callers need not tell them
// apart.
std::string setting(const DeviceInfo* device, const wchar_t* key)
{
    if (!device) return std::string();
    const auto found = device->profile.find(key);
    return found == device->profile.end() ? std::string() : wideToUtf8(found->second);
}

/// Leading decimal digits; 0 when there are none.
int leadingNumber(const std::string& text)
{
    int value = 0;
    for (char c : text) {
        // The limit is tested before the next digit is added, so the value stays below 1000010 and
        // cannot overflow an int. "1280px" gives 1280, "px" gives 0.
        if (c < '0' || c > '9' || value > 100000) break;
        value = value * 10 + (c - '0');
    }
    return value;
}

/// The size the player receives: a file sent as it is has its own, a
/// transcode the engine's size for the profile's box. Without a box or a
/// known source size, the profile's box as written.
std::string resolution(const DeviceInfo* device, ImageSize source, const std::string& url)
{
    const std::string x = setting(device, L"x");
    const std::string y = setting(device, L"y");
    const int boxWidth = leadingNumber(x);
    const int boxHeight = leadingNumber(y);
    // The profile's text is written as it stands here, hence the escaping. With no device both
    // parts are empty and the result is just "x".
    if (source.width < 1 || source.height < 1 || boxWidth < 1 || boxHeight < 1)
        return IXmlUtils::escape(x) + "x" + IXmlUtils::escape(y);
    // For a 1920x1080 source and a 1280x720 box, a file URL gives 1920x1080; any other URL gives
    // what transcodedVideoSize() makes of the two.
    const ImageSize sent =
        DidlWriter::isFileUrl(url) ? source : DidlWriter::transcodedVideoSize(source, boxWidth, boxHeight);
    return std::to_string(sent.width) + "x" + std::to_string(sent.height);
}

} // namespace

std::string& UpnpBrowseVideo::toDidlString(std::string& out, const std::string& parentId,
                                          boost::shared_ptr<DeviceInfo> device, const StreamInfo& stream)
{
    writeHead(out, parentId, "object.item.videoItem");
    if (!artist.empty()) {
        // Escaped once and used for both elements, so artist and creator always agree.
        const std::string name = IXmlUtils::escape(artist);
        out += "<upnp:artist>";
        out += name;
        out += "</upnp:artist><dc:creator>";
        out += name;
        out += "</dc:creator>";
    }
    if (!date.empty()) {
        out += "<dc:date>";
        IXmlUtils::appendEscaped(out, date);
        out += "</dc:date>";
    }
    DidlWriter::appendRatingBlock(out, getRating());
    const std::string url = wideToUtf8(stream.url);
    DidlWriter::appendStreamResHead(out, DlnaVideo, url, filePath, stream.bitrate, getDuration(), sampleRate,
                                    audioChannels);
    // The res start tag is still open at this point, so the resolution goes in as its last
    // attribute before the tag is closed.
    out += " resolution=\"";
    out += resolution(device.get(), size, url);
    out += "\">";
    IXmlUtils::appendEscaped(out, url);
    out += "</res></item>";
    return out;
}
