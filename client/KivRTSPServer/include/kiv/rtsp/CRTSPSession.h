#pragma once
// One client connection of the RTSP server. Its thread polls the connection
// (and, for an HTTP tunnel, the POST connection paired with it) every 50 ms,
// cuts the byte stream into requests and runs each through HandleRTSPReq, the
// RTSP state machine: it binds the session to a fed stream, answers, prepares
// the RTP data session at SETUP and starts, pauses and flushes it. The
// session lock is shared with the interleaved data session, so answers and
// '$' frames never mix on the connection. At its end the session closes its
// sockets (unless a tunnel POST handed them over) and tells its server.

#include "kiv/filehandoff/FileHandOffSlot.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/platform/Socket.h"
#include "kiv/players/StatusLine.h"
#include "kiv/rtsp/CHTTPSession.h"
#include "kiv/rtsp/CPacketStream.h"
#include "kiv/rtsp/CRDTSession.h"
#include "kiv/rtsp/CRTPSession.h"
#include "kiv/rtsp/CRequestBuffer.h"
#include "kiv/rtsp/CThread.h"
#include "kiv/rtsp/CTunnelDecoder.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <vector>

class CEncRecManager;
class CEncReceiver;
class CRTSPReq;
class CSessionNotifier;
class CStreamControl;

class CRTSPSession : public CThread {
public:
    /// How long a closing session reads away what the player still sends.
    static constexpr int kLingerMs = 200;
    /// Ends the sending side, reads away what still comes (kLingerMs at
    /// most) and closes: no reset that drops data the peer has not read.
    static void closeGracefully(SOCKET socket);
    static constexpr std::size_t kReceiveBytes = CRequestBuffer::kBytes;
    static constexpr std::size_t kSendBytes = 32768;
    static constexpr std::size_t kSdpBytes = 32768;
    static constexpr int kIdChars = 50;
    static constexpr int kCookieChars = 1024;
    static constexpr int kPollMs = 50;
    /// A connection's first request must arrive whole within this time, and
    /// a peer address may have only a few connections still sending theirs
    /// (kiv::foundation::PeerRequestLimit), so that slow peers cannot hold
    /// sessions without end. The time-out in force; tests shorten it.
    static std::atomic<int> headerTimeoutMs;
    static constexpr int kDescribeLookups = 30;
    static constexpr int kLookupPauseMs = 100;
    static constexpr int kSocketBuffer = 65536;
    static constexpr int kChannelAttempts = 10;
    /// The wait before an RDT-over-TCP SETUP is answered.
    static constexpr int kRdtTcpSetupPauseMs = 2000;
    /// Stream kinds: live or RealMedia, 3GP file, MP4 file, MPEG.
    enum StreamKind { kStreamLive = 0, kStream3gp = 1, kStreamMp4 = 2, kStreamMpeg = 3 };

    CRTSPSession();
    ~CRTSPSession() override;

    /// Binds the session to its server, receivers, id ("%u-%u"), socket and
    /// peer; the session owns the socket from now on. 0, or -1 when a socket
    /// option cannot be set (the session works regardless).
    int Init(CSessionNotifier* notifier, CEncRecManager* receivers, const char* sessionId, SOCKET socket,
             const sockaddr_in& peer);
    int Run() override;

    /// Handles one request (the caller keeps it), answering on answerSocket; 0, -1 without request.
    int HandleRTSPReq(SOCKET socket, SOCKET answerSocket, CRTSPReq* request);
    /// The first body of this tunnel's POST (Base64 text, of any length the
    /// request buffer holds): decoded now, its requests handled on this
    /// session's thread.
    void TakeTunnelBody(const char* body, std::size_t length);
    /// 0 when a receiver carries the name, -1 otherwise.
    int RegisterStream(const char* name);
    /// Called by the data session when its stream ended.
    void SetEndOfStream() { m_endOfStream = true; }
    /// Bytes the download sender wrote on the connection: with the answers,
    /// they place a file part handed over to the relay.
    void countWire(uint64_t bytes) { m_wireBytes += bytes; }
    /// How long an answer waits for the stream proxy's relay in the process
    /// to take its file part before sending it itself (0: every part is
    /// sent here, as to a player that connects itself); tests change it.
    static std::atomic<int> handOffWaitMs;
    static constexpr int kHandOffWaitMs = 3000;

