#pragma once
// Tags and audio properties of every file kind TagLib reads for the library
// (MPEG-4, MPEG audio, Ogg, FLAC, Monkey's Audio, ASF), the MIME type of the
// format the file was parsed as, the mark of an embedded cover, and tags written back into such files.

#include "kiv/indexing/MediaHandler.h"

namespace TagLib {
class AudioProperties;
class Tag;
} // namespace TagLib

class MP4MediaHandler : public MediaHandler {
public:
    /// False for records of the iTunes library; else by the path's extension.
    bool canHandle(const FileRecord& record) override;
    /// A general pass through TagLib's file detection, then a pass by type
    /// (MPEG-4 covers, ID3v2 pictures, ASF); both fill only what is missing.
    /// A song's sampleRate and audioChannels are then its first audio
    /// stream's, as libavformat reads them, where it can.
    void processMetadata(FileRecord& record) override;
    /// Writes title, artist, album, description (comment), genre or year.
    void setTag(const std::wstring& path, const std::wstring& name, const std::wstring& value) override;

    /// duration (ms), bitrate (kbit/s), channelNumber, sampleRate (Hz) and
    /// audioChannels, each when absent.
    static void readAudioProperties(const TagLib::AudioProperties* properties, FileRecord& record);
    /// title, artist, trackNumber, genre, album, description, year; the text
    /// fields only when the tag names an artist.
    static void readTagFields(const TagLib::Tag* tag, FileRecord& record);
    /// Sets one field of tag from the property name; other names change nothing.
    static void applyTagField(TagLib::Tag* tag, const std::wstring& name, const std::wstring& value);
};
