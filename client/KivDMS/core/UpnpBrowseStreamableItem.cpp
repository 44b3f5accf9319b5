#include "kiv/dms/UpnpBrowseStreamableItem.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/foundation/Utf8.h"

#include <stdexcept>

std::string& UpnpBrowseStreamableItem::toDidlString(std::string&, const std::string&, boost::shared_ptr<DeviceInfo>)
{
    throw std::runtime_error("Invalid call to toDidlString()");
}

std::string& UpnpBrowseStreamableItem::toDidlString(std::string&, const std::string&, boost::shared_ptr<DeviceInfo>,
                                                    const StreamInfo&)
{
    throw std::logic_error("DIDL-Lite item writer not available");
}

std::string UpnpBrowseStreamableItem::getImageSource() const
{
    return m_thumbnailUrl.empty() ? wideToUtf8(m_imageId) : m_thumbnailUrl;
}

void UpnpBrowseStreamableItem::writeHead(std::string& out, const std::string& parentId, const char* upnpClass) const
{
    if (!hasArt()) {
        DidlWriter::appendItemStart(out, *this, parentId, upnpClass);
        return;
    }
    const boost::shared_ptr<UpnpWebImage> images = DidlWriter::imageFolder(*this);
    DidlWriter::appendItemHead(out, *this, parentId, upnpClass, *images, images->issueImage(getImageSource()));
}
