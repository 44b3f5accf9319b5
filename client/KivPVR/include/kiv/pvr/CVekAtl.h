#pragma once
// The recorder's endpoint on the bus, "TzPVR": its 31 services and the
// requests it sends. Handlers that change files or rows of other modules
// answer only their one peer (403 for any other sender). A handler that needs
// the recorder and finds none (not started, or already shut down) answers
// E_PENDING, the library's code for the same state, so a caller can tell
// "try later" from a service that does not exist.

#include "kiv/vek/VekSatellite.h"

#include <string>
#include <utility>
#include <vector>

class PVRVek;
class Schedule;

class CVekAtl : public VekSatellite {
public:
    /// A request from a sender the service does not serve, or a refused setting.
    static constexpr int kRefused = 403;
    /// How long a new schedule or pass waits for the module's start to end:
    /// the start asks the library every 10 s and then looks at the folders.
    static constexpr int kStartWaitMs = 30000;

    explicit CVekAtl(PVRVek* owner) : m_owner(owner) {}
    ~CVekAtl() override;

    /// Registers "TzPVR" at the directory host of the settings: 0, or the bus's code.
    int ConnectToDirectory();
    /// The directory host: "vekDirectory.host", else vek.listenAddress, else "127.0.0.1".
    static std::wstring directoryHost();

    // Requests to other satellites. Each waits on the caller's thread, logs
    // its bus errors and turns them into its result; none throws.

    /// 0 when the media library answers IsReady with 0; the transport
    /// result when that failed; 1 for any other answer.
    int IsKivMediaReady();
    /// Tells every satellite that the recordings changed (input: empty list at shutdown).
    void NotifyPVRRecordingChangeEmpty();
    /// Sends the recordings in progress to every satellite: 0, or 102 when they cannot be listed.
    int NotifyPVRRecordingChange();
    /// The tray's recording announcements, each followed by NotifyPVRRecordingChange.
    void NotifyStartRecording(const Schedule& schedule);
    void NotifyStopRecording(const Schedule& schedule);
    /// A balloon of the tray icon.
    void DisplayTrayBalloon(const std::wstring& title, const std::wstring& text);

    /// Sets one attribute on the media (every user).
    void SetMediaAttribute(const std::vector<std::wstring>& ids, const std::wstring& name, const std::wstring& value);
    /// Sets names[i] = values[i] on ids[i].
    void SetMediaAttributeList(const std::vector<std::wstring>& ids, const std::vector<std::wstring>& names,
                               const std::vector<std::wstring>& values);
    /// The library's MIME type of a medium: 0, the transport result, or 1.
    int GetMediumFromId(const std::wstring& user, const std::wstring& id, std::wstring& mimeType);
    /// The medium's library facts and the MIME type derived from them: 0;
    /// the transport result; -1 when unknown, refused or no MIME type
    /// follows (the outputs are then untouched).
    int GetMediumInfo(const std::wstring& user, const std::wstring& id, std::wstring& mimeType, std::wstring& path,
                      std::wstring& thumbnailId, std::wstring& rating, std::wstring& tags, std::wstring& mediaType);
    /// Removes schedules (and, with removeAll, recordings) from the library;
    /// recordings are only marked "deleted." otherwise.
    void DeleteMedia(const VARIANT& ids, bool flag, bool removeAll);
    void DeleteMedia(const std::vector<std::wstring>& ids, bool flag, bool removeAll);
    void DeleteMedium(const std::wstring& id, bool flag, bool removeAll);
    /// The entry of a season pass (removed whole) or schedule by its row ID.
    void DeleteMedia(int localId, bool isSeasonPass, bool flag);

    /// The streaming service's identifier for a web address: 0, the transport result, or -1.
    int ProcessTranscodeUrl(const std::wstring& url, const std::wstring& mimeType, const std::wstring& mediaType,
                            std::wstring& id);
    /// The TV guide's airings of a programme in the coming 7 days; false on any failure.
    bool GetTVGuideSchedule(const std::wstring& programName, VARIANT& listing);

    /// The MIME type of a library medium of mediaType and streamFormat; empty when none fits.
    static std::wstring MimeTypeOfMedium(const std::wstring& mediaType, const std::wstring& streamFormat);

protected:
    void DeclareServices() override;

private:
    int setPVRConfig(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getPVRConfig(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getPVRDiskFreeSpaceRequired(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getPVRRecordPadding(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int retrySchedule(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int setVideoDirectory(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int setAudioDirectory(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getVideoDirectory(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getAudioDirectory(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int setFreeSpaceRequired(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int setRecordPadding(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int videoThumbnailCallback(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int scheduleRecording(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int cancelScheduledRecording(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int recordFinished(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int recordStarted(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int recordStartedAsync(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int recordFailedAsync(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getConflicts(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getFileFromId(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getFileInfoFromId(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int getFileListInfoFromId(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int thumbnailNeeded(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int setFilePlayPosition(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int removeAllKivPasses(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int updateMedium(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int addKivPass(const wchar_t* source, const VARIANT& parameters, VARIANT* result);
    int updateSchedule(int scheduleId, int operation,
                       const std::vector<std::pair<std::wstring, std::wstring>>& properties);
    int updatePass(int passId, int operation, const std::vector<std::pair<std::wstring, std::wstring>>& properties);
    void notifyRecording(const wchar_t* service, const Schedule& schedule);
    void removeImported(const std::vector<std::wstring>& ids, bool flag, bool removeAll, const wchar_t* failure);

    PVRVek* m_owner;
};
