/*
 * Describes media formats as DLNA protocol info, the four-field text that starts with "http-get".
 * A table by media type and extension covers converted streams, while files sent as they are and
 * JPEG pictures get descriptions made on request. All of them are filled in by format() and
 * written out by toString(). The table and its ready-made texts are local statics; the texts are
 * found by the address of a table entry, so entries must neither move nor be copied before that
 * lookup.
 */
#include "kiv/dms/ProtocolInfo.h"

#include "kiv/dms/DlnaFileFormat.h"

#include <cstdio>
#include <map>

namespace {

const uint32_t kStreamingFlags = 0x01500000; // streaming and background transfer, DLNA 1.5
// A file sent as it is: streaming and background transfer, a stalled
// connection may resume, DLNA 1.5.
const uint32_t kFileAvFlags = 0x01700000;
// A picture: interactive and background transfer, DLNA 1.5.
const uint32_t kImageFlags = 0x00d00000;
const uint32_t kByteSeek = 0x01;

// playSpeed is set to 1 here, which toString() leaves out, as it does an empty profile and a
// conversion, operations or flags value of 0.
ProtocolInfo format(const char* mime, const char* profile, int32_t conversion, uint32_t operations,
                    uint32_t flags = 0)
{
    ProtocolInfo info;
    info.mimeType = mime;
    info.profileName = profile;
    info.playSpeed = 1;
    info.conversion = conversion;
    info.operations = operations;
    info.flags = flags;
    return info;
}

ProtocolInfoTable buildTable()
{
    ProtocolInfoTable table;
    const ProtocolInfo fallback = format("application/octet-stream", "", 0, 0);
    ProtocolInfoTable::mapped_type& audio = table[DlnaAudio];
    audio[L".3gp"] = format("audio/3gpp", "AMR_3GPP", 1, 0);
    audio[L".aac"] = format("audio/aac", "AAC_ADTS_320", 1, 0);
    audio[L".lpcm"] = audio[L".pcm"] = format("audio/L16;rate=44100;channels=2", "LPCM", 1, 0);
    audio[L".mp3"] = audio[L".mpeg"] = format("audio/mpeg", "MP3", 1, 1);
    audio[L".asx"] = format("audio/x-ms-asx", "", 1, 0);
    audio[L".wav"] = format("audio/wav", "", 1, 0);
    audio[L".wma"] = format("audio/x-ms-wma", "WMABASE", 1, 0, kStreamingFlags);
    // What a player's profile may name besides: no DLNA profile is known of
    // a converted stream of these.
    audio[L".m4a"] = format("audio/mp4", "", 1, 0);
    audio[L".flac"] = format("audio/flac", "", 1, 0);
    // The empty extension is the entry getProtocolInfo() falls back on. Each media type in the
    // table needs one, since at(L"") throws without it.
    audio[L""] = fallback;
    ProtocolInfoTable::mapped_type& video = table[DlnaVideo];
    // ".mpeg" is also an audio extension with another MIME type, so an extension means something
    // only together with its media type.
    video[L".mpeg"] = video[L".mpg"] = format("video/mpeg", "MPEG_PS_NTSC", 1, 0);
    video[L".mp4"] = format("video/mp4", "AVC_MP4_BL_CIF15_AAC_520", 1, 0);
    video[L".asf"] = video[L".wmv"] = format("video/x-ms-wmv", "WMVMED_BASE", 1, 0, kStreamingFlags);
    video[L".avi"] = format("video/avi", "", 1, 0);
    video[L".ts"] = format("video/mpeg", "", 1, 0);
    video[L".mkv"] = format("video/x-matroska", "", 1, 0);
    video[L""] = fallback;
    ProtocolInfoTable::mapped_type& image = table[DlnaImage];
    image[L".jpeg"] = image[L".jpg"] = format("image/jpeg", "JPEG_SM", 1, 1);
    image[L".bmp"] = format("image/bmp", "", 1, 1);
    image[L".gif"] = format("image/gif", "GIF_LRG", 1, 1);
    image[L".png"] = format("image/png", "PNG_LRG", 1, 1);
    image[L".tif"] = image[L".tiff"] = format("image/tif", "", 1, 1);
    image[L".txt"] = format("text/plain", "", 1, 0);
    image[L""] = fallback;
    return table;
}

} // namespace

// Built once on first use (thread-safe static), never changed: read without a lock.
const ProtocolInfoTable& protocolInfoTable()
{
    static const ProtocolInfoTable instance = buildTable();
    return instance;
}

namespace {
const ProtocolInfoTable& table() { return protocolInfoTable(); }
} // namespace

