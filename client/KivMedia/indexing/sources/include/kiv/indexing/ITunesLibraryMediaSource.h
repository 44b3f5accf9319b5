#pragma once
// The iTunes library source: the iTunes answers to the property-list walk.
// Where the library file lies, how each track key becomes a library
// property, how a track's location becomes a local file path, and which
// built-in playlists are left out. Enabled per user by "app.iTunes.enabled".

#include "kiv/indexing/AppleLibraryMediaSource.h"

#include <string>

class ITunesLibraryMediaSource : public AppleLibraryMediaSource {
public:
    ITunesLibraryMediaSource(CKivMediaApp* app, std::vector<CUser> users);
    ~ITunesLibraryMediaSource() override;

    /// Decodes the percent escapes of text: each run of consecutive escaped
    /// bytes is one UTF-8 sequence (invalid bytes become U+FFFD); an escape
    /// that reads as byte 0, or is no hexadecimal pair, is dropped.
    static std::wstring decodeUrlEscapes(const std::wstring& text);
    /// The local file path of an iTunes "Location" value; empty for a
    /// location that has no counterpart here (drive letters, shares).
    static std::wstring locationToPath(const std::wstring& location);

protected:
    std::wstring getLibraryXmlPath() override;
    bool processDoctype() override { return false; }
    std::wstring getTracksKey() override { return L"Tracks"; }
    void beginMediaList() override {}
    void beginPlaylistsList() override { advanceToStartTag(); }
    void beginPlaylistItems() override { advanceToStartTag(); }
    void completeMedium(FileRecord& record) override;
    void processAttribute(FileRecord& record, const std::wstring& key, const std::wstring& value) override;
    std::wstring getPlaylistsKey() override { return L"Playlists"; }
    std::wstring getPlaylistItemsKey() override { return L"Playlist Items"; }
    void processPlaylistItem(const std::wstring& playlistPath, int position, const std::wstring& playlistTitle,
                             const std::wstring& text) override;
    std::wstring getPlaylistPathPrefix() override { return L"ITUNESPLAYLIST"; }
    std::wstring getEnabledSettingName() override { return L"app.iTunes.enabled"; }
    std::wstring getPlaylistTitlePrefix() override { return L"iTunes"; }
    std::wstring getSourceName() override { return L"iTunes"; }
    bool isSkippedPlaylist(const std::wstring& title) override;
};