    const char* sessionId() const { return m_sessionId; }
    /// The tunnel cookie of an HTTP tunnel GET (empty otherwise).
    const char* tunnelCookie() const { return m_tunnelCookie; }
    SOCKET socket() const { return m_socket; }
    /// Pairs the POST connection of this session's tunnel: false when the
    /// session is no tunnel GET or already has its partner.
    bool attachTunnelPartner(SOCKET socket);
    SOCKET tunnelPartner() const { return m_tunnelPartner; }
    bool endOfStream() const { return m_endOfStream; }

    /// The streaming-service control of every session (null: none).
    static void setStreamControl(CStreamControl* control);
    static CStreamControl* streamControl();

    /// "%.50s-%d" with the number after the dash plus one when increment is
    /// asked and id's second character is a digit; otherwise a new
    /// "tick-counter" id. Into id (kIdChars + 1 bytes).
    static void MakeSessionId(char* id, bool increment);

private:
    /// The number of requests handled, or -1 (the connection ends).
    int ReadFromNet(SOCKET readSocket, SOCKET answerSocket, bool fromPartner);
    /// Handles every complete request of buffer; -1 when a tunnel POST was handed over or the buffer is stuck full.
    int takeRequests(CRequestBuffer& buffer, SOCKET readSocket, SOCKET answerSocket, int* handled);
    CRTSPReq* MakeRequest(const CRequestBuffer& buffer);
    void Close(bool handedOver);
    void closePartner();

