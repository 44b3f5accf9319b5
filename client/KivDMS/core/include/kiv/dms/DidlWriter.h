#pragma once
// What every DIDL-Lite item writer shares: the WMPNSS blocks,
// the duration attribute, image URLs through the owner's image folder and
// the protocolInfo of a stream URL.

#include "kiv/dms/ProtocolInfo.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/foundation/ImageFit.h"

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

    /// "<desc id=... xmlns:microsoft=...>" + escaped inner + "</desc>",
    /// appended to out.
    static void appendWmpDesc(std::string& out, const char* id, const std::string& inner);
    /// The rating block for 1 to 5 stars; empty for 0.
    static std::string ratingBlock(int rating);
    /// ratingBlock(rating) appended to out.
    static void appendRatingBlock(std::string& out, int rating);
    /// Milliseconds as decimal text (leading digits) to "%02d:%02d:%02d.%03d".
    static std::string formatDuration(const std::string& milliseconds);
    /// The image folder of the object's content directory; throws
    /// std::runtime_error when the object belongs to none or it has none.
    static boost::shared_ptr<UpnpWebImage> imageFolder(const UpnpBrowseObject& object);
    /// protocolInfo text for the URL's extension (from its last dot; none
    /// gives the media type's fallback entry).
    static std::string protocolInfoOf(DlnaMediaType type, const std::string& url);
    /// Whether the stream URL sends the medium's file as it is: its token
    /// (the third path segment of /{session}/{profile}/{token}/{name}) is
    /// the medium id after "N".
    static bool isFileUrl(const std::string& url);
    /// ' bitrate="..."' of a stream res, in bytes per second of what the
    /// URL sends: a file its size (text of a Resource) over its duration
    /// (milliseconds, decimal), else bitrateKbps (kbit/s of 1000 bit/s) as
    /// the medium's own stream; empty for a conversion, whose rate the
    /// engine chooses when it starts, and for an unknown rate.
    static std::string bitrateAttribute(const std::string& url, const std::string& size,
                                        const std::string& duration, int bitrateKbps);
    /// The protocolInfo and size attributes of a stream res:
    /// ' protocolInfo="..."' and, after the caller's duration and bitrate,
    /// ' size="..."'. A file URL gets the file's own format and its size in
    /// bytes (filePath read now); a converted stream the format table's
    /// entry of its extension and -1, since its length is not known ahead.
    struct Resource {
        std::string protocolInfo;
        std::string size;
    };
    static Resource streamResource(DlnaMediaType type, const std::string& url, const std::string& filePath,
                                   int bitrateKbps);
    /// ' sampleFrequency="..." nrAudioChannels="..."' of a stream res, each
    /// from the indexed value when it is a positive number and the URL
    /// sends the file as it is: a converted stream's sound is the
    /// profile's, not the file's, so nothing is announced for it.
    static std::string audioFactsAttributes(const std::string& url, const std::string& sampleRate,
                                            const std::string& audioChannels);
    /// Appends a song's or video's stream res up to its last attribute:
    /// '<res protocolInfo=".."', its duration (milliseconds, decimal; none
    /// when empty), bitrate, sample rate and channels, and ' size=".."', as
    /// streamResource, formatDuration, bitrateAttribute and
    /// audioFactsAttributes give them. The caller adds what follows.
    static void appendStreamResHead(std::string& out, DlnaMediaType type, const std::string& url,
                                    const std::string& filePath, int bitrateKbps, const std::string& duration,
                                    const std::string& sampleRate, const std::string& audioChannels);
    /// The picture size of a video transcoded for a box of boxWidth x
    /// boxHeight, as the stream engine works it out for a profile of exact
    /// resolution (the shipped player profile): the source's size when it
    /// fits, else the box's width with the source's aspect ratio; each side
    /// then made even. A source or box without size gives the engine's
    /// fallback (the box, or the source).
    static ImageSize transcodedVideoSize(ImageSize source, int boxWidth, int boxHeight);
    /// Appends an item's start: "<item" with its id attributes, its title
    /// and its class.
    static void appendItemStart(std::string& out, const UpnpBrowseObject& object, const std::string& parentId,
                                const char* upnpClass);
    /// Appends an item's start up to its album art: "<item" with its id
    /// attributes, its title, class, icon and album-art URI (both from
    /// image). Gives where the album-art URL starts in out, and its length.
    static std::pair<std::size_t, std::size_t> appendItemHead(std::string& out, const UpnpBrowseObject& object,
                                                              const std::string& parentId, const char* upnpClass,
                                                              const UpnpWebImage& images,
                                                              const UpnpWebImage::ImageRef& image);
    /// " id=.. parentID=.. restricted="1"" with both values escaped,
    /// appended to out.
    static void appendIdAttributes(std::string& out, const std::string& id, const std::string& parentId);
};
