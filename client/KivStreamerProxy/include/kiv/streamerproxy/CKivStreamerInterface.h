#pragma once
// The stream proxy's client of the streaming service ("Any"): starts, stops
// and describes streams, and reports players joining and leaving a stream.
// A leave is reported only after a quiet period, so that a player that
// reconnects at once is not reported at all.

#include "kiv/streamerproxy/ProxyMediumInfo.h"

#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/platform/OleAuto.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kiv::streamerproxy {

/// A stream start as the stream proxy asks for it: filled once, sent as the
/// in-parameters of "StartStreamFromId".
struct StreamStart {
    std::wstring login;
    /// The player's session key: a secret, logged masked.
    std::wstring thirdKey;
    std::wstring mediumId;
    /// Name/value pairs of the device; null sends an empty VARIANT.
    const VARIANT* deviceInfo{nullptr};
    /// The stream bitrate array; null sends an empty VARIANT.
    const VARIANT* bitrates{nullptr};
    /// The second parameters; null sends an empty VARIANT.
    const VARIANT* secondParameters{nullptr};
    std::wstring sharer;
    int32_t startIndex{0};
    int32_t startOffset{0};
    bool audioOnly{false};
    /// The session keeps its user's other sessions, so the streaming service
    /// stops only the streams of this session for it, not every stream of
    /// the user (another player's).
    bool admission{false};
};

/// What StartStream learns of a started stream.
struct StartedStream {
    int32_t streamId{0};
    std::wstring host;
    int32_t port{0};
    int32_t durationMs{0};
    bool firstFlag{false};
    bool secondFlag{false};
    std::wstring text;
    int32_t speedKbps{0};
};

class CKivStreamerInterface {
public:
    /// Quiet time before a departure is reported.
    static constexpr int kQuietMs = 5000;
    /// Entries are dropped this long after their last change.
    static constexpr uint32_t kEntryLifetimeMs = 120000;
    /// Reason sent with the streams stopped for the main user.
    static constexpr const wchar_t* kMainUserReason =
        L"You are being disconnected because the main user is launching a stream";

    /// The process's instance, made by the first call; never deleted.
    static CKivStreamerInterface& getInstance();

    /// Starts the worker that reports departures (once; again after stop).
    void start();
    /// Stops and joins the worker.
    void stop();

    /// "StartStreamFromId" for request: 0 with started filled, the bus's result, or -1.
    int StartStream(const StreamStart& request, StartedStream& started);
    /// Stops the streams of both lists, the second's with kMainUserReason.
    int StopStreams(std::vector<int32_t> streams, std::vector<int32_t> mainUserStreams);
    /// Whether the medium needs the streaming service's transcoding; true with
    /// the id it registered the medium's URL under. error becomes 404 when the
    /// medium cannot be described, or the service's code when it refuses.
    bool TranscodeNeeded(const ProxyMediumInfo& medium, const VARIANT& deviceInfo, const VARIANT& formats, bool check,
                         std::wstring& mediumId, int& error);
    /// Registers the media as a server-side playlist: 0 with its id, the bus's result, or E_FAIL.
    int BuildServerSidePlaylist(const std::wstring& login, const std::vector<ProxyMediumInfo>& media,
                                std::wstring& playlistId);
    /// Whether the streaming service gives the medium an audio media type.
    bool IsAudio(const std::wstring& login, const std::wstring& mediumId);
    /// The tuner state for the MIME type: 0 free, 2 or 3 busy, 4 no such tuner;
    /// the bus's result or E_FAIL on failures.
    int GetTVInfo(const std::wstring& channelId, const std::wstring& mimeType);

    /// A player joined the stream; reported at once when that changes its state.
    int NotifyClientConnected(int32_t streamId);
    /// A player left the stream; the worker reports it after the quiet time.
    int NotifyClientDisconnected(int32_t streamId);
    /// Before a new connection reuses a stream: false when the streaming
    /// service says it is gone or stopping. A stream whose last player has
    /// left runs on a stop timer there, and one reused as that timer fires
    /// would be cut moments into its new player's reading; so, unless a
    /// player of this process reads it now, the join is reported at once and
    /// its answer decides: "not found" says the stream is gone. Any other
    /// failure (no answer, no such service) decides nothing (true).
    bool ClaimStream(int32_t streamId);

    /// Stream ids in the viewer table (for the module's state checks).
    std::size_t viewerEntries();

private:
    struct Viewers {
        int32_t connected{0};
        bool notified{false};
        bool lastConnected{false};
        uint32_t lastChange{0};
    };

    CKivStreamerInterface() = default;
    int run(PThreadArg);
    int notifyIfChanged(int32_t streamId, Viewers& entry);
    /// One report; answered is set when the service answered, whatever its code.
    int doNotify(const wchar_t* service, const wchar_t* logName, int32_t streamId, bool* answered = nullptr);

    std::map<int32_t, Viewers> m_viewers;
    PMutex m_tableLock;
    PCondMutex m_stop;
    PCondMutex m_work;
    PThread* m_worker{nullptr};
    PMutex m_workerLock;
};

} // namespace kiv::streamerproxy
