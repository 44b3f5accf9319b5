#pragma once
// A photo: icon, album art and the full-size picture come from imageUrl when
// set (a widget's picture: its media id names nothing the library knows),
// else from its media id.

#include "kiv/dms/UpnpBrowseItem.h"
#include "kiv/foundation/ImageFit.h"

#include <vector>

class UpnpBrowseImage : public UpnpBrowseItem {
public:
    using UpnpBrowseItem::UpnpBrowseItem;

    std::string getMediaType() const override { return "photo"; }
    std::string& toDidlString(std::string& out, const std::string& parentId,
                              boost::shared_ptr<DeviceInfo> device) override;

    /// Of icon and album art.
    const std::string& getImageSource() const { return imageUrl.empty() ? getMediaId() : imageUrl; }
    /// Of the full-size picture.
    const std::string& getFullImageSource() const { return imageUrl.empty() ? getMediaId() : imageUrl; }
    /// Appends the image ids that toDidlString issues.
    void appendImageIds(std::vector<std::string>& ids) const;

    std::vector<std::string> albums;
    std::string imageUrl;
    /// The original picture's size as indexed; {0, 0} when unknown, and the
    /// listing then announces the box asked for.
    ImageSize size;
};
