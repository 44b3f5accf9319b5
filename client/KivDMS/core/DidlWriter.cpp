/*
 * Writes pieces of DIDL-Lite XML for media items: the start of an item, its resource attributes,
 * ratings and durations. Most methods append to a string the caller owns, and some leave a tag or
 * element open for the caller to finish. The letter in a stream URL's token decides what a
 * resource may announce: file URLs get size and audio facts from the file and the library, while
 * conversions get no such promises. Ids and titles are escaped on the way in; class names and
 * numbers are written as they stand.
 */
#include "kiv/dms/DidlWriter.h"

#include "kiv/dms/IXmlUtils.h"
#include "kiv/dms/UpnpBrowseObject.h"
#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/foundation/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>

void DidlWriter::appendWmpDesc(std::string& out, const char* id, const std::string& inner)
{
    out += "<desc id=\"";
    out += id;
    out += "\" xmlns:microsoft=\"urn:schemas-microsoft-com:WMPNSS-1-0/\">";
    // The inner markup is escaped, so it travels as the text of the desc element and not as child
    // elements. The id is not escaped and must already be fit for an attribute.
    IXmlUtils::appendEscaped(out, inner);
    out += "</desc>";
}

std::string DidlWriter::ratingBlock(int rating)
{
    std::string out;
    appendRatingBlock(out, rating);
    return out;
}

void DidlWriter::appendRatingBlock(std::string& out, int rating)
{
    // Zero means unrated and writes nothing.
    if (rating == 0) return;
    // Maps 0 to 5 stars onto 0 to 99. The product comes before the division: 3 stars give 297 / 5
    // = 59, whereas 99 / 5 first would give 57.
    const int user = rating * 99 / 5;
    char inner[512];
    std::snprintf(inner, sizeof inner,
                  "<microsoft:userRatingInStars>%d</microsoft:userRatingInStars>"
                  "<microsoft:userEffectiveRatingInStars>%d</microsoft:userEffectiveRatingInStars>"
                  "<microsoft:userRating>%d</microsoft:userRating>"
                  "<microsoft:userEffectiveRating>%d</microsoft:userEffectiveRating>",
                  rating, rating, user, user);
    appendWmpDesc(out, "UserRating", inner);
}

