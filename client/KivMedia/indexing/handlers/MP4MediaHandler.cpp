#include "kiv/indexing/MP4MediaHandler.h"

#include "kiv/indexing/VideoStreamFacts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/store/MediaKinds.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/mpcfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>

#include <cwchar>
#include <memory>

namespace {

const wchar_t kPictureMark[] = L"thumbnailData";

std::string fileName(const std::wstring& path)
{
    return kiv::platform::wideToFileName(path);
}

std::wstring extensionOf(const std::wstring& path)
{
    const std::size_t dot = path.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : path.substr(dot);
}

// MPEG audio by its name: other kinds that TagLib's MPEG class takes
// (Musepack, MPEG video) have a sound that their frame headers do not give.
bool isMpegAudioLayerFile(const std::wstring& extension)
{
    std::wstring lower = extension;
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return lower == L".mp3" || lower == L".mp2";
}

// TagLib keeps UTF-16 units in its wide strings: texts cross as UTF-8.
std::wstring fromTag(const TagLib::String& text)
{
    return kiv::platform::utf8ToWide(text.to8Bit(true));
}

TagLib::String toTag(const std::wstring& text)
{
    return TagLib::String(kiv::platform::wideToUtf8(text), TagLib::String::UTF8);
}

// A text field of the tag: set when the record has no value for it.
void readText(FileRecord& record, const wchar_t* name, const TagLib::String& text)
{
    if (record.hasValue(name)) return;
    const std::wstring wide = fromTag(text);
    if (!wide.empty()) record.properties[name] = wide;
}

// The MIME type of the format TagLib parsed the file as: only a file that
// its parser accepted gets one. Empty for a kind the library has no name for.
const wchar_t* mimeTypeOf(const TagLib::File* file)
{
    if (dynamic_cast<const TagLib::MPEG::File*>(file)) return L"audio/mpeg";
    if (dynamic_cast<const TagLib::MP4::File*>(file)) return L"audio/mp4";
    if (dynamic_cast<const TagLib::ASF::File*>(file)) return L"audio/x-ms-wma";
    if (dynamic_cast<const TagLib::FLAC::File*>(file)) return L"audio/flac";
    if (dynamic_cast<const TagLib::Ogg::Vorbis::File*>(file) || dynamic_cast<const TagLib::Ogg::FLAC::File*>(file) ||
        dynamic_cast<const TagLib::Ogg::Speex::File*>(file))
        return L"audio/ogg";
    if (dynamic_cast<const TagLib::Ogg::Opus::File*>(file)) return L"audio/opus";
    if (dynamic_cast<const TagLib::RIFF::WAV::File*>(file)) return L"audio/wav";
    if (dynamic_cast<const TagLib::RIFF::AIFF::File*>(file)) return L"audio/aiff";
    if (dynamic_cast<const TagLib::APE::File*>(file)) return L"audio/x-ape";
    if (dynamic_cast<const TagLib::MPC::File*>(file)) return L"audio/x-musepack";
    if (dynamic_cast<const TagLib::WavPack::File*>(file)) return L"audio/x-wavpack";
    return L"";
}

void readMimeType(const TagLib::File* file, FileRecord& record)
{
    const wchar_t* mime = mimeTypeOf(file);
    if (*mime) record.setWhenAbsent(L"mimeType", mime);
}

void logTiming(const wchar_t* format, const std::wstring& path, uint32_t started)
{
    const uint32_t took = kiv::platform::GetTickCount() - started;
    if (took > 200 && isDebugLogEnabled()) logDebug(format, path.c_str(), static_cast<int>(took));
}

} // namespace

bool MP4MediaHandler::canHandle(const FileRecord& record)
{
    if (record.value(L"source") == L"iTunes") return false;
    const std::wstring extension = extensionOf(record.path);
    return isSpecialMp4File(extension) || isMpegOggMpcOrFlacFile(extension) || isApeFile(extension) ||
           isOggOrFlacFile(extension) || isWindowsMediaFile(extension);
}

void MP4MediaHandler::readAudioProperties(const TagLib::AudioProperties* properties, FileRecord& record)
{
    if (!properties) return;
    const int length = properties->lengthInMilliseconds();
    if (length > 0) record.setWhenAbsent(L"duration", std::to_wstring(static_cast<unsigned>(length)));
    if (properties->bitrate() >= 1) {
        record.setWhenAbsent(L"bitrate", std::to_wstring(static_cast<unsigned>(properties->bitrate())));
        record.setWhenAbsent(L"channelNumber", std::to_wstring(static_cast<unsigned>(properties->channels())));
    }
    if (properties->sampleRate() > 0)
        record.setWhenAbsent(L"sampleRate", std::to_wstring(static_cast<unsigned>(properties->sampleRate())));
    if (properties->channels() > 0)
        record.setWhenAbsent(L"audioChannels", std::to_wstring(static_cast<unsigned>(properties->channels())));
}

void MP4MediaHandler::readTagFields(const TagLib::Tag* tag, FileRecord& record)
{
    if (!tag) return;
    // Tags without an artist are usually left-overs of rippers: none of their texts is taken.
    const TagLib::String artist = tag->artist();
    const bool texts = !artist.isEmpty();
    if (texts) {
        readText(record, L"title", tag->title());
        readText(record, L"artist", artist);
    }
    if (tag->track() != 0) record.setWhenAbsent(L"trackNumber", std::to_wstring(tag->track()));
    if (texts) {
        readText(record, L"genre", tag->genre());
        readText(record, L"album", tag->album());
        readText(record, L"description", tag->comment());
    }
    if (tag->year() != 0) record.setWhenAbsent(L"year", std::to_wstring(tag->year()));
}

