#include "kiv/dms/UpnpBrowseStreamableItem.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/foundation/Utf8.h"

namespace {

std::string setting(const DeviceInfo* device, const wchar_t* key)
{
    if (!device) return std::string();
    const auto found = device->profile.find(key);
    return found == device->profile.end() ? std::string() : wideToUtf8(found->second);
}

} // namespace

std::string& UpnpBrowseVideo::toDidlString(std::string& out, const std::string& parentId,
                                          boost::shared_ptr<DeviceInfo> device, const StreamInfo& stream)
{
    writeHead(out, parentId, "object.item.videoItem");
    if (!artist.empty()) {
        const std::string name = IXmlUtils::escape(artist);
        out += "<upnp:artist>" + name + "</upnp:artist><dc:creator>" + name + "</dc:creator>";
    }
    if (!date.empty()) out += "<dc:date>" + IXmlUtils::escape(date) + "</dc:date>";
    out += "<upnp:album>[Unknown Series]</upnp:album>";
    out += DidlWriter::ratingBlock(getRating());
    const std::string url = wideToUtf8(stream.url);
    out += "<res protocolInfo=\"" + DidlWriter::protocolInfoOf(DlnaVideo, url) + "\"";
    if (!getDuration().empty()) out += " duration=\"" + DidlWriter::formatDuration(getDuration()) + "\"";
    out += " bitrate=\"" + std::to_string(stream.bitrate) + "\" size=\"-1\"";
    out += " resolution=\"" + IXmlUtils::escape(setting(device.get(), L"x")) + "x" +
           IXmlUtils::escape(setting(device.get(), L"y")) + "\"";
    out += ">" + IXmlUtils::escape(url) + "</res></item>";
    return out;
}
