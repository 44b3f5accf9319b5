#include "kiv/dms/UpnpBrowseStreamableItem.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/foundation/Utf8.h"

std::string& UpnpBrowseAudio::toDidlString(std::string& out, const std::string& parentId,
                                          boost::shared_ptr<DeviceInfo>, const StreamInfo& stream)
{
    writeHead(out, parentId, "object.item.audioItem.musicTrack");
    if (!genre.empty()) out += "<upnp:genre>" + IXmlUtils::escape(genre) + "</upnp:genre>";
    if (!album.empty()) out += "<upnp:album>" + IXmlUtils::escape(album) + "</upnp:album>";
    if (!artist.empty()) {
        const std::string name = IXmlUtils::escape(artist);
        out += "<upnp:artist role=\"AlbumArtist\">" + name + "</upnp:artist>";
        out += "<upnp:artist role=\"Performer\">" + name + "</upnp:artist>";
        out += DidlWriter::wmpDesc("artist", "<microsoft:artistAlbumArtist>" + name +
                                                 "</microsoft:artistAlbumArtist><microsoft:artistPerformer>" + name +
                                                 "</microsoft:artistPerformer>");
    }
    if (!composer.empty()) {
        const std::string name = IXmlUtils::escape(composer);
        out += "<upnp:author role=\"Composer\">" + name + "</upnp:author>";
        out += DidlWriter::wmpDesc("author", "<microsoft:authorComposer>" + name + "</microsoft:authorComposer>");
    }
    if (!date.empty()) out += "<dc:date>" + IXmlUtils::escape(date) + "</dc:date>";
    out += DidlWriter::ratingBlock(getRating());
    const std::string url = wideToUtf8(stream.url);
    const DidlWriter::Resource resource = DidlWriter::streamResource(DlnaAudio, url, filePath, stream.bitrate);
    out += "<res protocolInfo=\"" + resource.protocolInfo + "\"";
    if (!getDuration().empty()) out += " duration=\"" + DidlWriter::formatDuration(getDuration()) + "\"";
    out += DidlWriter::bitrateAttribute(url, resource.size, getDuration(), stream.bitrate);
    out += DidlWriter::audioFactsAttributes(url, sampleRate, audioChannels);
    out += " size=\"" + resource.size + "\">" + IXmlUtils::escape(url) + "</res></item>";
    return out;
}
