#pragma once
// What every DIDL-Lite item writer shares: the WMPNSS blocks,
// the duration attribute, image URLs through the owner's image folder and
// the protocolInfo of a stream URL.

#include "kiv/dms/ProtocolInfo.h"
#include "kiv/dms/UpnpWebImage.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>
#include <utility>

class UpnpBrowseObject;

class DidlWriter {
public:
    /// Icon edge and album-art edge in pixels.
    static constexpr int kIconSize = 32;
    static constexpr int kAlbumArtSize = 200;

    /// "<desc id=... xmlns:microsoft=...>" + escaped inner + "</desc>".
    static std::string wmpDesc(const std::string& id, const std::string& inner);
    /// The rating block for 1 to 5 stars; empty for 0.
    static std::string ratingBlock(int rating);
    /// Milliseconds as decimal text (leading digits) to "%02d:%02d:%02d.%03d".
    static std::string formatDuration(const std::string& milliseconds);
    /// The image folder of the object's content directory; throws
    /// std::runtime_error when the object belongs to none or it has none.
    static boost::shared_ptr<UpnpWebImage> imageFolder(const UpnpBrowseObject& object);
    /// protocolInfo text for the URL's extension (from its last dot; none
    /// gives the media type's fallback entry).
    static std::string protocolInfoOf(DlnaMediaType type, const std::string& url);
    /// " id=.. parentID=.. restricted="1"" with both values escaped.
    static std::string idAttributes(const std::string& id, const std::string& parentId);
    /// Appends an item's start up to its album art: "<item" with its id
    /// attributes, its title, class, icon and album-art URI (both from
    /// image). Gives where the album-art URL starts in out, and its length.
    static std::pair<std::size_t, std::size_t> appendItemHead(std::string& out, const UpnpBrowseObject& object,
                                                              const std::string& parentId, const char* upnpClass,
                                                              const UpnpWebImage& images,
                                                              const UpnpWebImage::ImageRef& image);
    /// idAttributes(id, parentId) appended to out.
    static void appendIdAttributes(std::string& out, const std::string& id, const std::string& parentId);
};