// Writes only the parameters that differ from their defaults. The audio entry for .mp3 becomes
// "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_CI=1;DLNA.ORG_OP=01".
std::string ProtocolInfo::toString() const
{
    std::string text = "http-get:*:" + mimeType;
    char separator = ':';
    char piece[96];
    // The first parameter follows a colon and later ones a semicolon. snprintf has already used
    // the separator when this runs, so changing it here affects the next parameter only.
    auto add = [&](int length) {
        // snprintf returns the length it wanted to write, which may exceed the buffer; the append
        // is then held to the 95 characters really there.
        if (length > 0) text.append(piece, static_cast<size_t>(length) < sizeof piece ? length : sizeof piece - 1);
        separator = ';';
    };
    if (!profileName.empty()) {
        text += separator;
        text += "DLNA.ORG_PN=" + profileName;
        separator = ';';
    }
    if (playSpeed != 1) add(std::snprintf(piece, sizeof piece, "%cDLNA.ORG_PS=%d", separator, playSpeed));
    if (conversion != 0) add(std::snprintf(piece, sizeof piece, "%cDLNA.ORG_CI=%d", separator, conversion));
    if (operations != 0) add(std::snprintf(piece, sizeof piece, "%cDLNA.ORG_OP=%02x", separator, operations));
    // The fourth field carries the flags as eight hex digits followed by 24 zeros, 32 digits in
    // all; with its name that is 48 characters, well within the buffer.
    if (flags != 0)
        add(std::snprintf(piece, sizeof piece, "%cDLNA.ORG_FLAGS=%08x000000000000000000000000", separator, flags));
    // A separator that is still a colon means no parameter was written, and the fourth field
    // becomes "*".
    if (separator == ':') text += ":*";
    return text;
}

// Cuts off the 11 characters of "http-get:*:", the MIME type and one colon, leaving the fourth
// field. The cut goes by length, so it relies on toString() keeping exactly this prefix.
std::string ProtocolInfo::features() const
{
    return toString().substr(std::string("http-get:*:").size() + mimeType.size() + 1);
}

namespace {
// One lasting object, because callers keep a reference to it and getProtocolInfoText() uses its
// address as a key.
const ProtocolInfo& unknownFormat()
{
    static const ProtocolInfo unknown = format("application/octet-stream", "", 0, 0);
    return unknown;
}
} // namespace

// A media type without a table gets unknownFormat(); a known type with an unlisted extension gets
// that type's own fallback entry. Either way the reference stays valid, as neither object changes
// after it is built.
const ProtocolInfo& getProtocolInfo(DlnaMediaType mediaType, const std::wstring& extension)
{
    const auto type = table().find(static_cast<int>(mediaType));
    if (type == table().end()) return unknownFormat();
    const auto entry = type->second.find(extension);
    if (entry != type->second.end()) return entry->second;
    return type->second.at(L"");
}

const std::string& getProtocolInfoText(DlnaMediaType mediaType, const std::wstring& extension)
{
    // Keyed by the entry getProtocolInfo answers with; built once, then only read.
    static const std::map<const ProtocolInfo*, std::string> texts = [] {
        std::map<const ProtocolInfo*, std::string> made{{&unknownFormat(), unknownFormat().toString()}};
        for (const auto& type : table())
            for (const auto& entry : type.second) made[&entry.second] = entry.second.toString();
        return made;
    }();
    // at() finds a text for whatever getProtocolInfo() returns, since the map was filled from
    // every table entry and unknownFormat(). A new return path there needs its text added here
    // too.
    return texts.at(&getProtocolInfo(mediaType, extension));
}

// The first entry with this MIME type, in table order, decides. That matters where entries differ:
// video/mpeg is shared by .mpeg and .mpg, which name a profile, and .ts, which names none. A MIME
// type not in the table gives "*".
std::string getProtocolFeaturesOf(const std::string& mimeType)
{
    for (const auto& type : table()) {
        for (const auto& entry : type.second) {
            if (entry.second.mimeType != mimeType) continue;
            // "http-get:*:" + the MIME type + ":" + the fourth field.
            const std::string& text = getProtocolInfoText(static_cast<DlnaMediaType>(type.first), entry.first);
            return text.substr(std::string("http-get:*:").size() + mimeType.size() + 1);
        }
    }
    return "*";
}

namespace {

/// The MIME types of files sent as they are, as the stream answers them.
const std::map<std::wstring, const char*>& fileTypes(DlnaMediaType mediaType)
{
    // Extensions are matched exactly, in lower case and with the dot: ".MP3" is not found here,
    // and getFileProtocolInfo() then answers with the unknown format.
    static const std::map<std::wstring, const char*> audio = {
        {L".mp3", "audio/mpeg"}, {L".m4a", "audio/mp4"},      {L".flac", "audio/flac"},
        {L".wav", "audio/wav"},  {L".wma", "audio/x-ms-wma"}, {L".aac", "audio/aac"},
    };
    static const std::map<std::wstring, const char*> video = {
        {L".mp4", "video/mp4"},   {L".m4v", "video/mp4"},       {L".mkv", "video/x-matroska"},
        {L".ts", "video/mpeg"},   {L".mpg", "video/mpeg"},      {L".mpeg", "video/mpeg"},
        {L".avi", "video/avi"},   {L".wmv", "video/x-ms-wmv"},  {L".asf", "video/x-ms-wmv"},
        {L".mov", "video/quicktime"},
    };
    // Pictures and other media types have no entries, so getFileProtocolInfo() gives them the
    // unknown format as well.
    static const std::map<std::wstring, const char*> none;
    return mediaType == DlnaAudio ? audio : mediaType == DlnaVideo ? video : none;
}

} // namespace

