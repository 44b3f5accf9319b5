#include "kiv/dms/UpnpBrowseImage.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/foundation/ImageFit.h"

std::string& UpnpBrowseImage::toDidlString(std::string& out, const std::string& parentId,
                                          boost::shared_ptr<DeviceInfo> device)
{
    // The picture's id is issued once for its icon and album art (and its
    // full size when that is the same).
    static const std::string jpegInfo = DidlWriter::protocolInfoOf(DlnaImage, ".jpg");
    const int width = device ? device->imageWidth : 0;
    const int height = device ? device->imageHeight : 0;
    const boost::shared_ptr<UpnpWebImage> images = DidlWriter::imageFolder(*this);
    const UpnpWebImage::ImageRef thumbnail = images->issueImage(getImageSource());
    const auto albumArt =
        DidlWriter::appendItemHead(out, *this, parentId, "object.item.imageItem.photo", *images, thumbnail);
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
    out += jpegInfo;
    // The size the image service sends for the box, not the box itself.
    const ImageSize sent = fitWithinBox(size, width, height);
    out += "\" resolution=\"";
    out += std::to_string(sent.width);
    out += 'x';
    out += std::to_string(sent.height);
    out += "\">";
    const std::string& full = getFullImageSource();
    images->appendImageUrl(out, full == getImageSource() ? thumbnail : images->issueImage(full), width, height,
                           ".jpg", false);
    out += "</res><desc><DA dir=\"0\">";
    out.append(out, albumArt.first, albumArt.second);
    out += "</DA></desc></item>";
    return out;
}
