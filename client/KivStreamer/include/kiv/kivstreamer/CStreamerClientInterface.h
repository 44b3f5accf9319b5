#pragma once
// One engine process (KivStreamerClient) and everything this module asks of
// it: launch and readiness, the requests of a stream's life, the stop timer
// and the final stop and kill.

#include "kiv/kivstreamer/CPlaylist.h"
#include "kiv/kivstreamer/EngineProcess.h"
#include "kiv/kivstreamer/StreamRequest.h"

#include "kiv/foundation/PThread.h"
#include "kiv/foundation/PWaitableTimer.h"
#include "kiv/platform/OleAuto.h"
#include "kiv/vek/VekTypes.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <string>
#include <variant>

class CStreamerClientFactory;
class CVekAtl;

class CStreamerClientInterface {
public:
    /// readyWaitMs: how long a launch waits for the engine's ready report.
    CStreamerClientInterface(CStreamerClientFactory* factory, CVekAtl* satellite, int readyWaitMs = 45000);
    /// Stops the timer, asks the engine to end and stops the child.
    ~CStreamerClientInterface();
    CStreamerClientInterface(const CStreamerClientInterface&) = delete;
    CStreamerClientInterface& operator=(const CStreamerClientInterface&) = delete;

    /// Stores the stream's parameters before a start or update, the stream
    /// on port with a copy of playlist; throws a VekException when the
    /// request's device information is not a list of pairs.
    void Setup(const StreamRequest& request, uint16_t port, const CPlaylist* playlist);

    /// Launches the engine (unless an update) and sends StartStream or
    /// UpdateStream, the engine's answer going to request.out, then shows the
    /// request's overlay; 0 or E_FAIL.
    int StartStream(const StreamRequest& request, bool update);
    int Stop(const std::wstring& reason);
    int StopProcess();
    int Pause();
    int Run(double rate);
    int SetSeekPosition(int positionMs);
    int DisplayOverlayText(const std::wstring& text1, const std::wstring& text2, int value);
    int ShowOverlayPicture(const std::wstring& picture, int value);
    int GetStreamSpecs(VARIANT* out);
    int GetCurrentIndex(int& index);
    int GetCurrentPosition(int& index, int& positionMs);
    int GetUrlStreamInfo(const std::wstring& url, VARIANT* out);
    int JpegFromVideo(const std::wstring& url, bool flag, int number, VARIANT* out);
    int TriggerDeviceDetection(const std::wstring& service, const std::wstring& argument);

    /// Launches the engine and waits until it is ready; 0 or E_FAIL.
    int CreateObject();
    /// Starts path in its own folder; 0 or E_FAIL.
    int LaunchProcess(int64_t& processId, const std::wstring& path);
    /// Reads "KivStreamerClientPath"; 0 or -1.
    int LoadSettings();
    /// The stop sequence: StopStream, the end of a recording, StopProcess, the kill.
    int StopStream(const std::wstring& reason, int delayAfterMs);
    /// (Re)arms the stop timer on a new timer thread.
    void SetStopTimer(int ms);
    /// Ends our own child processId (SIGTERM, then SIGKILL); -1 for no id.
    int KillClient(int64_t processId);
    double GetEncodingRate();

    bool isReusableFor(const std::wstring& login, const std::wstring& sharer, const std::wstring& thirdKey) const;
    /// The engine this object started has ended (it died, or was stopped);
    /// false for an engine started elsewhere, which cannot be watched.
    bool engineExited();

