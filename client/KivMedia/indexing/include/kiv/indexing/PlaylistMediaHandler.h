#pragma once
// The handler of playlist files (.m3u, .m3u8, .pls, .asx, .wax, .wmx, .wvx,
// .ram, .wpl, .xspf) and of the playlists of the previous library, which it
// asks for over the bus. It turns a playlist into one ADD_PLAYLIST map that
// empties the stored list, one ADD_PLAYLIST_TRACK map per entry that exists
// (positions from 0, without gaps), and marks the record itself as the
// closing ADD_PLAYLIST with the track count.

#include "kiv/indexing/MediaHandler.h"
#include "kiv/indexing/PlaylistText.h"

#include <string>

class PlaylistMediaHandler : public MediaHandler {
public:
    /// A record of mediaType "playlist", or one whose extension (any case) names a playlist format.
    bool canHandle(const FileRecord& record) override;
    /// Reads the playlist and pushes its maps (see above).
    void processMetadata(FileRecord& record) override;

    /// The parsers on the record's file (or, for old playlists, the bus reply).
    void processM3U(const FileRecord& record, PlaylistEntries& entries);
    void processPLS(const FileRecord& record, PlaylistEntries& entries);
    void processASX(const FileRecord& record, PlaylistEntries& entries);
    void processRAM(const FileRecord& record, PlaylistEntries& entries);
    void processWPL(const FileRecord& record, PlaylistEntries& entries);
    void processXSPF(const FileRecord& record, PlaylistEntries& entries);
    void processOldPlaylists(const FileRecord& record, PlaylistEntries& entries);

    /// The text of a playlist file (its first 64 KiB); .m3u8, .wpl and .xspf are always UTF-8.
    static std::wstring readFileContent(const std::wstring& path);
    /// An entry's path against the playlist's folder: a URL as it is; a local
    /// path with '/' separators, joined with the folder when relative, in
    /// normal form. Empty for an empty entry.
    static std::wstring resolveEntry(const std::wstring& entry, const std::wstring& playlistPath);
    /// True for a URL (a "://" after the first character) or a regular file.
    static bool entryExists(const std::wstring& path);
};
