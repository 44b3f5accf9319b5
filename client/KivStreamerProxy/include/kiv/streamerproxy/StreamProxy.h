#pragma once
// One relayed player connection, and a stream relay registered ahead of its
// player. The relay checks the player's first request, connects to the local
// encoder (an engine's HTTP output or the RTSP server), rewrites requests and
// answers in place and relays both ways; the player's side belongs to a
// subclass (a socket of its own, or the stream-server link), reached through
// the virtual operations. A relay registered ahead of its player launches the
// stream of one medium in the background, so that the stream is up when the
// player comes; its launch thread is joined by waitLaunched or by the
// destructor, never left running on its own.

#include "kiv/streamerproxy/CKivStreamerInterface.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamStatsReporter.h"
#include "kiv/streamerproxy/StreamConnection.h"

#include "kiv/filehandoff/ConnectionKey.h"
#include "kiv/filehandoff/FileAnswerDesk.h"
#include "kiv/filehandoff/FileHandOffSlot.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/players/PlayerHttpRequest.h"
#include "kiv/players/PlayerQuirks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiv::streamerproxy {

class StreamProxyManager;

class StreamProxy {
public:
    /// Player data and encoder data blocks: 16,300 bytes with the terminating NUL.
    static constexpr int kBufferCapacity = 16300;
    /// The scratch areas of a tunnelled request's decoded and encoded body.
    static constexpr int kTunnelCapacity = 20396;
    static constexpr int kUdpDatagram = 32600;
    /// Windows Media header chunks looked at, connect time-out, send time-out.
    static constexpr int kAsfChunks = 8;
    static constexpr int kConnectMs = 3000;
    static constexpr int kSendTimeoutS = 120;
    /// OPTIONS a player may send before its first request that names a stream.
    static constexpr int kMaxLeadingOptions = 4;
    /// The pause before a refused request is dropped.
    static constexpr int kRefusePauseMs = 100;
    /// When a player refused for want of bandwidth or processor time may
    /// ask again, in seconds.
    static constexpr int kRetryAfterS = 10;

    enum Protocol { kUnknown = 0, kHttp = 1, kRtsp = 2, kTunnelledRtsp = 3 };
    enum RequestKind { kNoRequest = 0, kHttpGet = 1, kHttpPost = 2, kOptions = 4, kDescribe = 5, kSetup = 6 };

    /// direct: the player will come through the machine's own ports (else
    /// through a stream server of the service). With a manager, the launch
    /// goes through a listed StreamConnection that the player then reuses.
    StreamProxy(const std::wstring& sessionKey, bool direct, StreamProxyManager* manager = nullptr);
    /// A player connection owned by manager (may be null in isolation).
    StreamProxy(StreamProxyManager* manager, bool direct);
    virtual ~StreamProxy();
    StreamProxy(const StreamProxy&) = delete;
    StreamProxy& operator=(const StreamProxy&) = delete;

    // The player's side, in slot order after the destructor. The defaults
    // are those of a relay without a player of its own.
    virtual bool IsLanStream() { return false; }
    virtual bool isDirectStream() const { return m_direct; }
    /// Nothing calls it now; it keeps its place among the relay's virtual
    /// operations, whose order is fixed.
    virtual void SetLanStream(bool) {}
    /// Prepares UDP towards the player's ports of a track (0 second, 1 first).
    virtual bool OpenClientUdp(int) { return true; }
    /// Closes the encoder side (sockets and UDP), once per open socket.
    virtual void Close();
    /// Sends m_answerLength bytes of m_answerBuffer to the player.
    virtual bool SendToClient(int) { return false; }
    virtual bool ForwardUdp(int, int, const char*, int) { return false; }
    /// The player's own socket, when bytes may go to it straight from the
    /// encoder's socket, unseen; -1 when they pass through SendToClient.
    virtual int PlainClientSocket() { return -1; }
    virtual bool ReceiveFromClient() { return false; }
    virtual bool ReceiveRequest() { return false; }
    virtual int ClientUdpSocket(int) { return -1; }
    virtual void CloseEncoderUdp();
    virtual void ClosePreviousEncoderUdp();
    virtual void KeepEncoderUdpAsPrevious();