std::string DidlWriter::formatDuration(const std::string& milliseconds)
{
    // Leading digits only; saturate rather than wrap on absurdly long text.
    uint64_t ms = 0;
    for (char c : milliseconds) {
        if (c < '0' || c > '9') break;
        // The limit leaves room for one more digit, and a saturated value stays above it, so
        // further digits change nothing.
        ms = ms > UINT64_MAX / 10 - 10 ? UINT64_MAX / 10 : ms * 10 + static_cast<uint64_t>(c - '0');
    }
    // "3723004" is 3723 s and 4 ms, written as 01:02:03.004. Empty text or a leading minus gives
    // 00:00:00.000, and hours may take more than two digits.
    const uint64_t s = ms / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>((s / 60) % 60), static_cast<unsigned long long>(s % 60),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

boost::shared_ptr<UpnpWebImage> DidlWriter::imageFolder(const UpnpBrowseObject& object)
{
    UpnpContentDirectory* directory = object.getContentDirectory();
    if (!directory) throw std::runtime_error("No content directory for " + object.getId());
    return directory->getImageFolder();
}

std::string DidlWriter::protocolInfoOf(DlnaMediaType type, const std::string& url)
{
    const size_t dot = url.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : url.substr(dot);
    return getProtocolInfoText(type, utf8ToWide(extension));
}

/// The kind letter of a stream URL's token (the third path segment of
/// /{session}/{profile}/{token}/{name}, a letter and the medium id); 0 when
/// the URL has no such token.
static char streamTokenKind(const std::string& url)
{
    // The search starts behind "://", so that its slashes are not counted as path separators. A
    // URL without a scheme is searched from its start.
    const size_t scheme = url.find("://");
    size_t at = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    for (int segment = 0; segment < 3 && at != std::string::npos; ++segment) {
        const size_t next = url.find('/', at + 1);
        // The token needs a slash after it and at least two characters, the letter and some id. In
        // the path /s/p/N12/a.mp3 the third segment is N12 and the result is 'N'; a bare "N" gives
        // 0.
        if (segment == 2) return next != std::string::npos && next > at + 2 ? url[at + 1] : 0;
        at = next;
    }
    return 0;
}

bool DidlWriter::isFileUrl(const std::string& url) { return streamTokenKind(url) == 'N'; }

std::string DidlWriter::bitrateAttribute(const std::string& url, const std::string& size,
                                         const std::string& duration, int bitrateKbps)
{
    // A conversion's rate is the engine's, chosen when the stream starts:
    // not known here, so not announced (as its size is not).
    if (streamTokenKind(url) == 'M') return std::string();
    uint64_t bytesPerSecond = 0;
    // A size of "-1" from streamResource() means unknown and counts as 0, which leaves the rate to
    // the library's figure.
    const long long bytes = size.empty() || size[0] == '-' ? 0 : std::atoll(size.c_str());
    const long long milliseconds = std::atoll(duration.c_str());
    if (isFileUrl(url) && bytes > 0 && milliseconds > 0)
        bytesPerSecond = static_cast<uint64_t>(bytes) * 1000 / static_cast<uint64_t>(milliseconds);
    else if (bitrateKbps > 0)
        bytesPerSecond = static_cast<uint64_t>(bitrateKbps) * 1000 / 8; // the library's kbit/s are 1000 bit/s
    // A rate of zero or one beyond 32 bits is left out, not cut down.
    if (bytesPerSecond == 0 || bytesPerSecond > UINT32_MAX) return std::string();
    return " bitrate=\"" + std::to_string(bytesPerSecond) + "\"";
}

DidlWriter::Resource DidlWriter::streamResource(DlnaMediaType type, const std::string& url,
                                               const std::string& filePath, int bitrateKbps)
{
    Resource resource;
    resource.size = "-1";
    // Any stream but the file itself keeps the size "-1", and its protocol info rests on type and
    // extension alone.
    if (!isFileUrl(url)) {
        resource.protocolInfo = protocolInfoOf(type, url);
        return resource;
    }
    const size_t dot = url.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : url.substr(dot);
    resource.protocolInfo = getFileProtocolInfo(type, utf8ToWide(extension), bitrateKbps, filePath).toString();
    // The file's length now, as its stream answers it.
    struct stat facts {};
    // Only a regular file has a length worth announcing; a missing file or a directory keeps "-1".
    if (!filePath.empty() && ::stat(filePath.c_str(), &facts) == 0 && S_ISREG(facts.st_mode))
        resource.size = std::to_string(static_cast<long long>(facts.st_size));
    return resource;
}

// Leaves the res tag open, without its ">", so the caller can add attributes. The same
// resource.size feeds both the bitrate and the size attribute, so the two cannot disagree.
void DidlWriter::appendStreamResHead(std::string& out, DlnaMediaType type, const std::string& url,
                                     const std::string& filePath, int bitrateKbps, const std::string& duration,
                                     const std::string& sampleRate, const std::string& audioChannels)
{
    const Resource resource = streamResource(type, url, filePath, bitrateKbps);
    out += "<res protocolInfo=\"";
    out += resource.protocolInfo;
    out += '"';
    if (!duration.empty()) {
        out += " duration=\"";
        out += formatDuration(duration);
        out += '"';
    }
    out += bitrateAttribute(url, resource.size, duration, bitrateKbps);
    out += audioFactsAttributes(url, sampleRate, audioChannels);
    out += " size=\"";
    out += resource.size;
    out += '"';
}

std::string DidlWriter::audioFactsAttributes(const std::string& url, const std::string& sampleRate,
                                             const std::string& audioChannels)
{
    if (!isFileUrl(url)) return std::string();
    // Digits only, and not zero: the values come from the library, and an
    // attribute is written as it stands.
    const auto positive = [](const std::string& text) {
        // Nine digits at most keep the number within 32 bits. "44100" passes; "", "000", "-1" and
        // "44.1" are dropped.
        return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos &&
               text.find_first_not_of('0') != std::string::npos;
    };
    std::string out;
    if (positive(sampleRate)) out += " sampleFrequency=\"" + sampleRate + "\"";
    if (positive(audioChannels)) out += " nrAudioChannels=\"" + audioChannels + "\"";
    return out;
}

ImageSize DidlWriter::transcodedVideoSize(ImageSize source, int boxWidth, int boxHeight)
{
    // The same double arithmetic and truncation as the engine: a quotient
    // such as 100 / (100 / 183.0) (182.99...) must land on the side the engine's does.
    const auto trunc = [](double v) -> int64_t {
        if (std::isnan(v)) return 0;
        if (v >= 2147483647.0) return INT32_MAX;
        return static_cast<int64_t>(v);
    };
    int64_t w = 0, h = 0;
    // Without a box the source size stands, with negative values raised to 0. With a box but no
    // known source size the box itself is the answer.
    if (boxWidth <= 0 || boxHeight <= 0) {
        w = std::max(source.width, 0);
        h = std::max(source.height, 0);
    } else if (source.width <= 0 || source.height <= 0) {
        w = boxWidth;
        h = boxHeight;
    } else {
        const double aspect = static_cast<double>(source.width) / static_cast<double>(source.height);
        w = source.width;
        h = trunc(static_cast<double>(w) / aspect);
        // A source inside the box is not enlarged. One that exceeds it in either direction takes
        // the box's width, and the height follows from the aspect ratio: 1600 by 800 in a box of
        // 720 by 480 becomes 720 by 360.
        if (h > boxHeight || w > boxWidth) {
            w = boxWidth;
            h = trunc(static_cast<double>(boxWidth) / aspect);
        }
    }
    // Both sides are rounded down to even numbers, so 183 becomes 182 and 1 becomes 0.
    if (w % 2 != 0) --w;
    if (h % 2 != 0) --h;
    return {static_cast<int>(w), static_cast<int>(h)};
}

std::pair<std::size_t, std::size_t> DidlWriter::appendItemHead(std::string& out, const UpnpBrowseObject& object,
                                                                const std::string& parentId, const char* upnpClass,
                                                                const UpnpWebImage& images,
                                                                const UpnpWebImage::ImageRef& image)
{
    // Appended piece by piece: a page writes hundreds of these. The image
    // folder's URLs need no escaping.
    appendItemStart(out, object, parentId, upnpClass);
    out += "<upnp:icon>";
    images.appendImageUrl(out, image, kIconSize, kIconSize, ".jpg", true);
    out += "</upnp:icon><upnp:albumArtURI>";
    // Taken right after the opening tag, so the returned offset and length cover just the album
    // art URL. An offset stays valid when the string grows and moves, which a pointer would not,
    // but nothing may be inserted before it.
    const std::size_t albumArt = out.size();
    images.appendImageUrl(out, image, kAlbumArtSize, kAlbumArtSize, ".jpg", true);
    const std::pair<std::size_t, std::size_t> where(albumArt, out.size() - albumArt);
    out += "</upnp:albumArtURI>";
    return where;
}

// Opens the item and leaves it open: the closing tag is up to the caller.
void DidlWriter::appendItemStart(std::string& out, const UpnpBrowseObject& object, const std::string& parentId,
                                 const char* upnpClass)
{
    out += "<item";
    appendIdAttributes(out, object.getId(), parentId);
    out += "><dc:title>";
    IXmlUtils::appendEscaped(out, object.getTitle());
    out += "</dc:title><upnp:class>";
    out += upnpClass;
    out += "</upnp:class>";
}

// Writes attributes only, starting with a space and without the ">", so it fits into a start tag
// that the caller has begun and will close.
void DidlWriter::appendIdAttributes(std::string& out, const std::string& id, const std::string& parentId)
{
    out += " id=\"";
    IXmlUtils::appendEscaped(out, id);
    out += "\" parentID=\"";
    IXmlUtils::appendEscaped(out, parentId);
    out += "\" restricted=\"1\"";
}
