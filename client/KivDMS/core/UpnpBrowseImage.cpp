#include "kiv/dms/UpnpBrowseImage.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/foundation/ImageFit.h"

namespace {

/// The protocolInfo text of a JPEG of that size; one per profile, made once.
const std::string& jpegInfoFor(ImageSize sent)
{
    static const std::string texts[] = {getJpegProtocolInfo(1, 1).toString(), getJpegProtocolInfo(1024, 768).toString(),
                                        getJpegProtocolInfo(4096, 4096).toString(), getJpegProtocolInfo(0, 0).toString()};
    const std::string profile = jpegProfileFor(sent.width, sent.height);
    if (profile == "JPEG_SM") return texts[0];
    if (profile == "JPEG_MED") return texts[1];
    if (profile == "JPEG_LRG") return texts[2];
    return texts[3];
}

} // namespace

std::string& UpnpBrowseImage::toDidlString(std::string& out, const std::string& parentId,
                                          boost::shared_ptr<DeviceInfo> device)
{
    // The picture's id is issued once for its icon and album art (and its
    // full size when that is the same).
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
    // The size the image service sends for the box, not the box itself; the
    // JPEG profile is that size's (a picture of unknown size fits the box's).
    const ImageSize sent = fitWithinBox(size, width, height);
    out += "<res protocolInfo=\"";
    out += jpegInfoFor(sent);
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

void UpnpBrowseImage::appendImageIds(std::vector<std::string>& ids) const
{
    ids.push_back(getImageSource());
    if (getFullImageSource() != getImageSource())
        ids.push_back(getFullImageSource());
}
