#pragma once
// A media source over one property-list library file of an outside music
// application: a streaming walk that finds the track dictionary and the
// playlist array, hands every key/value pair to the subclass and passes the
// tracks, playlists and playlist entries to the base, which classifies and
// queues them. When a playlist entry comes before any track, the file is
// walked a second time for the playlists only. After a complete walk of the
// indexing pass, the known media of the source that this run did not see
// are pushed as deleted (deferred by the store), so that media seen again
// keep their ids, ratings, counts and links.

#include "kiv/indexing/MediaSource.h"

#include <QXmlStreamReader>

#include <map>
#include <memory>
#include <string>

class QFile;

class AppleLibraryMediaSource : public MediaSource {
public:
    AppleLibraryMediaSource(CKivMediaApp* app, std::vector<CUser> users);
    ~AppleLibraryMediaSource() override;

    /// One pass over every user of the source.
    void scan() override;

    /// The longest text that entity references of a library file may expand
    /// to, in characters; a file that needs more ends its walk with an error.
    static constexpr int kEntityExpansionLimit = 4096;

protected:
    /// The library file's full path.
    virtual std::wstring getLibraryXmlPath() = 0;
    /// At the document type declaration; the result is not used.
    virtual bool processDoctype() = 0;
    /// The key that introduces the track dictionary.
    virtual std::wstring getTracksKey() = 0;
    /// Right before the track dictionary is read.
    virtual void beginMediaList() = 0;
    /// Right before the playlist array is read.
    virtual void beginPlaylistsList() = 0;
    /// Right before a playlist's entry array is read; leaves the reader on
    /// the array's start tag.
    virtual void beginPlaylistItems() = 0;
    /// For each accepted track, before it is handed on.
    virtual void completeMedium(FileRecord& record) = 0;
    /// For each key/value pair of a track or a playlist.
    virtual void processAttribute(FileRecord& record, const std::wstring& key, const std::wstring& value) = 0;
    /// The key that introduces the playlist array.
    virtual std::wstring getPlaylistsKey() = 0;
    /// The key that introduces a playlist's entry array.
    virtual std::wstring getPlaylistItemsKey() = 0;
    /// For each text-bearing key or string element of an entry array (text
    /// is its text; the reader stands on its end tag).
    virtual void processPlaylistItem(const std::wstring& playlistPath, int position, const std::wstring& playlistTitle,
                                     const std::wstring& text) = 0;
    /// The prefix of a playlist's library path.
    virtual std::wstring getPlaylistPathPrefix() = 0;
    /// The user setting that enables the source ("true").
    virtual std::wstring getEnabledSettingName() = 0;
    /// The prefix of a playlist's library title.
    virtual std::wstring getPlaylistTitlePrefix() = 0;
    /// The "source" value of the source's media.
    virtual std::wstring getSourceName() = 0;
    /// A playlist (by its prefixed title) that is not imported.
    virtual bool isSkippedPlaylist(const std::wstring& title) = 0;

    /// Queues one entry of a playlist for the track of the key; asks for the
    /// second walk while no track has been read yet.
    void addPlaylistTrack(const std::wstring& playlistPath, const std::wstring& trackKey, int position);
    /// Reads one token, then on until a start tag (or the end or an error).
    void advanceToStartTag();
    /// At a start tag: its text, the reader then on its end tag; empty for
    /// an element without text or with child elements.
    std::wstring readText();
    /// True for a path that holds "://" after its first character or names
    /// an existing file.
    static bool isReachable(const std::wstring& path);

    QXmlStreamReader m_reader;
    /// Track key to file path, kept for the source's life.
    std::map<std::wstring, std::wstring> m_trackPaths;
    /// The cache that getLibraryXmlPath fills on first use.
    std::wstring m_libraryPath;

private:
    void scanUser(CUser& user);
    void libraryScan();
    void parseMediaList();
    void parseMedium();
    void parsePlaylistsList();
    void parsePlaylist();
    void parsePlaylistItems(const std::wstring& playlistPath, const std::wstring& playlistTitle);
    /// False for a playlist without id (logged; its entries are skipped).
    bool addPlaylistData(FileRecord& record);
    /// Reads on until an end tag of that name (or the end or an error).
    void readToEndTag(const QString& name);
    /// In the indexing pass, while the sink commits.
    void pauseBeforeItem();
    /// Whether the user's extension table holds the path's extension.
    bool hasKnownExtension(const std::wstring& path) const;
    /// Pushes the known media that this walk did not see as deleted.
    void pushUnseenDeletions(const std::wstring& login);
    /// True once the walk ended at the document's end (or after the
    /// playlists of the second walk), neither stopped nor cut short.
    bool walkCompleted();

    std::unique_ptr<QFile> m_file;
    CUser* m_currentUser{nullptr};
    std::multimap<std::wstring, std::wstring> m_extensions;
    /// The source's media that the user's library holds (indexing pass).
    KnownMedia m_libraryMedia;
    bool m_secondWalkNeeded{false};
    bool m_secondWalk{false};
};
