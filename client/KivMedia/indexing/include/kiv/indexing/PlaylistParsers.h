#pragma once
// The readers of the playlist formats, one per format. Each appends the
// entries of a playlist's text to entries, in file order; paths stay as the
// file writes them (the handler resolves them). playlist names the file in
// log lines only.

#include "kiv/indexing/PlaylistText.h"

#include <string>

/// .m3u/.m3u8: a path per line; "#EXTINF:seconds,artist - title" before it
/// (duration in milliseconds).
void parseM3U(const std::wstring& text, PlaylistEntries& entries);
/// .pls: the FileN, TitleN ("artist - title") and LengthN keys (duration in
/// hundredths of a second), in the order of N.
void parsePLS(const std::wstring& text, PlaylistEntries& entries);
/// .asx/.wax/.wmx/.wvx: the "entry" elements of "asx" (duration in
/// hundredths of a second).
void parseASX(const std::wstring& text, PlaylistEntries& entries);
/// .ram: a path per line, "#" lines are comments.
void parseRAM(const std::wstring& text, PlaylistEntries& entries);
/// .wpl: the "media" elements of smil/body/seq; nothing for a smart playlist.
void parseWPL(const std::wstring& text, const std::wstring& playlist, PlaylistEntries& entries);
/// .xspf: the tracks of playlist/trackList (duration in milliseconds).
void parseXSPF(const std::wstring& text, const std::wstring& playlist, PlaylistEntries& entries);
