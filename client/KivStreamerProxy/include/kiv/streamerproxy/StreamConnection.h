#pragma once
// The stream side of one relayed player connection: which medium of which
// profile it plays, where its encoder listens, and the decision to start a
// stream on the streaming service or to take over the encoder of a recent
// connection of the same session, medium and profile (players reconnect to
// seek, ask for byte ranges, fetch segments or open a URL twice). The owner
// of the account pre-empts the streams of guests when the PC lacks upload
// bandwidth or idle processor time.
//
// Connections live in the manager's connection list while they start or
// relay; the relay holds its connection by a shared pointer, so a connection
// that another one waits for or copies never goes away under it.

#include "kiv/streamerproxy/ProfileInfo.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/players/PlayerQuirks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kiv::streamerproxy {

class StreamProxyManager;

/// What a running stream's start gave, and what a reuse takes over.
struct StartedStream;

struct StreamParams {
    /// Takes the figures of a stream just started.
    void take(const StartedStream& started);

    std::wstring encoderHost;
    uint16_t encoderPort{0};
    int32_t streamId{0};
    int32_t durationMs{0};
    int32_t bitrateKbps{0};
    bool skipPlayerFixes{false};
    bool seekable{false};
    bool isAudio{false};
    bool isAudioKnown{false};
};

/// What the relay read from the player's first request.
struct PlayerRequest {
    static constexpr int kHttp = 1;
    static constexpr int kRtsp = 2;
    static constexpr int kRtspOverHttp = 3;
    static constexpr int kGet = 1;
    static constexpr int kPost = 2;
    int protocol{kHttp};
    int requestKind{kGet};
    bool seeking{false};
    bool rangeRequest{false};
    int64_t rangeStart{0};
    int64_t rangeEnd{0};
    /// The player's needs, from its User-Agent.
    kiv::players::PlayerQuirks quirks;
    bool forceTranscoding{false};
    int32_t resumePositionMs{0};
};

class StreamConnection : public std::enable_shared_from_this<StreamConnection> {
public:
    /// The longest wait for another connection's start, and its step.
    static constexpr int kStartWaitMs = 25000;
    static constexpr int kStartPollMs = 10;
    /// Reuse windows in seconds (other players: the manager's reuseSeconds).
    static constexpr int kMmshReuseSeconds = 12;
    static constexpr int kRangeReuseSeconds = 30;
    static constexpr int kNsPlayerSeconds = 5;
    static constexpr int kPreStartSeconds = 5;

    /// token: the medium part of the URL ("C…" and "N…" are served from disk).
    StreamConnection(StreamProxyManager& manager, std::shared_ptr<ProfileInfo> profile, const std::wstring& mediumId,
                     const std::wstring& token);
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    /// Connects to the encoder at the connection's parameters; reusing: the
    /// encoder serves another connection already. The relay's own step.
    using ConnectToEncoder = std::function<bool(bool reusing)>;
    /// A relay's own stream start (forceTranscoding): 0 and 101 mean started
    /// and the parameters set. Set and cleared by the relay's thread around
    /// ReuseOrStartStream; empty: the streaming service is asked directly.
    using Launch = std::function<int(bool forceTranscoding)>;
    Launch launch;

    /// Starts the stream or takes over a recent connection's, then connects
    /// through connect; true when the stream runs and the encoder is connected.
    bool ReuseOrStartStream(const ConnectToEncoder& connect);
    /// Takes over the parameters of a recent connection of the same session,
    /// medium and profile; true when it did.
    bool FindRecentConnection();
    /// The oldest connection of the same session, medium and profile that
    /// started within windowSeconds: mode 1 waits for it and takes over its
    /// parameters, any other mode takes its profile identifier.
    bool FindIdenticalConnection(int windowSeconds, int mode);
    /// Starts the stream before its player comes: on a thread, joined when
    /// wait is set or mode > 0. False when no thread could be made.
    bool PreStartStream(const std::wstring& mediumId, std::shared_ptr<ProfileInfo> profile, bool lanStream,
                        bool isAudio, int mode, bool wait);
    /// Asks the streaming service for the stream; 0 and 101 mean started.
    int LaunchStream(bool forceTranscoding);
    /// The stream proxy's one stream start: the start filled from profile
    /// for the player's key, the medium, the start offset and the audio flag,
    /// with the device's profile unless forceTranscoding. 0 and 101 mean
    /// started; a started stream without a host is taken to be on "localhost".
    static int StartProfileStream(const ProfileInfo& profile, const std::wstring& key, const std::wstring& mediumId,
                                  int32_t startOffset, bool audio, bool forceTranscoding, StartedStream& started);
    /// The kbit/s to ask for.
    int32_t StreamBitrate();
    /// Decides once whether the medium is audio.
    void DetermineIsAudio();
    /// For the owner's own client with streams running and too little
    /// bandwidth or idle processor time: stops every guest's stream. 0, or the
    /// stop request's error.
    int PreemptSharedStreams();
    void RegisterConnection();
    void UnregisterConnection();
    /// Waits (bounded) while other starts its stream.
    void WaitWhileStarting(const StreamConnection& other);
    void CopyStreamParams(const StreamConnection& other);
    /// The reuse window of the profile in seconds; 0: no limit.
    int ReuseWindowSeconds() const;
    /// Why the last start was not made: the admission's refusal (503 too
    /// little upload bandwidth, 504 too little idle processor time); 0 when
    /// it was admitted.
    int admissionRefusal() const { return m_admissionRefusal; }
    /// The streaming service's code of a launch that failed; 0 when none did.
    int launchFailure() const { return m_launchFailure; }

