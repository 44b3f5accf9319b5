/*
 * Appends one music track to the caller's string as a DIDL item. The parts follow in a fixed
 * order: head, genre, album, artist, composer, date, rating and finally the res element with the
 * stream's address. Empty text fields produce no element at all. Artist and composer are each
 * written twice, as plain UPnP elements and inside a desc block.
 */
#include "kiv/dms/UpnpBrowseStreamableItem.h"

#include "kiv/dms/DidlWriter.h"
#include "kiv/dms/IXmlUtils.h"
#include "kiv/foundation/Utf8.h"

namespace {

/// "<open>" + escaped text + "</close>" appended to out.
void appendElement(std::string& out, const char* open, const std::string& text, const char* close)
{
    // Takes raw text; text that is already escaped would be escaped a second time here.
    out += open;
    IXmlUtils::appendEscaped(out, text);
    out += close;
}

/// "<open>" + already escaped text + "</close>" appended to out.
void appendEscapedElement(std::string& out, const char* open, const std::string& escaped, const char* close)
{
    // Copies the text as it is, so the caller must have escaped it, or a & or < in a name would
    // break the XML.
    out += open;
    out += escaped;
    out += close;
}

} // namespace

std::string& UpnpBrowseAudio::toDidlString(std::string& out, const std::string& parentId,
                                          boost::shared_ptr<DeviceInfo>, const StreamInfo& stream)
{
    // Appended in place: a page writes hundreds of these. A name escaped
    // once serves its elements and, escaped again as text, its desc block.
    writeHead(out, parentId, "object.item.audioItem.musicTrack");
    if (!genre.empty()) appendElement(out, "<upnp:genre>", genre, "</upnp:genre>");
    if (!album.empty()) appendElement(out, "<upnp:album>", album, "</upnp:album>");
    std::string name;
    std::string inner;
    if (!artist.empty()) {
        IXmlUtils::appendEscaped(name, artist);
        appendEscapedElement(out, "<upnp:artist role=\"AlbumArtist\">", name, "</upnp:artist>");
        appendEscapedElement(out, "<upnp:artist role=\"Performer\">", name, "</upnp:artist>");
        // inner collects whole elements, which go into the desc block as text. A & in the artist's
        // name is &amp; here and is escaped once more there.
        appendEscapedElement(inner, "<microsoft:artistAlbumArtist>", name, "</microsoft:artistAlbumArtist>");
        appendEscapedElement(inner, "<microsoft:artistPerformer>", name, "</microsoft:artistPerformer>");
        DidlWriter::appendWmpDesc(out, "artist", inner);
    }
    if (!composer.empty()) {
        // Both strings still hold the artist's text if there was one; without clearing, the
        // composer's elements would begin with it.
        name.clear();
        inner.clear();
        IXmlUtils::appendEscaped(name, composer);
        appendEscapedElement(out, "<upnp:author role=\"Composer\">", name, "</upnp:author>");
        appendEscapedElement(inner, "<microsoft:authorComposer>", name, "</microsoft:authorComposer>");
        DidlWriter::appendWmpDesc(out, "author", inner);
    }
    if (!date.empty()) appendElement(out, "<dc:date>", date, "</dc:date>");
    DidlWriter::appendRatingBlock(out, getRating());
    // Converted once, since the address is needed for the res head and again as the element's
    // content.
    const std::string url = wideToUtf8(stream.url);
    DidlWriter::appendStreamResHead(out, DlnaAudio, url, filePath, stream.bitrate, getDuration(), sampleRate,
                                    audioChannels);
    // The head leaves the res start tag open; this closes it before the address follows as text.
    out += '>';
    IXmlUtils::appendEscaped(out, url);
    out += "</res></item>";
    return out;
}