    /// Starts the stream of the current medium (m_mediumId) for the profile,
    /// filling the encoder's address, the stream id and its figures: 0 or 101
    /// when started, else the streaming service's code.
    virtual int LaunchStream();

    /// After the first request: starts the stream, or takes over the stream of
    /// a recent connection of the same session, medium and profile, through
    /// the relay's StreamConnection, then connects to the encoder. False: no
    /// stream or no encoder.
    bool ReuseOrStartStream();
    /// The stream side of the player's connection; null before ReuseOrStartStream.
    const std::shared_ptr<StreamConnection>& connection() const { return m_connection; }

    /// Checks and parses the first request in m_requestBuffer; for RTSP the
    /// OPTIONS exchange with the RTSP server. False: closed, drop the player.
    bool HandleFirstRequest();
    /// Connects to the encoder; with answer404 the player gets the 404 answer on failure.
    bool ConnectToEncoder(bool answer404);
    /// After the request went out on a connection made ahead: makes the
    /// next one for the next player of a file.
    void RefillServerSpare();
    bool SendToEncoder();
    bool ReceiveFromEncoder();
    /// Moves what the encoder sent next to the player's socket through a
    /// pipe, in the kernel: the bytes moved, or -1 once closed (EOF, a
    /// failure, or a close of ours).
    long SpliceToClient(int client);
    /// Sends the file part that the local RTSP server handed over for the
    /// answer whose head was just relayed, straight from the file to the
    /// player; counted(bytes) after each piece. False once closed (the
    /// player went, or the file ended before the part).
    bool SendHandedFilePart(int client, const std::function<void(long)>& counted);
    /// Sends part from its file to the player and closes the file; the same
    /// ending as SendHandedFilePart.
    bool SendFilePart(int client, const kiv::filehandoff::FilePart& part, const std::function<void(long)>& counted);
    bool StartOutgoingThread();
    /// The relay answers a file's downloads on the player's connection
    /// from the file server of its own process (no loopback connection);
    /// tests turn it off to compare with the loopback road.
    static std::atomic<bool> answerFilesOnConnection;
    /// After connecting: the file server of the process answers this
    /// player's requests (AnswerFileRequests), nothing was connected.
    bool answersHere() const { return m_answersHere; }
    enum class FileAnswers { kDeclined, kEnded };
    /// Answers the request in m_requestBuffer and each next one of the
    /// player's connection with the process's file server's answers, head
    /// and file part, sent on this thread, with the statistics the relay
    /// keeps. kDeclined: the server did not answer the first request and
    /// nothing was sent; the caller takes the loopback road. kEnded: the
    /// player's connection is done.
    FileAnswers AnswerFileRequests();
    /// Another live connection of the same stream, made by another player,
    /// still receives: this one is a copy of its URL. The same player's own
    /// further connections (reconnections, ranges, a parallel one) are none.
    bool IsCopyOfAnotherConnection();
    /// Starts the UDP relay of channel 1 to 4 (encoder port known).
    bool StartUdpRelay(int channel);