void MP4MediaHandler::processMetadata(FileRecord& record)
{
    const uint32_t started = kiv::platform::GetTickCount();
    const std::string name = fileName(record.path);
    // Read-only: TagLib opens a file for writing when it may, and the close
    // of such a handle tells the folder monitor that the file was written,
    // which would rescan every folder an indexing run reads.
    TagLib::FileStream stream(name.c_str(), true);
    if (!stream.isOpen()) return;
    const std::wstring extension = extensionOf(record.path);
    // An MP3's frame header, which TagLib has read, is what the decoder
    // reads as well: its sound needs no second opening of the file.
    int sampleRate = 0, channels = 0;
    // The kinds read for their own atoms or frames are parsed once: their
    // own file class gives the same tag and properties as the generic one.
    if (isSpecialMp4File(extension)) {
        TagLib::MP4::File file(&stream, true, TagLib::AudioProperties::Average);
        TagLib::MP4::Tag* tag = file.isValid() ? file.tag() : nullptr;
        if (file.isValid()) readMimeType(&file, record);
        if (tag) {
            if (tag->contains("covr") && !tag->item("covr").toCoverArtList().isEmpty())
                record.properties[L"thumbnailData"] = kPictureMark;
            readTagFields(tag, record);
            readAudioProperties(file.audioProperties(), record);
        }
    } else if (isMpegFile(extension)) {
        TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true,
                                TagLib::AudioProperties::Average);
        if (file.isValid()) {
            readMimeType(&file, record);
            readAudioProperties(file.audioProperties(), record);
            if (file.tag() && !file.tag()->isEmpty()) readTagFields(file.tag(), record);
        }
        TagLib::ID3v2::Tag* tag = file.isValid() ? file.ID3v2Tag(false) : nullptr;
        if (tag && !tag->frameListMap()["APIC"].isEmpty()) record.properties[L"thumbnailData"] = kPictureMark;
        readTagFields(tag, record);
        if (file.isValid()) readAudioProperties(file.audioProperties(), record);
        const TagLib::MPEG::Properties* sound = file.isValid() ? file.audioProperties() : nullptr;
        if (sound && isMpegAudioLayerFile(extension) && sound->sampleRate() > 0 && sound->channels() > 0) {
            sampleRate = sound->sampleRate();
            channels = sound->channels();
        }
    } else if (isWindowsMediaFile(extension)) {
        TagLib::ASF::File file(&stream, true, TagLib::AudioProperties::Average);
        if (file.isValid()) {
            readMimeType(&file, record);
            readAudioProperties(file.audioProperties(), record);
            if (file.tag() && !file.tag()->isEmpty()) readTagFields(file.tag(), record);
        }
    } else {
        TagLib::FileRef general(&stream, true, TagLib::AudioProperties::Average);
        if (general.file() && general.file()->isValid()) {
            readMimeType(general.file(), record);
            readAudioProperties(general.audioProperties(), record);
            if (general.tag() && !general.tag()->isEmpty()) readTagFields(general.tag(), record);
        }
    }
    // A song's sound as its decoder sees it: the MPEG-4 sample entry TagLib
    // reads says 2 channels for many a mono AAC track. TagLib's word stays
    // where the streams cannot be read.
    if (record.value(L"mediaType").compare(0, 5, L"audio") == 0 &&
        (sampleRate > 0 || VideoStreamFacts::readSound(record.path, sampleRate, channels))) {
        record.properties[L"sampleRate"] = std::to_wstring(sampleRate);
        record.properties[L"audioChannels"] = std::to_wstring(channels);
    }
    logTiming(L"[MP4MediaHandler::processMetadata] medium '%ls', took %d ms to be indexed", record.path, started);
}

void MP4MediaHandler::applyTagField(TagLib::Tag* tag, const std::wstring& name, const std::wstring& value)
{
    const TagLib::String text = toTag(value);
    if (name == L"title")
        tag->setTitle(text);
    else if (name == L"artist")
        tag->setArtist(text);
    else if (name == L"album")
        tag->setAlbum(text);
    else if (name == L"description")
        tag->setComment(text);
    else if (name == L"genre")
        tag->setGenre(text);
    else if (name == L"year")
        {
        const long year = std::wcstol(value.c_str(), nullptr, 10);
        tag->setYear(year > 0 ? static_cast<unsigned>(year) : 0);
    }
}

void MP4MediaHandler::setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value)
{
    const std::string file = fileName(path);
    {
        TagLib::FileRef ref(file.c_str(), false);
        if (ref.file() && ref.file()->isValid() && ref.tag()) {
            applyTagField(ref.tag(), name, value);
            if (!ref.save())
                logWarn(L"[MP4MediaHandler:setTag] Data '%ls' can't be saved in file %ls", name.c_str(), path.c_str());
        }
    }
    if (isSpecialMp4File(extensionOf(path))) {
        TagLib::MP4::File mp4(file.c_str(), false);
        if (mp4.isValid() && mp4.tag()) {
            applyTagField(mp4.tag(), name, value);
            if (!mp4.save())
                logWarn(L"[MP4MediaHandler:setTag] MP4 data '%ls' can't be saved in file %ls", name.c_str(),
                        path.c_str());
        }
    }
}
