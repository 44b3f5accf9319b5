#pragma once
// An item played through a stream URL: written with the stream's address
// and bitrate, never through the plain writer.

#include "kiv/dms/StreamInfo.h"
#include "kiv/dms/UpnpBrowseItem.h"
#include "kiv/foundation/ImageFit.h"

class UpnpBrowseStreamableItem : public UpnpBrowseItem {
public:
    using UpnpBrowseItem::UpnpBrowseItem;

    /// Always throws std::runtime_error: streamable items need their stream.
    std::string& toDidlString(std::string& out, const std::string& parentId,
                              boost::shared_ptr<DeviceInfo> device) override;
    /// Appends the item's DIDL-Lite element with its stream and returns out.
    virtual std::string& toDidlString(std::string& out, const std::string& parentId,
                                      boost::shared_ptr<DeviceInfo> device, const StreamInfo& stream);

    /// The start of the element up to its album art, shared by music and
    /// video; the icon and album art only when the item has art.
    void writeHead(std::string& out, const std::string& parentId, const char* upnpClass) const;

    /// thumbnailUrl when set, else the image id in UTF-8.
    std::string getImageSource() const;
    const std::wstring& getImageId() const { return m_imageId; }
    void setImageId(const std::wstring& imageId) { m_imageId = imageId; }
    const std::string& getThumbnailUrl() const { return m_thumbnailUrl; }
    void setThumbnailUrl(const std::string& url) { m_thumbnailUrl = url; }
    /// Whether the library holds a picture for the medium (its own, its
    /// folder's or its album's): without one its art URLs would answer 404.
    void setHasPicture(bool hasPicture) { m_hasPicture = hasPicture; }
    /// A picture in the library or a thumbnail URL of its own.
    bool hasArt() const { return m_hasPicture || !m_thumbnailUrl.empty(); }
    const std::string& getDuration() const { return m_duration; }
    void setDuration(const std::string& duration) { m_duration = duration; }

    std::string bitrate;
    std::string artist;
    /// The medium's file (UTF-8), when the library gives one: the size of
    /// a file sent as it is.
    std::string filePath;
    /// The sound's samples per second and channels as indexed (decimal
    /// text; empty when unknown).
    std::string sampleRate;
    std::string audioChannels;

    /// What the listing gave beyond the fields above for the medium's
    /// stream URL (UTF-8, as the library spelled it; short texts, kept
    /// without a heap block each).
    struct ListingFacts {
        std::string mediaType;
        std::string videoCodec;
        std::string audioCodec;
        std::string container;
        std::string drmProtected;
        std::string streamFormat;
    };
    /// The listing's facts of the medium under the library's names; empty
    /// when the item was not made from a listing or has no path.
    virtual StreamFacts streamFacts() const;
    void setListingFacts(ListingFacts facts) { m_listingFacts = std::move(facts); }

private:
    std::wstring m_imageId;
    std::string m_thumbnailUrl;
    bool m_hasPicture{false};
    std::string m_duration; // milliseconds, decimal
    ListingFacts m_listingFacts;
};

class UpnpBrowseAudio : public UpnpBrowseStreamableItem {
public:
    using UpnpBrowseStreamableItem::UpnpBrowseStreamableItem;
    std::string getMediaType() const override { return "audio"; }
    using UpnpBrowseStreamableItem::toDidlString;
    std::string& toDidlString(std::string& out, const std::string& parentId, boost::shared_ptr<DeviceInfo> device,
                              const StreamInfo& stream) override;

    std::string composer;
    std::string album;
    std::string trackNumber;
    std::string genre;
};

class UpnpBrowseVideo : public UpnpBrowseStreamableItem {
public:
    using UpnpBrowseStreamableItem::UpnpBrowseStreamableItem;
    std::string getMediaType() const override { return "video"; }
    using UpnpBrowseStreamableItem::toDidlString;
    std::string& toDidlString(std::string& out, const std::string& parentId, boost::shared_ptr<DeviceInfo> device,
                              const StreamInfo& stream) override;

    /// With the picture size.
    StreamFacts streamFacts() const override;

    /// The picture size as indexed; {0, 0} when unknown, and the listing
    /// then announces the profile's box.
    ImageSize size;
};