    // Request parsing and rewriting, in place on the two buffers.
    bool ParseHttpRequest(char* buffer, int& length, bool full);
    bool RewriteRtspMessages(char* buffer, int& length, int capacity, bool fromPlayer);
    bool RewriteTunnelledRtsp();
    /// The player's quirks on the request at [start, end) of buffer (its
    /// codec, the User-Agent the engine sees); false when a rewrite would not fit.
    bool ApplyPlayerQuirks(char* buffer, int& length, int start, int& end,
                           const kiv::players::PlayerHttpRequest& request);
    /// Takes the player's User-Agent from request, and its quirks when it
    /// names a player other than the one looked up.
    void notePlayer(const kiv::players::PlayerHttpRequest& request);
    /// A request of MPlayer for Windows Media gets the fixed answer, and the
    /// player's next data replaces it. False: the player went.
    bool AnswerMPlayerAsf();
    bool Answer404();
    /// RTSP's "Session Not Found", with the request's CSeq when it has one.
    bool AnswerRtsp454();
    /// An RTSP answer of status code (454: "Session Not Found") with the request's
    /// CSeq, further header lines (each with its CR LF) and a body.
    bool AnswerRtsp(int code, const std::string& headers, const std::string& body);
    /// A first request that named no known stream gets its protocol's
    /// refusal instead of a silent close.
    void AnswerRefusedPath();
    /// HTTP 410 with the reason: the URL's session is not registered here,
    /// so its player must register again and ask for a new URL.
    bool AnswerSessionUnknown();
    /// A stream that was not started gets its protocol's 503 with the
    /// reason: the admission's refusal (admission, with a Retry-After), else
    /// the streaming service's failed launch (launch).
    void AnswerStartRefused(int admission, int launch);
    void SendAlbumArt();
    bool FixAsfHeader();
    /// Reads on until the engine's answer head is whole in the buffer (or
    /// the buffer is full, or the engine closes).
    void ReceiveRestOfAnswerHead();
    /// Bytes the next read of the engine's answer leaves free for the DLNA
    /// features line (the first read, when the player asked for them).
    int headRoom() const;
    /// Adds to the engine's answer head the DLNA features of the stream's
    /// format when the player asked for them and the engine gave none.
    void AddDlnaFeatures();

    /// Four UDP ports and sockets of the manager for the encoder side.
    bool OpenLocalUdp();

    // The pre-registered relay's launch.
    /// Starts the stream of medium for session in the background ("launch
    /// start stream"); when a launch is already under way it is kept ("Don't
    /// do StartStream, another identical one is starting"). True when a
    /// launch is under way or done.
    bool launchStream(const std::shared_ptr<ProfileInfo>& session, int32_t profileId, bool audio,
                      const ProxyMediumInfo& medium, const std::wstring& component);
    /// Waits up to ms for the launch; true when the stream started.
    bool waitLaunched(int ms);
    /// Joins a launch thread that has finished (none waits for it otherwise).
    void reapLauncher();

    const std::wstring& sessionKey() const { return m_sessionKey; }
    /// The query text of the relay's URLs (none so far).
    std::wstring queryText() const { return std::wstring(); }
    /// The started stream's id; 0 before.
    int32_t streamId() const { return m_streamId; }
    /// The stream runs.
    bool started() const { return m_started; }
    /// Whether this relay's stream runs for that session's medium: the one
    /// launched last ahead of its player, or the one its player's path named.
    bool playsMediumOf(const std::wstring& sessionKey, const std::wstring& mediumId);
    /// The started stream's speed in kbps; 0 before.
    int32_t speedKbps() const { return m_speedKbps; }