    // Fixed once the connection is made or pre-started.
    const std::wstring& sessionKey() const { return m_sessionKey; }
    const std::wstring& mediumId() const { return m_mediumId; }
    const std::wstring& token() const { return m_token; }
    const std::shared_ptr<ProfileInfo>& profile() const { return m_profile; }
    /// The profile identifier (taken from an identical connection by
    /// FindIdenticalConnection's mode other than 1).
    int32_t profileId() const { return m_profileId; }
    /// The medium is served from disk: no stream is started for it.
    bool fromDisk() const;
    /// The user the stream is for.
    std::wstring user() const;
    /// The guest the profile shares with; empty or "REMOTE" for the owner.
    std::wstring sharingUser() const;
    bool ownersClient() const;

    void setRequest(const PlayerRequest& request);
    PlayerRequest request() const;
    StreamParams params() const;
    void setParams(const StreamParams& params);
    /// The player's address, before the stream is started or reused: the
    /// running stream of another player, even of the same session (two TVs
    /// of one model share the media server's), is never taken over or
    /// stopped for this one. Empty: any player's (a stream started before
    /// its player came).
    void setPlayerAddress(const std::wstring& address) { m_playerAddress = address; }
    /// Both are the same player's, or one has no player yet.
    bool samePlayer(const StreamConnection& other) const
    {
        return m_playerAddress.empty() || other.m_playerAddress.empty() || m_playerAddress == other.m_playerAddress;
    }
    /// What the streaming service tells one player's streams by: the
    /// session key, with the player's address when known.
    std::wstring streamKey() const;
    void setLanStream(bool lan) { m_lan = lan; }
    bool isLanStream() const { return m_lan; }
    void setDirectStream(bool direct) { m_direct = direct; }
    bool isDirectStream() const { return m_direct; }

    // Written by the relay, read by other connections and the manager.
    std::atomic<bool> starting{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> encoderClosed{false};
    /// Seconds (time()) at the stream's start and at the last relayed data.
    std::atomic<int64_t> startTime{0};
    std::atomic<int64_t> lastDataTime{0};
    /// Bits per second of the last speed window; 0 when ended.
    std::atomic<uint32_t> speedBps{0};
    /// It joined the running stream of a live device that another viewer
    /// (of any session or player) started: no copy of that viewer's URL.
    std::atomic<bool> joinedLive{false};

private:
    enum class Found { None, SeekOrPost, Reuse, SameDevice, LiveShare };
    /// Under the list lock: the recent connection to take over, how, and,
    /// when none and claim is set, this connection registered as starting, so
    /// that a concurrent one waits for this start instead of making its own.
    std::shared_ptr<StreamConnection> findRecent(Found& how, bool claim);
    bool takeOverRecent(const StreamConnection& q, Found how);
    /// Admission, pre-emption and the launch; false when refused or failed.
    bool start();
    void launchThread();
    void takeOver(const StreamConnection& other, bool withResume);
    /// other has a running encoder to take over (its start ended well).
    static bool usable(const StreamConnection& other);
    /// Under the list lock: a connection of any session that relays (or is
    /// starting) this live medium's stream; null when none.
    std::shared_ptr<StreamConnection> findLiveLocked() const;
    bool isLive() const;
    bool rtsp() const;

    StreamProxyManager& m_manager;
    std::wstring m_sessionKey;
    std::wstring m_playerAddress;
    std::wstring m_mediumId;
    const std::wstring m_token;
    std::shared_ptr<ProfileInfo> m_profile;
    std::atomic<int32_t> m_profileId{0};
    std::atomic<bool> m_lan{false};
    std::atomic<bool> m_direct{true};
    std::atomic<bool> m_preempted{false}; ///< its stream was stopped for the owner
    std::atomic<int> m_admissionRefusal{0};
    std::atomic<int> m_launchFailure{0};
    mutable PMutex m_lock; ///< guards the request and the parameters
    PlayerRequest m_request;
    StreamParams m_params;
};

} // namespace kiv::streamerproxy