// Starts from a description without a profile and adds one only when it can be settled; otherwise
// the profile stays empty and is not written. An .m4a whose file tells 256000 bit/s counts as 256
// and gets AAC_ISO_320, whatever rate was passed in; at 400, or with no known rate, it gets none.
ProtocolInfo getFileProtocolInfo(DlnaMediaType mediaType, const std::wstring& extension, int bitrateKbps,
                                 const std::string& filePath)
{
    const auto& types = fileTypes(mediaType);
    const auto type = types.find(extension);
    if (type == types.end()) return unknownFormat();
    ProtocolInfo info = format(type->second, "", 0, kByteSeek, kFileAvFlags);
    // The file's own rate where it tells one: what answers its stream reads
    // the same file.
    MediaFileFacts facts;
    // Only videos and .m4a files take their profile from the file's contents, so other files are
    // not opened. Without a path the passed rate is all there is.
    const bool read = !filePath.empty() && (mediaType == DlnaVideo || extension == L".m4a") &&
                      readMediaFileFacts(filePath, facts);
    if (read && extension == L".m4a" && facts.audioBitrate > 0) bitrateKbps = static_cast<int>(facts.audioBitrate / 1000);
    // Only where the file's extension and rate fix the profile: an .mp3 is
    // MPEG-1 layer 3, an .m4a AAC in MP4, which AAC_ISO_320 holds up to 320 kbit/s.
    if (extension == L".mp3") info.profileName = "MP3";
    else if (extension == L".m4a" && bitrateKbps > 0 && bitrateKbps <= 320) info.profileName = "AAC_ISO_320";
    // A video's profile needs its codec's profile and level, its picture and
    // its sound, which only the file tells; one of another MIME type is none.
    if (mediaType == DlnaVideo && read) {
        const std::string profile = dlnaVideoProfileOf(facts);
        std::size_t count = 0;
        const NamedVideoProfile* named = namedVideoProfiles(count);
        // Profile and MIME type must both match one entry of the list. fileProtocolInfos() lists
        // the same entries, so a video profile chosen here is also announced there.
        for (std::size_t i = 0; i < count; ++i)
            if (profile == named[i].profile && info.mimeType == named[i].mimeType) info.profileName = profile;
    }
    return info;
}

// Lists what getFileProtocolInfo() and getJpegProtocolInfo() can answer with, so a profile added
// to either belongs here too. Extensions that share a MIME type produce equal entries, such as
// .mp4 and .m4v; these are not merged.
std::vector<ProtocolInfo> fileProtocolInfos()
{
    std::vector<ProtocolInfo> all;
    for (DlnaMediaType type : {DlnaAudio, DlnaVideo}) {
        for (const auto& file : fileTypes(type)) {
            const ProtocolInfo plain = format(file.second, "", 0, kByteSeek, kFileAvFlags);
            // An .mp3 always names its profile.
            if (file.first != L".mp3") all.push_back(plain);
            ProtocolInfo named = plain;
            if (file.first == L".mp3") named.profileName = "MP3";
            // An .m4a is listed twice, with and without the profile, because its bit rate decides
            // between the two.
            if (file.first == L".m4a") named.profileName = "AAC_ISO_320";
            if (!named.profileName.empty()) all.push_back(named);
        }
    }
    std::size_t count = 0;
    const NamedVideoProfile* named = namedVideoProfiles(count);
    for (std::size_t i = 0; i < count; ++i) {
        ProtocolInfo info = format(named[i].mimeType, named[i].profile, 0, kByteSeek, kFileAvFlags);
        all.push_back(info);
    }
    for (const char* size : {"JPEG_SM", "JPEG_MED", "JPEG_LRG"})
        all.push_back(format("image/jpeg", size, 1, kByteSeek, kImageFlags));
    return all;
}

// Picks the smallest class that holds both sides. The limits are not turned for upright pictures:
// 640x480 is JPEG_SM, but 480x640 is too high for it and becomes JPEG_MED. A side below 1 or above
// 4096 gives an empty name.
std::string jpegProfileFor(int width, int height)
{
    if (width < 1 || height < 1) return std::string();
    if (width <= 640 && height <= 480) return "JPEG_SM";
    if (width <= 1024 && height <= 768) return "JPEG_MED";
    if (width <= 4096 && height <= 4096) return "JPEG_LRG";
    return std::string();
}

// A size without a profile still yields image/jpeg with its conversion, operations and flags; only
// the profile name is left out.
ProtocolInfo getJpegProtocolInfo(int width, int height)
{
    return format("image/jpeg", jpegProfileFor(width, height).c_str(), 1, kByteSeek, kImageFlags);
}