    uint32_t connectionId() const { return m_connectionId; }
    uint32_t speedBps();
    int64_t lastDataTime();
    uint64_t bytesSent();
    /// Who relays: the peer's address and the player's User-Agent, fixed
    /// when the relay starts; empty before.
    std::string player();

protected:
    /// Closes and joins the relay threads; a subclass destructor calls it
    /// first, while its own operations still exist for them.
    void JoinThreads();
    void OutgoingLoop();
    /// What a relay does before its first answer goes out: the player's
    /// figures, the stream's start, its statistics (thread started now or,
    /// without startStats, by the caller once its first answer went).
    void BeginOutgoing(bool startStats);
    /// Counts bytes that went to the player, for the speed and the statistics.
    void countSent(long chunk);
    /// Under m_statsLock: when ten seconds of bytes are in the window, takes
    /// the speed from them and starts the next window; true when it did.
    bool closeSpeedWindow(int64_t t);
    /// Looks at the first chunks of an HTTP answer before they are sent:
    /// false when the relay must end instead.
    bool LookAtAnswerHead();
    /// What a relay does once it has ended: its stream's end and
    /// statistics; with waitForPlayer it first waits (15 s at most) for
    /// the player's side to end.
    void EndOutgoing(bool waitForPlayer);
    /// The manager stops this relay's kind.
    bool stopping() const;
    /// Fixes player() from the peer's address and the User-Agent.
    void FixPlayer();
    void UdpRelayThread(int channel);
    /// Session, profile and token of a stream path "KEY/PROFILE/TOKEN/...",
    /// checked; false after the refusal's log and pause.
    bool CheckStreamPath(const std::string& path, bool rtsp, std::string& key, std::string& medium);
    /// Records the session and medium whose stream the relay runs next.
    void notePlayedMedium(const std::wstring& sessionKey, const std::wstring& mediumId);
    bool RewriteRtspRequest(char* buffer, int& length, int capacity, int start, int& end);
    bool RewriteRtspAnswer(char* buffer, int& length, int capacity, int start, int& end);
    /// client_port values become local ports first and second; the player's
    /// ports are recorded at recordFirst and recordFirst + 1 where still 0.
    bool RewriteClientPorts(char* buffer, int& length, int capacity, int start, int& end, int first, int second,
                            int recordFirst);
    bool RestoreClientPorts(char* buffer, int& length, int capacity, int start, int& end);
    bool RewriteServerPorts(char* buffer, int& length, int capacity, int start, int& end);
    bool ParseServerPorts(const char* buffer, int start, int end, uint16_t& a, uint16_t& b);
    bool RewriteRtspBase(char* buffer, int& length, int capacity, int start, int& end);
    /// One HTTP request at [start, end) of buffer; end follows the rewrites.
    bool ParseOneHttpRequest(char* buffer, int& length, int start, int& end, bool full);
    /// The player-side address of RTSP answers.
    void PublicAddress(std::string& host, int& port);
    /// The peer is on a subnet of one of this machine's interfaces, or is it.
    bool PeerIsLocal();
    void setAnswer(const char* bytes, int length);
    int64_t now() const;

    StreamProxyManager* m_manager{nullptr};
    uint32_t m_creationTick{0};
    PMutex m_lock; ///< guards m_closed
    std::atomic<bool> m_closed{false};
    std::thread m_outgoingThread;
    PCondMutex m_endSignal{false};
    std::thread m_udpThreads[4];
    std::atomic<bool> m_clientEnded{false};
    std::string m_mediumId;
    std::string m_token;
    std::string m_previousMediumId;
    std::string m_userAgent;
    /// The player's needs, from m_quirksAgent (m_quirksKnown: looked up).
    kiv::players::PlayerQuirks m_quirks;
    std::string m_quirksAgent;
    bool m_quirksKnown{false};
    std::atomic<int32_t> m_previousStreamId{0};
    uint32_t m_connectionId{0};
    std::shared_ptr<ProfileInfo> m_profile;
    int m_clientSocket{-1};
    std::string m_clientAddress;
    uint32_t m_clientIp{0};
    std::atomic<int> m_encoderSocket{-1};
    int m_encoderUdpSockets[4]{-1, -1, -1, -1};
    int m_previousEncoderUdpSockets[4]{-1, -1, -1, -1};
    uint16_t m_localUdpPorts[4]{0, 0, 0, 0};
    uint16_t m_clientUdpPorts[4]{0, 0, 0, 0};
    uint16_t m_encoderUdpPorts[4]{0, 0, 0, 0};
    std::vector<char> m_requestBuffer;
    int m_requestLength{0};
    int m_requestCapacity{kBufferCapacity};
    std::vector<char> m_answerBuffer;
    int m_answerLength{0};
    int m_answerCapacity{kBufferCapacity};
    int m_protocol{kUnknown};
    int m_requestKind{kNoRequest};
    bool m_http11{false};
    int32_t m_resumePositionMs{0};
    bool m_seeking{false};
    bool m_skipPlayerFixes{false};
    bool m_rangeRequest{false};
    int64_t m_rangeStart{0};
    int64_t m_rangeEnd{0};
    std::string m_encoderHost;
    uint32_t m_encoderIp{0};
    uint16_t m_encoderPort{0};
    bool m_seekable{false};
    int32_t m_durationMs{0};
    int32_t m_bitrateKbps{0};
    bool m_fromDisk{false}; ///< the medium is sent directly from disk
    std::atomic<bool> m_encoderClosed{false};
    std::atomic<bool> m_ended{false};
    int64_t m_startTime{0};
    int64_t m_endTime{0};
    bool m_isAudio{false};
    bool m_isAudioKnown{false};
    PMutex m_statsLock;
    uint32_t m_speedBps{0};
    uint64_t m_bytesSent{0};
    uint32_t m_bytesInWindow{0};
    int64_t m_totalSize{0};
    int64_t m_lastSpeedTime{0};
    int64_t m_lastDataTime{0};
    std::string m_player; ///< under m_statsLock, see player()
    bool m_forceTranscoding{false};
    int m_asfChunks{0};
    bool m_featuresAsked{false};   ///< the request holds "getcontentFeatures.dlna.org: 1"
    std::string m_urlExtension;    ///< of the stream URL, with its dot
    int m_refusePauseMs{kRefusePauseMs};
    /// The last request named no stream this proxy knows (key, profile or token).
    bool m_pathRefused{false};
    /// Why the last start of this relay failed, as the streaming service said.
    std::string m_startFailure;
    /// The refused path names a session this process has not registered
    /// (sessions live as long as the module host: a restart forgets them).
    bool m_sessionUnknown{false};
    std::atomic<bool> m_started{false};
    std::atomic<int32_t> m_streamId{0};
    std::atomic<int32_t> m_speedKbps{0};
    /// The viewing statistics of the running relay, made when its outgoing loop starts.
    std::unique_ptr<StreamStatsReporter> m_stats;
    /// Where the finished stream is recorded.
    StreamStatsReporter::StatsSink m_statsSink{&CKivStatsInterface::StreamInfo};
    /// Set once by the connection's thread before the relay threads start.
    std::shared_ptr<StreamConnection> m_connection;

private:
    /// Takes the connection's stream parameters and connects to the encoder.
    bool connectStarted(bool answer404);
    /// The started stream's encoder and figures become this relay's.
    void useEncoder(const StreamParams& params);
    /// This relay's encoder and figures into params (the rest kept).
    void encoderOf(StreamParams& params) const;