    // Request handlers and answer writers (the answers in their own unit).
    void handleOptions(SOCKET answer, const CRTSPReq& r);
    void handleDescribe(SOCKET answer, const CRTSPReq& r);
    /// Whether a feed of the path's name may still come: a DESCRIBE waits
    /// for the engine of a stream that the streaming service runs, and
    /// answers any other name at once.
    bool mayBeStarting(const char* path);
    void handleSetup(SOCKET answer, const CRTSPReq& r);
    void handlePlay(SOCKET answer, const CRTSPReq& r);
    void handlePause(SOCKET answer, const CRTSPReq& r);
    /// An HTTP GET or HEAD: the download's answer (and its sender started).
    void handleHttp(SOCKET answer, const CRTSPReq& r, bool head);
    /// Starts the download sender once the answer's head went out (a file's
    /// first bytes sent at once when it did).
    /// With a slot, the relay of this connection took the file part (count
    /// bytes) or it is withdrawn and sent here.
    void startDownload(bool file, bool headSent,
                       const std::shared_ptr<kiv::filehandoff::FileHandOffSlot>& slot = nullptr, uint64_t count = 0);
    /// Puts up count bytes of the direct file from offset for the stream
    /// proxy's relay of this connection, to follow the head of headLength
    /// bytes about to go out: the slot, or none when the relay is not in
    /// the process or the connection's bytes are not all counted.
    std::shared_ptr<kiv::filehandoff::FileHandOffSlot> offerFilePart(SOCKET answer, uint64_t offset, uint64_t count,
                                                                     int headLength);
    int sendAnswer(SOCKET answer, const char* format, ...) __attribute__((format(printf, 3, 4)));
    /// The answer of protocol's status code: its status line, then format.
    int sendStatus(SOCKET answer, kiv::players::Protocol protocol, int code, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    /// An RTSP refusal of code: its status line, the request's CSeq and the date.
    int sendRefusal(SOCKET answer, int code, const CRTSPReq& r);
    /// The answer formatted into m_send: its length, or -1 (nothing kept)
    /// when it does not fit.
    int formatAnswer(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// The same after head, which is copied as it stands.
    int vformatAnswer(const char* format, va_list args, const std::string& head = std::string());
    /// Sends the length bytes formatted into m_send.
    int sendFormatted(SOCKET answer, int length);
    /// Sends the header that head(length) writes into m_send followed by
    /// the SDP in m_sdp, cut to what the send buffer holds (length tells
    /// how much of it goes out).
    template <typename Head>
    int sendWithSdp(SOCKET answer, int sdpLength, Head head);
    int SendOptionsResp(SOCKET answer, const CRTSPReq& r);
    int SendDescribeResp_Live(SOCKET answer, const CRTSPReq& r);
    int SendDescribeResp_Mp4(SOCKET answer, const CRTSPReq& r);
    int SendDescribeResp_3gp(SOCKET answer, const CRTSPReq& r);
    int SendSetupResp(SOCKET answer, const CRTSPReq& r);
    int SendPlayResp_Rdt(SOCKET answer, const CRTSPReq& r);
    int SendPlayResp_3gp(SOCKET answer, const CRTSPReq& r);
    int SendPlayResp_Mpeg(SOCKET answer, const CRTSPReq& r);
    int SendShortOk(SOCKET answer, const CRTSPReq& r);
    int SendOkWithTimeout(SOCKET answer, const CRTSPReq& r);
    int SendStreamNotFound(SOCKET answer, const CRTSPReq& r);
    int SendUnsupportedTransport(SOCKET answer, const CRTSPReq& r);
    int SendServerError(SOCKET answer, const CRTSPReq& r);
    int SendNotImplemented(SOCKET answer, const CRTSPReq& r);
    /// 400 without a CSeq: the request had none to name.
    int SendBadRequest(SOCKET answer);
    int SendSessionNotFound(SOCKET answer, const CRTSPReq& r);
    int SendTunnelGetResp(SOCKET answer);
    int SendHttpNotImplemented(SOCKET answer, const CRTSPReq& r);
    int SendHttpNotFound(SOCKET answer);
    /// Session ids by the answers' rules.
    const char* idA(const CRTSPReq& r) const;
    const char* idD(const CRTSPReq& r) const;

    /// Prepares the RTP sockets of one SETUP; false when none could be opened.
    bool openChannels(const CRTSPReq& r, int index, int port1, int port2);
    bool rdtTransport() const;
    /// Closes the RDT sessions set aside while the session lock was held:
    /// their senders take that lock for every interleaved frame.
    void closeRetired();
    /// The RDT session a first SETUP prepares (never one already set up).
    CRDTSession& freshRdt();
    std::string streamId();

    CSessionNotifier* m_notifier{nullptr};
    CEncRecManager* m_receivers{nullptr};
    char m_sessionId[kIdChars + 1]{};
    /// The id the server knows the session by; never changed.
    char m_serverKeyId[kIdChars + 1]{};
    char m_tunnelCookie[kCookieChars + 1]{};
    SOCKET m_socket{INVALID_SOCKET};
    std::atomic<SOCKET> m_tunnelPartner{INVALID_SOCKET};
    char m_peerAddress[16]{};
    std::atomic<bool> m_quit{false};
    /// A tunnel POST is paired but its first body not yet handled.
    std::atomic<bool> m_partnerPending{false};
    /// Decoded tunnel text waits for this session's thread.
    std::atomic<bool> m_partnerTextWaiting{false};
    bool m_handedOver{false};
    bool m_closed{false};
    std::shared_ptr<PMutex> m_lock;
    /// The bytes written on the connection, while every write is counted:
    /// an RTSP request (with its interleaved data) or a failed send ends it.
    std::atomic<uint64_t> m_wireBytes{0};
    std::atomic<bool> m_wireCounted{true};

    CRequestBuffer m_main;
    /// The decoded text of the tunnel's POST connection.
    CRequestBuffer m_partnerText;
    CTunnelDecoder m_tunnelDecoder;
    char m_send[kSendBytes]{};
    char m_sdp[kSdpBytes]{};

    CEncReceiver* m_receiver{nullptr};
    std::shared_ptr<CPacketStream> m_packets;
    /// A RealMedia presentation kept aside by an initiate-session OPTIONS.
    CEncReceiver* m_previousReceiver{nullptr};
    std::shared_ptr<CPacketStream> m_previousPackets;
    bool m_hasPrevious{false};
    /// Set by DESCRIBE and by an initiate-session OPTIONS (the RealMedia
    /// presentation's place).
    bool m_presentation{false};
    CRTPSession m_rtp;
    std::unique_ptr<CRDTSession> m_rdt;
    /// The RDT session of a presentation kept aside by an initiate-session OPTIONS.
    std::unique_ptr<CRDTSession> m_previousRdt;
    std::vector<std::unique_ptr<CRDTSession>> m_retired;
    /// The packet stream of a file served over HTTP (made at its first GET).
    std::shared_ptr<CPacketStream> m_filePackets;
    CHTTPSession m_http;
    bool m_paused{false};
    /// A PLAY was answered: the connection stays open however quiet it is.
    bool m_playing{false};
    int m_setupCount{0};
    int m_transportKind{0};
    int m_streamKind{kStreamLive};
    std::atomic<bool> m_endOfStream{false};
};
