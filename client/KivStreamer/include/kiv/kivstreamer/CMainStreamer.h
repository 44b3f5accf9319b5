#pragma once
// The streaming service's core: it brings the satellite and the engine
// factory up, waits for the RTSP server, keeps the registered playlists and
// takes everything down again in order.

#include "kiv/kivstreamer/CPlaylist.h"

#include "kiv/foundation/PMutex.h"

#include "kiv/platform/OleAuto.h"

#include <map>
#include <memory>
#include <string>
#include <condition_variable>
#include <mutex>

class CResourceManager;
class CStreamerClientFactory;
class CVekAtl;

/// What a stream start asks for (the values of the start service, in order).
struct StreamRequest {
    int streamId{0};
    std::wstring mediumId;
    const VARIANT* deviceInfo{nullptr};
    const VARIANT* secondParams{nullptr};
    std::wstring login;
    std::wstring sharer;
    std::wstring thirdKey;
    int startIndex{0};
    int startOffset{0};
    bool flag{false};
    int recordingSeconds{0};
    bool audioOnly{false};
    std::wstring destination;
    std::wstring date;
    std::wstring overlayText1;
    std::wstring overlayText2;
    std::wstring overlayPicture;
    int overlayValue{0};
    bool admission{false};
    VARIANT* out{nullptr};
};

class CMainStreamer {
public:
    /// rtspWaitMs: how long start-up asks the RTSP server before it goes on
    /// (10000 ms; the last try comes one pause later).
    explicit CMainStreamer(int rtspWaitMs = 10000);
    ~CMainStreamer();
    CMainStreamer(const CMainStreamer&) = delete;
    CMainStreamer& operator=(const CMainStreamer&) = delete;

    /// Connects the satellite, creates the factory, waits for the RTSP
    /// server and reads its ports: 0, or a negative code when the module
    /// cannot run (no bus, or a shutdown during the wait).
    int Init();
    /// Stops the factory and disconnects the satellite.
    void CleanUp();

    /// The id of a playlist equal to playlist registered by the same login,
    /// else playlist registered under a new "PL<n>" id for login; the core
    /// owns it from now on. Only that login can stream it.
    std::wstring registerPlaylist(CPlaylist* playlist, const std::wstring& login = std::wstring());
    /// The registered playlist of id (a copy), or false.
    bool findPlaylist(const std::wstring& id, CPlaylist& out);

    /// Resolves the medium, admits the stream, stops what must give way and
    /// starts the engine: 0; 1 when the medium resolves to nothing; 404 for
    /// an unknown, foreign or malformed playlist or web id; the admission's
    /// refusal; or the factory's negative code.
    int StartStream(const StreamRequest& request);
    /// A new playlist for mediumId (always the caller's own copy), or null;
    /// status is 0, 1 (nothing found) or 404 (see StartStream).
    std::unique_ptr<CPlaylist> GetMediaInfo(const std::wstring& login, const std::wstring& mediumId, int startIndex,
                                            const std::wstring& sharer, int& status);
    /// Whether url needs transcoding for the device, and its stable "Z<n>"
    /// id (registered for login); the three VARIANTs pass to the call, which
    /// clears them; 0.
    int ProcessTranscodeUrl(const std::wstring& url, VARIANT urlInfo, VARIANT deviceInfo, VARIANT formatList,
                            bool check, bool& needsTranscode, std::wstring& mediumId,
                            const std::wstring& login = std::wstring());
    /// A copy of the web item registered under id, else an empty item.
    CMedium GetUrlMedium(const std::wstring& id);
    /// The stream information of url, following nested web playlists at most
    /// depth levels: 0, -1 at depth 0, 404 when no entry gives any, or the
    /// engine's code.
    int GetUrlStreamInfo(const std::wstring& url, VARIANT* out, int depth);

    // Stream control, forwarded to the engine factory (E_FAIL without one;
    // 404 from it for an id that no stream has).
    int StopStream(int id, const std::wstring& reason);
    int SetSeekPosition(int id, int ms);
    int NotifyClientConnected(int id);
    int NotifyClientDisconnected(int id);
    int PauseEncoder(int id);
    int RunEncoder(int id, float rate);
    int GetStreamSpecs(int id, VARIANT* out);
    int GetStreamInfo(int id, int& position, std::wstring& text);
    /// A picture of the video at url, answered by a temporary engine.
    int JpegFromVideo(const std::wstring& url, bool flag, int size, VARIANT* out);

    /// One detection job at a time (a second request waits); true.
    bool detectTVTuners();
    bool detectWebcams(const std::wstring& argument);

    CVekAtl* getSatellite() const { return m_satellite.get(); }
    CStreamerClientFactory* getFactory() const { return m_factory.get(); }
    CResourceManager* getResourceManager() const { return m_resourceManager.get(); }

private:
    int m_rtspWaitMs;
    std::unique_ptr<CVekAtl> m_satellite;
    std::unique_ptr<CStreamerClientFactory> m_factory;
    std::unique_ptr<CResourceManager> m_resourceManager;
    PMutex m_playlistsLock;
    std::map<std::wstring, std::unique_ptr<CPlaylist>> m_playlists;
    int m_playlistCount{0};
    std::map<std::wstring, std::wstring> m_playlistLogins;
    PMutex m_urlMediaLock;
    std::map<std::wstring, std::unique_ptr<CMedium>> m_urlMedia;
    std::map<std::wstring, std::wstring> m_urlMediaLogins;
    int m_urlMediumCount{0};
    PMutex m_startLock;
    PMutex m_detectionLock;
    /// Thumbnail checks run detached; CleanUp waits until none runs.
    std::mutex m_thumbnailLock;
    std::condition_variable m_thumbnailDone;
    int m_thumbnailChecks{0};

    /// Adds item, or the entries of its web playlist, to playlist (a scrape
    /// of the item's path; local files only for library media).
    void addResolved(CPlaylist& playlist, const CMedium& item, bool fromLibrary);
};