    void launch(std::shared_ptr<ProfileInfo> session, bool audio, ProxyMediumInfo medium, std::wstring component);

    /// The pipe of SpliceToClient, made at its first use.
    int m_splicePipe[2]{-1, -1};
    /// Where the local RTSP server hands over a file's parts (none for a
    /// stream, a remote encoder or a player behind the stream server), and
    /// the bytes read off the encoder's socket, which place each part.
    std::shared_ptr<kiv::filehandoff::FileHandOffSlot> m_handOff;
    kiv::filehandoff::ConnectionKey m_handOffKey;
    uint64_t m_encoderReceived{0};
    /// Opens the slot of the new encoder connection when its answers are a
    /// file's that go to the player unseen.
    void OpenHandOff(int socket);
    void CloseHandOff();
    /// A file's answers on the local RTSP server's connection go to the
    /// player's own socket unseen past their heads.
    bool fileAnswersUnseen();
    bool m_refillSpare{false};
    /// Switches TCP_NODELAY on for the player's socket, once.
    void SetClientNoDelay(int client);
    bool m_clientNoDelay{false};
    /// The encoder named is this machine.
    bool encoderIsLocal() const;
    /// Fixes the player's address from its socket.
    void NotePlayerAddress();
    /// The process's file server answers this relay's file requests.
    bool AnswersFilesHere();
    /// Reads the player's next request head, whole, into m_requestBuffer;
    /// false once the player has gone (closed).
    bool ReceiveNextFileRequest(int client);
    /// Sends one of the file server's answers; false once closed.
    bool SendFileAnswer(int client, kiv::filehandoff::FileAnswer& answer, bool first);
    bool m_answersHere{false};

    const std::wstring m_sessionKey;
    const bool m_direct;
    std::mutex m_threadLock;
    std::thread m_launcher;
    /// Under m_threadLock: the session and medium whose stream this relay
    /// runs, fixed by the launch or by the player's path; a player's own
    /// connection knows no session key when it is made.
    std::wstring m_playedKey;
    std::wstring m_playedMedium;
    PCondMutex m_launched{false};
};

} // namespace kiv::streamerproxy