    int getStreamId() const { return m_streamId; }
    int64_t getProcessId() const { return m_processId; }
    const std::wstring& getSatelliteName() const { return m_satelliteName; }
    const std::wstring& getDestination() const { return m_destination; }
    uint16_t getPort() const { return m_port; }
    uint16_t getEnginePort() const { return m_enginePort; }
    bool isRecording() const { return m_recording; }
    bool getAdmission() const { return m_admission; }
    int getPrebufferDelay() const { return m_prebufferDelay; }
    int getDisconnectionTimeout() const { return m_disconnectionTimeout; }
    uint32_t getStartTick() const { return m_startTick; }
    const CPlaylist* getPlaylist() const { return m_playlist.get(); }
    const std::wstring& getLogin() const { return m_login; }
    const std::wstring& getSharer() const { return m_sharer; }
    const std::wstring& getThirdKey() const { return m_thirdKey; }
    /// Started and not being destroyed.
    bool isActive() const { return !m_destroying && m_streamStartTick != 0; }
    /// Aborts the stop timer, which ends its thread's wait.
    void CancelStopTimer() { m_stopTimer.cancel(); }
    void setPort(uint16_t port) { m_port = port; }
    void setEnginePort(uint16_t port) { m_enginePort = port; }
    /// Players connected now.
    int getConnectedPlayers() const;
    /// Counts one more player; false once the stream's stop is decided, so
    /// that a player that comes as the stop timer fires is told the stream
    /// is gone instead of being cut a moment later.
    bool addPlayer();
    /// Counts one player less; returns how many are left.
    int removePlayer();
    /// Decides the stop the timer asks for: a recording stops at its end,
    /// any other stream keeps playing while a player is connected (one that
    /// came back just as the timer fired). True when it is to stop.
    bool decideStop();
    /// A player has connected since the last Setup; the factory sets it
    /// under its table lock.
    void setHadPlayer() { m_hadPlayer = true; }
    /// A player reads the stream, or the one it was started for has not
    /// connected yet (the idle timer ends a stream nobody comes for): it
    /// must not give way to a newer stream. Read under the table lock.
    bool isInUse() const { return getConnectedPlayers() > 0 || !m_hadPlayer; }
    /// A newer stream of the same requester would have replaced this one
    /// had it not been in use: it stops as soon as its last player leaves,
    /// without the disconnection timeout. Changed under the table lock.
    bool isSuperseded() const { return m_superseded; }
    void setSuperseded() { m_superseded = true; }
    /// The reference count (1 at construction); the factory changes it
    /// only under its reference mutex.
    int& references() { return m_references; }
    /// The timer thread runs (for tests of the timer's life).
    bool hasTimerThread() const { return m_timerThread != nullptr; }

private:
    /// One element of an engine command's in-parameters: I4, BSTR, R8, BOOL,
    /// a VARIANT copied in, or (null) left empty.
    using Element = std::variant<LONG, std::wstring, double, bool, const VARIANT*>;
    /// Reads element 0 of an engine's answer.
    using ReadAnswer = std::function<void(const VARIANT& first)>;
    /// How one engine command is sent, and the lines its failures log:
    /// packFailure (ERROR, with the exception's text; null lets the exception
    /// go to the caller) when the in-parameters cannot be packed, which gives
    /// packResult; sendFailure (WARN, with the code; null: none) when the
    /// engine refuses; readFailure (ERROR, or WARN when readWarns, with the
    /// exception's text) when its answer cannot be read, which gives -1.
    struct Command {
        const wchar_t* service;
        const wchar_t* packFailure;
        const wchar_t* sendFailure;
        VEKFLAGS flags{VEK_NOFLAGS};
        int packResult{-1};
        const wchar_t* readFailure{nullptr};
        bool readWarns{false};
    };

    /// The in-parameters array of the elements (every command packs through here).
    static void pack(VARIANT& array, std::initializer_list<Element> elements);
    /// Sends the command with the elements (an empty VARIANT when there are
    /// none) and, when it succeeds, hands the answer's element 0 to read: the
    /// request's result, or the command's packResult, or -1 for an answer
    /// that cannot be read.
    LONG command(const Command& c, std::initializer_list<Element> elements, const ReadAnswer& read = nullptr);
    /// Reads element 0 of answer through read: 0, or -1 after logging failure
    /// (WARN when warn, else ERROR) with the exception's text.
    static int readFirst(const VARIANT& answer, const ReadAnswer& read, const wchar_t* failure, bool warn);
    LONG send(const wchar_t* service, const VARIANT& in, VARIANT* out, VEKFLAGS flags);
    int TimerThread(PThreadArg);
    int KillThread(PThreadArg);
    void joinThread(std::unique_ptr<PThread>& thread);

    CStreamerClientFactory* m_factory;
    CVekAtl* m_satellite;
    int m_readyWaitMs;
    std::atomic<int> m_streamId{0};
    int64_t m_processId{0};
    std::wstring m_satelliteName;
    std::wstring m_enginePath;
    std::wstring m_destination;
    uint16_t m_port{0};
    uint16_t m_enginePort{0};
    int m_startOffset{0};
    bool m_audioOnly{false};
    bool m_reusable{false};
    bool m_ownEngine{false}; ///< m_processId is a child this object launched
    mutable std::mutex m_playersLock; ///< the players' count and the stop decision, as one
    int m_connectedPlayers{0};
    bool m_stopDecided{false};
    bool m_hadPlayer{false};
    bool m_superseded{false};
    int m_references{1};
    uint32_t m_startTick{0};
    bool m_admission{false};
    int m_prebufferDelay{0};
    int m_disconnectionTimeout{20000};
    std::atomic<bool> m_destroying{false};
    VARIANT m_deviceInfo;
    VARIANT m_secondParams;
    std::unique_ptr<CPlaylist> m_playlist;
    std::wstring m_login, m_sharer, m_thirdKey;
    uint32_t m_streamStartTick{0};
    bool m_recording{false};
    PWaitableTimer m_stopTimer;
    std::unique_ptr<PThread> m_timerThread;
    std::unique_ptr<PThread> m_killThread;
    EngineProcess m_engine;
};
