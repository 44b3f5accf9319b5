#include "kiv/dms/UpnpBrowseImage.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"

std::string& UpnpBrowseImage::toDidlString(std::string& out, const std::string& parentId,
                                          boost::shared_ptr<DeviceInfo> device)
{
    const int width = device ? device->imageWidth : 0;
    const int height = device ? device->imageHeight : 0;
    const std::string albumArt = IXmlUtils::escape(
        DidlWriter::imageUrl(*this, getImageSource(), DidlWriter::kAlbumArtSize, DidlWriter::kAlbumArtSize, true));
    // Appended piece by piece: a page writes hundreds of these.
    out += "<item";
    DidlWriter::appendIdAttributes(out, getId(), parentId);
    out += "><dc:title>";
    IXmlUtils::appendEscaped(out, getTitle());
    out += "</dc:title><upnp:class>object.item.imageItem.photo</upnp:class><upnp:icon>";
    IXmlUtils::appendEscaped(
        out, DidlWriter::imageUrl(*this, getImageSource(), DidlWriter::kIconSize, DidlWriter::kIconSize, true));
    out += "</upnp:icon><upnp:albumArtURI>";
    out += albumArt;
    out += "</upnp:albumArtURI>";
    out += DidlWriter::ratingBlock(getRating());
    for (const auto& album : albums) {
        out += "<upnp:album>";
        IXmlUtils::appendEscaped(out, album);
        out += "</upnp:album>";
    }
    if (!date.empty()) {
        out += "<dc:date>";
        IXmlUtils::appendEscaped(out, date);
        out += "</dc:date>";
    }
    out += "<res protocolInfo=\"";
    out += DidlWriter::protocolInfoOf(DlnaImage, ".jpg");
    out += "\" resolution=\"";
    out += std::to_string(width);
    out += 'x';
    out += std::to_string(height);
    out += "\">";
    // Escaped like every other value: a URL with & must not break the answer.
    IXmlUtils::appendEscaped(out, DidlWriter::imageUrl(*this, getFullImageSource(), width, height, false));
    out += "</res><desc><DA dir=\"0\">";
    out += albumArt;
    out += "</DA></desc></item>";
    return out;
}
