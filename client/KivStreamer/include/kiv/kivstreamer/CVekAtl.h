#pragma once
// The streaming service's satellite "KivStreamer": it joins the bus, asks the
// RTSP server whether it is up and for its receiver ports, announces finished
// recordings and hands the engines' availability reports to the ready table.

#include "kiv/kivstreamer/ServiceGate.h"
#include "kiv/vek/VekSatellite.h"

#include <atomic>
#include <string>

class CMainStreamer;
class CMedium;
class CResourceManager;
class CPlaylist;

class CVekAtl : public VekSatellite {
public:
    CVekAtl();
    ~CVekAtl() override;

    void setMainStreamer(CMainStreamer* owner) { m_owner = owner; }
    CMainStreamer* getMainStreamer() const { return m_owner; }

    /// Connects as "KivStreamer" to the directory host; VekSatellite::Connect's result.
    LONG ConnectSatellite();
    /// "VekDirectory" under "Software\Dorvane\Kiv" (the remote flag set), else "127.0.0.1".
    std::wstring GetDirectoryHost();
    /// "IsReady" of satellite: 0 ready; E_HANDLE before the services are
    /// declared, the transport's error, or E_FAIL for an unreadable code.
    int IsKivMediaReady(const std::wstring& satellite);
    /// Reads the RTSP server's listen port and receiver range into the
    /// factory; 0, the request's code, or 1 for a malformed answer.
    int GetRTSPServerConfiguration();
    /// Announces the end of a recording to every satellite (asynchronous).
    int NotifyRecordComplete(int elapsedSeconds, const std::wstring& destination);

    // Requests to the media library. Each gives 0, the request's code, or 1
    // for an answer of the wrong shape (so that no stream starts on an
    // empty path).
    /// Fills medium from the library's description of mediumId.
    int GetMediumInfoFromId(const std::wstring& login, const std::wstring& mediumId, const std::wstring& sharer,
                            CMedium& medium);
    /// Sets medium's media type and path from the library's record of mediumId.
    int GetMediumFromId(const std::wstring& login, const std::wstring& mediumId, const std::wstring& fourth,
                        CMedium& medium);
    /// Appends one item per description the library gives for ids.
    int GetMediumListInfoFromId(const std::wstring& login, const VARIANT& ids, CPlaylist& playlist);
    /// One new item per element of infos, with the id at the same index of ids; 1 on a malformed element.
    int GetInfoFromMediumInfoList(const VARIANT& infos, const VARIANT& ids, CPlaylist& playlist);
    /// Adds a medium to the library; mediumId receives its id. 1 at once without path or media type.
    int AddMedium(const std::wstring& path, const std::wstring& mediaType, const std::wstring& mimeType,
                  const std::wstring& title, std::wstring& mediumId, bool flag);
    /// Saves where a player stopped; the request's code.
    int SetPlayPosition(const std::wstring& login, const std::wstring& mediumId, int positionMs);
    /// Asks for a thumbnail of file when the library holds none for mediumId.
    int CheckThumbnail(const std::wstring& mediumId, const std::wstring& file);
    /// Tells every satellite that file needs a thumbnail (asynchronous).
    int NotifyThumbnailNeeded(const std::wstring& file);

    /// Scrapes url (CPlaylistScraper::ScrapeUrl); on 0, out receives one
    /// text per entry. Local files are read only with localFiles, for
    /// paths that the media library gave.
    int ScrapeUrl(const std::wstring& url, std::wstring& contentType, std::wstring& hint, VARIANT* out,
                  bool localFiles = false);

    /// The admission object; null before start-up ends and from shutdown on.
    void setResourceManager(CResourceManager* manager) { m_resourceManager = manager; }
    /// Answers every later service request "busy" (14) and returns once the
    /// requests being answered are done, so that the core can go. The
    /// engines' availability reports are no service requests and still come.
    void closeServices() { m_gate.close(); }

    bool isReady() const { return m_ready; }
    void setReady(bool ready) { m_ready = ready; }
    bool areServicesDeclared() const { return m_servicesDeclared; }
    bool isDirectoryRemote() const { return m_directoryRemote; }
    const std::wstring& getName() const { return m_name; }

protected:
    void DeclareServices() override;
    void OnServiceAvailabilityChanged(const wchar_t* satellite, const wchar_t* service, int available) override;

private:
    // The bus services (CVekAtlServices.cpp): each unpacks its in-parameters
    // (a malformed one throws VekInvalidParameterException, which the bus
    // answers with 1) and calls the core.
    int StartStream(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int StopStreams(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int StopStream(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetUrlStreamInfo(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int SetSeekPosition(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int NotifyClientConnected(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int NotifyClientDisconnected(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int PauseEncoder(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int RunEncoder(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ProcessTranscodeUrl(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int HasEnoughStreamResources(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int BuildPlaylist(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int CamSnapshotToJpegFile(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int CamSnapshotToJpegBytes(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetStreamInfo(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ExtractJpegFromVideo(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetExternalUrlInfoFromId(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ScrapeUrlService(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetTVInfo(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int StopMediaCenter(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int DetectTVTuners(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int DetectWebcams(const wchar_t* source, const VARIANT& in, VARIANT* out);
    /// The picture of a camera medium as JPEG bytes, through the image service.
    int snapshotBytes(const std::wstring& login, const std::wstring& mediumId, VARIANT& bytes);

    CMainStreamer* m_owner{nullptr};
    std::atomic<CResourceManager*> m_resourceManager{nullptr};
    kiv::kivstreamer::ServiceGate m_gate;
    std::atomic<bool> m_servicesDeclared{false};
    bool m_directoryRemote{false};
    std::atomic<bool> m_ready{false};
    std::wstring m_name;
};
