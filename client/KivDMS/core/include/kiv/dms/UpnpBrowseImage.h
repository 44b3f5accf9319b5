#pragma once
// A photo: icon and album art come from its media id, the full-size picture
// from imageUrl when set.
//
// The pages of a kept listing write the same photos again and again: a photo
// keeps the entry it wrote last with what it was written for (the parent id,
// the device profile and the image folder's URL, which holds the server's
// address) and gives it again while those are the same. Its images are
// issued on every write all the same, so that they stay servable.

#include "kiv/dms/UpnpBrowseItem.h"
#include "kiv/foundation/ImageFit.h"

#include <memory>
#include <vector>

class UpnpBrowseImage : public UpnpBrowseItem {
public:
    using UpnpBrowseItem::UpnpBrowseItem;

    std::string getMediaType() const override { return "photo"; }
    std::string& toDidlString(std::string& out, const std::string& parentId,
                              boost::shared_ptr<DeviceInfo> device) override;

    /// Of icon and album art.
    const std::string& getImageSource() const { return getMediaId(); }
    /// Of the full-size picture.
    const std::string& getFullImageSource() const { return imageUrl.empty() ? getMediaId() : imageUrl; }

    std::vector<std::string> albums;
    std::string imageUrl;
    /// The original picture's size as indexed; {0, 0} when unknown, and the
    /// listing then announces the box asked for.
    ImageSize size;

private:
    struct Written;
    /// The entry written last; read and replaced whole (std::atomic_load and
    /// std::atomic_store), since two pages may write this photo at once. The
    /// fields above are set before the photo is listed and not changed after.
    std::shared_ptr<const Written> m_written;
};
