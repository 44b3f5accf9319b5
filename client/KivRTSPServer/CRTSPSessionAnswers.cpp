// The answer writers of CRTSPSession: one bounded format per answer into the
// 32768-byte send buffer (its last byte stays zero), its length checked
// before the one send. An answer that would not fit is not sent.
#include "kiv/rtsp/CRTSPSession.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/rtsp/CEncReceiver.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/NetSend.h"
#include "kiv/rtsp/HttpDownloadHead.h"
#include "kiv/rtsp/ServerClock.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <string>
#include <thread>

using kiv::players::Protocol;
using kiv::rtsp::formatGmtDate;
using kiv::rtsp::formatGmtDateBefore;

namespace {
// The RealMedia handshake texts: fixed values of this server. The server
// names of the answers below ("Helix DNA Server ...", "Trellan") are what the
// players check before they stream: like these, they stay as they are.
constexpr char kServerChallenge[] = "5d9e2c7a1b3f4086c2e1a9b7d4f60318";
// Sent as RealChallenge3 in the SETUP answers that start a new RDT session. The answers to the
// later SETUPs that reuse the session leave it out. It is a constant and is not computed from
// anything the player sent.
constexpr char kChallengeAnswer[] = "b4e1c08a7f2d3965e0a1c7b2d8f94e36a5c1d07b2e9f4a3c6d810";

// The date texts of one answer, both made at construction. An answer that prints "now" in Date,
// Expires and Last-Modified therefore shows the same second in each of them. The buffers hold one
// byte more than kDateTextChars, for the terminating zero.
struct Dates {
    char now[kiv::rtsp::kDateTextChars + 1];
    char halfYearAgo[kiv::rtsp::kDateTextChars + 1];
    Dates()
    {
        formatGmtDate(now, sizeof now, 0);
        formatGmtDateBefore(halfYearAgo, sizeof halfYearAgo, 0, 6, 0, 0, 0, 0);
    }
};

// The cast matches the %ld of the formats. A variadic call does not convert its arguments, so
// passing the number in another width would be undefined behaviour.
long cseqOf(const CRTSPReq& r) { return static_cast<long>(r.cseq()); }

/// The URL without one trailing "/".
std::string withoutSlash(const char* url)
{
    std::string u = url;
    // The empty test must come first, because back() on an empty string is undefined. "/live/"
    // becomes "/live", while "/live//" keeps one slash. The callers append "/streamid=0" and so
    // need the end without a slash.
    if (!u.empty() && u.back() == '/')
        u.pop_back();
    return u;
}
} // namespace

// The session id for an answer: the one the player sent if it is not empty, else this session's
// own. The pointer leads into the request or into this object, so it must not outlive either.
const char* CRTSPSession::idA(const CRTSPReq& r) const { return r.sessionId()[0] ? r.sessionId() : m_sessionId; }

// A stricter choice than idA: the player's id is echoed only if its second character is a letter.
// "1b22" is echoed, while "1234", a one-character id and an empty id give m_sessionId.
const char* CRTSPSession::idD(const CRTSPReq& r) const
{
    const char* id = r.sessionId();
    // Testing id[0] first makes id[1] readable, at worst as the terminating zero, which is not a
    // letter. The cast is needed because isalpha is undefined for negative char values.
    return id[0] && std::isalpha(static_cast<unsigned char>(id[1])) ? id : m_sessionId;
}

// Puts head and then the formatted text into m_send and returns their joint length, or -1 with the
// buffer emptied. The head is copied as plain bytes, so a percent sign in it is not read as a
// format. Nothing is sent here, and the next call overwrites the text.
int CRTSPSession::vformatAnswer(const char* format, va_list args, const std::string& head)
{
    std::memset(m_send, 0, sizeof m_send);
    // One byte is held back so that the last one stays zero. With the 32768-byte buffer, room is
    // 32767 and the longest answer accepted is 32766 bytes, since vsnprintf needs a byte of room
    // for its own terminator.
    const std::size_t room = sizeof m_send - 1;
    const std::size_t kept = std::min(head.size(), room);
    std::memcpy(m_send, head.data(), kept);
    // vsnprintf returns the length the full text would have had, not what it wrote, and that is
    // how an answer that was cut is noticed below. A head that fills the room leaves size 0 here:
    // nothing is written and the length test still refuses the answer.
    const int rest = std::vsnprintf(m_send + kept, room - kept, format, args);
    const int n = rest < 0 ? rest : static_cast<int>(kept) + rest;
    // A negative value is a format error and is kept apart from the sum above, so that the head's
    // length cannot turn it into a plausible count.
    if (n < 0 || n >= static_cast<int>(sizeof m_send) - 1) {
        logError(L"CRTSPSession %hs: answer longer than %d bytes, not sent", m_sessionId,
                 static_cast<int>(sizeof m_send - 1));
        m_send[0] = 0;
        return -1;
    }
    return n;
}

// Formats without sending, for a caller that must know the length of the head before it goes out:
// the HTTP download computes from it where the file part begins on the connection. The text must
// be sent with sendFormatted before anything else is formatted into m_send.
int CRTSPSession::formatAnswer(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vformatAnswer(format, args);
    va_end(args);
    return n;
}

// Sends what the last format call left in m_send. A length of -1 passes straight through, so
// callers can chain the two steps without a test between them. The result is NetSend's return
// value.
int CRTSPSession::sendFormatted(SOCKET answer, int length)
{
    if (length < 0)
        return -1;
    const long sent = kiv::rtsp::NetSend(answer, m_send, length, 0, false);
    // Bytes are counted for the session's own socket alone, since an answer may go out on a
    // different one. offerFilePart adds the head's length to m_wireBytes to place a file part, and
    // offers none once m_wireCounted is false.
    if (answer == m_socket) {
        // A failed send leaves unknown how much of it went out.
        if (sent == length)
            m_wireBytes += static_cast<uint64_t>(length);
        else
            m_wireCounted = false;
    }
    return static_cast<int>(sent);
}

// For answers whose format brings its own status line, such as the ready-made HTTP heads. RTSP
// answers go through sendStatus instead.
int CRTSPSession::sendAnswer(SOCKET answer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vformatAnswer(format, args);
    va_end(args);
    return sendFormatted(answer, n);
}

// Writes the status line for the protocol and code in front of the formatted headers. The format
// therefore starts with the first header and must itself end with the blank line that closes the
// head.
int CRTSPSession::sendStatus(SOCKET answer, kiv::players::Protocol protocol, int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vformatAnswer(format, args, kiv::players::statusLine(protocol, code));
    va_end(args);
    return sendFormatted(answer, n);
}

// Sends a head followed by the SDP in m_sdp. The head carries the length of the SDP, so the
// callable writes it into m_send for a given length and returns snprintf's count. It can be called
// twice and must give the same text apart from that number.
template <typename Head>
int CRTSPSession::sendWithSdp(SOCKET answer, int sdpLength, Head head)
{
    const int room = static_cast<int>(sizeof m_send) - 1;
    int length = sdpLength < 0 ? 0 : sdpLength;
    for (int pass = 0; pass < 2; ++pass) {
        std::memset(m_send, 0, sizeof m_send);
        const int h = head(length);
        // A count that reaches room means snprintf cut the head, and half a head is not sent.
        if (h < 0 || h >= room) {
            m_send[0] = 0;
            return -1;
        }
        if (h + length <= room) {
            std::memcpy(m_send + h, m_sdp, static_cast<std::size_t>(length));
            return static_cast<int>(kiv::rtsp::NetSend(answer, m_send, h + length, 0, false));
        }
        // Content-length tells what is sent: the SDP is cut to the room left.
        length = room - h;
    }
    m_send[0] = 0;
    return -1;
}

// Both forms list the same methods and differ in the RealChallenge1 header alone, so a change to
// one belongs in the other too. The session id comes from idD, not from idA as in most later
// answers.
int CRTSPSession::SendOptionsResp(SOCKET answer, const CRTSPReq& r)
{
    const Dates d;
    // The RealMedia challenge goes to RealMedia players only. Another player
    // that is offered it takes this server for a RealMedia one: it then
    // subscribes its streams anew and sends a second PLAY after the first,
    // and throws away what came in between, the stream's first seconds.
    if (!r.quirks().wantsRealChallenge)
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\nServer: "
                          "Helix DNA Server Version 10.1.1.67 (win32)\r\nPublic: OPTIONS, DESCRIBE, ANNOUNCE, PAUSE, "
                          "PLAY, SETUP, GET_PARAMETER, SET_PARAMETER, TEARDOWN\r\nStatsMask: 3\r\n\r\n",
                          cseqOf(r), d.now, idD(r));
    return sendStatus(answer, Protocol::kRtsp10, 200,
                      "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\nServer: Helix DNA "
                      "Server Version 10.1.1.67 (win32)\r\nPublic: OPTIONS, DESCRIBE, ANNOUNCE, PAUSE, PLAY, SETUP, "
                      "GET_PARAMETER, SET_PARAMETER, TEARDOWN\r\nRealChallenge1: %.80s\r\nStatsMask: 3\r\n\r\n",
                      cseqOf(r), d.now, idD(r), kServerChallenge);
}

// Builds the SDP from a common part and one section per stream, each appended where the previous
// one ended. m_receiver must be set: unlike the PLAY answers, this one does not test it.
int CRTSPSession::SendDescribeResp_Live(SOCKET answer, const CRTSPReq& r)
{
    const int streams = m_receiver->GetStreamCount();
    logDebug(L"CRTSPSession::SendDescribeResp_Live () StreamCount=%d", streams);
    std::memset(m_sdp, 0, sizeof m_sdp);
    int length = m_receiver->GetRealMediaSDP(r.urlHost(), m_sdp, static_cast<int>(sizeof m_sdp));
    // The loop stops as soon as a part fails, because the length then becomes -1. Such a failure,
    // or an empty common part, is answered with 500 rather than with half a description.
    for (int s = 0; s < streams && length > 0; ++s) {
        const int part = m_receiver->GetRealMediaSection(s, m_sdp + length, static_cast<int>(sizeof m_sdp) - length);
        length = part < 0 ? -1 : length + part;
    }
    if (length <= 0)
        return SendServerError(answer, r);
    const Dates d;
    const char* id = idA(r);
    // Made outside the lambda, which may run twice, and kept in a named string so that c_str()
    // stays valid in both passes.
    const std::string ok = kiv::players::statusLine(Protocol::kRtsp10, 200);
    return sendWithSdp(answer, length, [&](int n) {
        return std::snprintf(m_send, sizeof m_send - 1,
                             "%sCSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\nLast-Modified: "
                             "%.80s\r\nContent-base: %.80s/\r\nETag: %.50s\r\nSession: %.50s;timeout=80\r\nVary: "
                             "User-Agent, ClientID\r\nContent-type: application/sdp\r\nContent-length: %d\r\n\r\n",
                             ok.c_str(), cseqOf(r), d.now, id, d.now, r.url(), id, id, n);
    });
}

// The whole SDP comes from one GetRtpSDP call, with no sections to append. This answer carries no
// Session header, while the 3gp one below does. Here too m_receiver must be set.
int CRTSPSession::SendDescribeResp_Mp4(SOCKET answer, const CRTSPReq& r)
{
    std::memset(m_sdp, 0, sizeof m_sdp);
    const int length = m_receiver->GetRtpSDP(&r, m_sdp, static_cast<int>(sizeof m_sdp));
    if (length <= 0)
        return SendServerError(answer, r);
    const Dates d;
    const std::string ok = kiv::players::statusLine(Protocol::kRtsp10, 200);
    return sendWithSdp(answer, length, [&](int n) {
        return std::snprintf(m_send, sizeof m_send - 1,
                             "%sServer: Trellan\r\nCSeq: %ld\r\nLast-Modified: %.80s\r\nCache-Control: "
                             "must-revalidate\r\nContent-length: %d\r\nDate: %.80s\r\nExpires: %.80s\r\nContent-type: "
                             "application/sdp\r\nx-Accept-Retransmit: our-retransmit\r\nx-Accept-Dynamic-Rate: "
                             "1\r\nContent-base: %.80s/\r\n\r\n",
                             ok.c_str(), cseqOf(r), d.now, n, d.now, d.now, r.url());
    });
}

int CRTSPSession::SendDescribeResp_3gp(SOCKET answer, const CRTSPReq& r)
{
    std::memset(m_sdp, 0, sizeof m_sdp);
    // A tunnelled player gets the same kind of SDP as in the Mp4 answer; the others get the one
    // from GetSDPFile. Either way a length of zero or less leads to 500.
    const int length = r.tunnelled() ? m_receiver->GetRtpSDP(&r, m_sdp, static_cast<int>(sizeof m_sdp))
                                     : m_receiver->GetSDPFile(nullptr, nullptr, m_sdp, static_cast<int>(sizeof m_sdp), &r);
    if (length <= 0)
        return SendServerError(answer, r);
    // Logged before sending, so the log shows the full SDP even where sendWithSdp has to cut it.
    if (isDebugLogEnabled())
        logDebug(L"DESCRIBE SDP:\n%hs", m_sdp);
    const Dates d;
    const std::string ok = kiv::players::statusLine(Protocol::kRtsp10, 200);
    return sendWithSdp(answer, length, [&](int n) {
        return std::snprintf(m_send, sizeof m_send - 1,
                             "%sServer: Trellan\r\nCSeq: %ld\r\nLast-Modified: %.80s\r\nCache-Control: "
                             "must-revalidate\r\nContent-length: %d\r\nDate: %.80s\r\nExpires: %.80s\r\nContent-type: "
                             "application/sdp\r\nx-Accept-Retransmit: our-retransmit\r\nx-Accept-Dynamic-Rate: "
                             "1\r\nSession: %.50s;timeout=80\r\nContent-base: %.80s/\r\n\r\n",
                             ok.c_str(), cseqOf(r), d.halfYearAgo, n, d.now, d.now, m_sessionId, r.url());
    });
}

// Opens the UDP channel of one track towards the player's ports, trying up to kChannelAttempts
// times until OpenUdp returns 0. Only indexes 0 and 1 exist, so a request whose track number is 0
// or above 2 fails here before a port is touched.
bool CRTSPSession::openChannels(const CRTSPReq& r, int index, int port1, int port2)
{
    (void)r;
    if (index < 0 || index > 1)
        return false;
    for (int attempt = 0; attempt < kChannelAttempts; ++attempt)
        if (m_rtp.OpenUdp(index, m_peerAddress, port1, port2) == 0)
            return true;
    return false;
}

// Prepares the transport the player asked for and answers with the ports or channels chosen. The
// sender is set up on the first SETUP, when m_setupCount is 0; later ones add their track to it.
// m_setupCount is only read here.
int CRTSPSession::SendSetupResp(SOCKET answer, const CRTSPReq& r)
{
    const Dates d;
    // Track numbers count from 1 and the channels from 0: track 1 uses index 0 and track 2 index
    // 1.
    const int index = r.trackNumber() - 1;
    const int kind = r.transportKind();
    const bool first = m_setupCount == 0;
    // Decides which of two answer forms is sent. Plain RTP/AVP names the ssrc for 3gp and Mp4
    // streams, RTP/AVP/UDP for 3gp alone; the other stream kinds get the short form.
    const bool withSsrc = (kind == kTransportRtpAvp && (m_streamKind == kStream3gp || m_streamKind == kStreamMp4)) ||
                          (kind == kTransportRtpAvpUdp && m_streamKind == kStream3gp);
    switch (kind) {
    case kTransportRtpAvp:
    case kTransportRtpAvpUdp: {
        if (!openChannels(r, index, r.clientPort1(), r.clientPort2()))
            return SendUnsupportedTransport(answer, r);
        // Comes after the ports are open, so a refused SETUP does not start the sender.
        if (first)
            m_rtp.InitUdp(this, m_packets, kind);
        if (!withSsrc)
            return sendStatus(answer, Protocol::kRtsp10, 200,
                              "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s\r\nTransport: "
                              "rtp/avp;unicast;client_port=%d-%d;server_port=%d-%d\r\n\r\n",
                              cseqOf(r), d.now, idA(r), r.clientPort1(), r.clientPort2(), m_rtp.serverPort(index),
                              m_rtp.serverRtcpPort(index));
        char ssrc[16];
        // Eight hex digits with leading zeros: 0x1a2b becomes "00001a2b". With the terminator that
        // is 9 of the 16 bytes.
        std::snprintf(ssrc, sizeof ssrc, "%08x", m_rtp.ssrc(index));
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "Server: Trellan\r\nCSeq: %ld\r\nLast-Modified: %.80s\r\nCache-Control: "
                          "must-revalidate\r\nSession: %.50s\r\nDate: %.80s\r\nExpires: %.80s\r\nTransport: "
                          "%s;unicast;client_port=%d-%d;server_port=%d-%d;ssrc=%.10s\r\nx-Transport-Options: "
                          "late-tolerance=2.900000\r\n\r\n",
                          cseqOf(r), d.halfYearAgo, m_sessionId, d.now, d.now,
                          kind == kTransportRtpAvp ? "RTP/AVP" : "RTP/AVP/UDP", r.clientPort1(), r.clientPort2(),
                          m_rtp.serverPort(index), m_rtp.serverRtcpPort(index), ssrc);
    }
    case kTransportRawUdp:
        // This transport has a single channel, so index 0 is used whatever track was named, and
        // there is no second client port.
        if (!openChannels(r, 0, r.clientPort1(), 0))
            return SendUnsupportedTransport(answer, r);
        if (first)
            m_rtp.InitUdp(this, m_packets, kind);
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\nTransport: "
                          "RAW/RAW/UDP;unicast;client_port=%d;server_port=%d\r\n\r\n",
                          cseqOf(r), d.now, idA(r), r.clientPort1(), m_rtp.serverPort(0));
    case kTransportRtpAvpTcp: {
        const int track = r.trackNumber();
        // Without channel numbers from the player, each track gets its own pair: track 1 takes 0-1
        // and track 2 takes 2-3. Numbers the player did give are kept.
        const int rtp = r.clientPort1() < 0 ? 2 * track - 2 : r.clientPort1();
        const int rtcp = r.clientPort2() < 0 ? 2 * track - 1 : r.clientPort2();
        // An interleaved frame holds its channel in one byte, hence the limit of 255. The range is
        // tested before SetPorts runs, so a bad number changes nothing; track 0 without given
        // channels yields -2 and is refused here.
        if (rtp < 0 || rtp > 255 || rtcp < 0 || rtcp > 255 || m_rtp.SetPorts(index, rtp, rtcp) != 0)
            return SendUnsupportedTransport(answer, r);
        // Media and answers share the RTSP connection in this mode, so the sender is given the
        // session's socket and its lock.
        if (first)
            m_rtp.InitInterleaved(this, m_socket, m_lock, m_packets);
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "Server: Trellan\r\nCseq: %ld\r\nLast-Modified: %.80s\r\nCache-Control: "
                          "must-revalidate\r\nSession: %.50s\r\nDate: %.80s\r\nExpires: %.80s\r\nTransport: "
                          "RTP/AVP/TCP;unicast;interleaved=%d-%d\r\n\r\n",
                          cseqOf(r), d.halfYearAgo, m_sessionId, d.now, d.now, rtp, rtcp);
    }
    case kTransportRdtUdp: {
        if (m_streamKind != kStreamLive || r.rdtClientPort() < 1)
            return SendUnsupportedTransport(answer, r);
        // A further stream joins the running RDT session: it is told the same server port, and the
        // handshake headers of the first answer are not repeated.
        if (!first && m_rdt)
            return sendStatus(answer, Protocol::kRtsp10, 200,
                              "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s\r\nRDTFeatureLevel: "
                              "2\r\nTransport: x-real-rdt/udp;client_port=%d;server_port=%d\r\n\r\n",
                              cseqOf(r), d.now, idA(r), r.rdtClientPort(), m_rdt->serverPort());
        // After this call m_rdt is not null, which the attempts and the answer below rely on.
        freshRdt();
        bool ready = false;
        // Each attempt takes the next server port: a busy one is passed over.
        for (int attempt = 0; attempt < kChannelAttempts && !ready; ++attempt)
            ready = m_rdt->InitUdp(this, m_peerAddress, r.rdtClientPort(), m_packets) >= 0;
        if (!ready)
            return SendUnsupportedTransport(answer, r);
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\nReconnect: "
                          "true\r\nRDTFeatureLevel: 2\r\nRealChallenge3: %.80s\r\nTransport: "
                          "x-real-rdt/udp;client_port=%d;server_port=%d\r\n\r\n",
                          cseqOf(r), d.now, idA(r), kChallengeAnswer, r.rdtClientPort(), m_rdt->serverPort());
    }
    case kTransportRdtTcp:
        if (m_streamKind != kStreamLive)
            return SendUnsupportedTransport(answer, r);
        // The pause stands before both answers, so it delays the SETUP of each stream and blocks
        // this thread meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRdtTcpSetupPauseMs));
        if (!first && m_rdt)
            return sendStatus(answer, Protocol::kRtsp10, 200,
                              "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s\r\nRDTFeatureLevel: "
                              "2\r\nTransport: x-real-rdt/tcp;interleaved=%d\r\n\r\n",
                              cseqOf(r), d.now, idA(r), r.trackNumber());
        if (freshRdt().InitInterleaved(this, m_socket, m_lock, m_packets) < 0)
            return 0;
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\nReconnect: "
                          "true\r\nRDTFeatureLevel: 2\r\nRealChallenge3: %.80s\r\nTransport: "
                          "x-real-rdt/tcp;interleaved=%d\r\n\r\n",
                          cseqOf(r), d.now, idA(r), kChallengeAnswer, r.trackNumber());
    default:
        // Anything unrecognised.
        return SendUnsupportedTransport(answer, r);
    }
}

// Makes m_rdt a session that has not been initialised and returns it. The old one is moved to
// m_retired instead of being destroyed on the spot.
CRDTSession& CRTSPSession::freshRdt()
{
    // A session set up before (an OPTIONS restarted the count) may be
    // sending: it is closed once the lock is free, and a new one takes over.
    if (m_rdt && m_rdt->initialised())
        m_retired.push_back(std::move(m_rdt));
    // The move above leaves m_rdt null, so a new session is made then. One that exists but was
    // never initialised is kept and used again.
    if (!m_rdt)
        m_rdt = std::make_unique<CRDTSession>();
    return *m_rdt;
}

// Reports the sequence number of each stream and the range that will play. A missing receiver or
// RDT session counts as zero streams, duration and times, which leads to the open range at the
// end.
int CRTSPSession::SendPlayResp_Rdt(SOCKET answer, const CRTSPReq& r)
{
    const Dates d;
    const int streams = m_receiver ? m_receiver->GetStreamCount() : 0;
    const double duration = m_receiver ? m_receiver->GetDuration() : 0.0;
    const uint32_t t0 = m_rdt ? m_rdt->GetLastTime(0) : 0;
    const uint32_t t1 = m_rdt ? m_rdt->GetLastTime(1) : 0;
    const long seq0 = m_rdt ? m_rdt->GetNextSeq(0) : 0;
    const long seq1 = m_rdt ? m_rdt->GetNextSeq(1) : 0;
    // The start in milliseconds: 12.5 seconds gives 12500. If neither stream has a last time yet,
    // 0 is reported whatever start was asked for.
    const long rtpTime = t0 == 0 && t1 == 0 ? 0 : static_cast<long>(r.rangeStart() * 1000);
    const std::string url = withoutSlash(r.url());
    char info[512] = {};
    // Any stream count other than 1 or 2 leaves info empty, and the RTP-Info header then goes out
    // without a value.
    if (streams == 1)
        std::snprintf(info, sizeof info, "url=%.100s/streamid=0;seq=%ld;rtptime=%ld", url.c_str(), seq0, rtpTime);
    else if (streams == 2)
        std::snprintf(info, sizeof info,
                      "url=%.100s/streamid=0;seq=%ld;rtptime=%ld, url=%.100s/streamid=1;seq=%ld;rtptime=%ld",
                      url.c_str(), seq0, rtpTime, url.c_str(), seq1, rtpTime);
    // A start and end can be named only if the duration is known and the player asked for a start.
    // Otherwise the range is given as "0-".
    if (duration > 0 && r.rangeStart() >= 0) {
        if (m_rdt)
            m_rdt->SetStart(static_cast<int>(r.rangeStart()) * 1000, t0, t1);
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\nRTP-Info: "
                          "%.200s\r\nRange: npt=%.3f-%.3f\r\n\r\n",
                          cseqOf(r), d.now, idA(r), info, r.rangeStart(), duration);
    }
    return sendStatus(answer, Protocol::kRtsp10, 200,
                      "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\nRTP-Info: "
                      "%.200s\r\nRange: npt=0-\r\n\r\n",
                      cseqOf(r), d.now, m_sessionId, info);
}

// Picks one of three Range forms: the asked range if it has an end, an open one from the current
// position, or "0-" if the duration is unknown. The tracks are named from 1 while m_rtp counts
// them from 0.
int CRTSPSession::SendPlayResp_3gp(SOCKET answer, const CRTSPReq& r)
{
    const int streams = m_receiver ? m_receiver->GetStreamCount() : 0;
    const double duration = m_receiver ? m_receiver->GetDuration() : 0.0;
    char info[512] = {};
    if (streams == 1)
        std::snprintf(info, sizeof info, "url=trackID=1;seq=%d;rtptime=%d", m_rtp.GetNextSeq(0),
                      static_cast<int>(m_rtp.GetLastRtpTime(0)));
    else if (streams == 2)
        std::snprintf(info, sizeof info, "url=trackID=1;seq=%d;rtptime=%d,url=trackID=2;seq=%d;rtptime=%d",
                      m_rtp.GetNextSeq(0), static_cast<int>(m_rtp.GetLastRtpTime(0)), m_rtp.GetNextSeq(1),
                      static_cast<int>(m_rtp.GetLastRtpTime(1)));
    const double start = r.rangeStart();
    if (duration > 0 && r.rangeEnd() > 0)
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "Server: Trellan\r\nCSeq: %ld\r\nSession: %.50s\r\nRange: "
                          "npt=%.3f-%.3f\r\nRTP-Info: %.200s\r\n\r\n",
                          cseqOf(r), m_sessionId, start < 0 ? 0.0 : start, r.rangeEnd(), info);
    if (duration > 0) {
        // Time A is the feed's clock in microseconds.
        const double position = start < 0 ? m_rtp.GetLastTimeA() / 1.0e6 : start;
        return sendStatus(answer, Protocol::kRtsp10, 200,
                          "Server: Trellan\r\nCSeq: %ld\r\nSession: %.50s\r\nRange: "
                          "npt=%.3f-\r\nRTP-Info: %.200s\r\n\r\n",
                          cseqOf(r), m_sessionId, position, info);
    }
    return sendStatus(answer, Protocol::kRtsp10, 200,
                      "Server: Trellan\r\nCSeq: %ld\r\nSession: %.50s\r\nRange: npt=0-\r\nRTP-Info: "
                      "%.200s\r\n\r\n",
                      cseqOf(r), m_sessionId, info);
}

// Unlike the other PLAY answers, this one gives neither sequence numbers nor RTP times and does
// not depend on the duration. A negative start is reported as 0, and the Scale is the one from the
// request.
int CRTSPSession::SendPlayResp_Mpeg(SOCKET answer, const CRTSPReq& r)
{
    const int streams = m_receiver ? m_receiver->GetStreamCount() : 0;
    const char* info = streams == 1 ? "url=trackID=1" : streams == 2 ? "url=trackID=1, url=trackID=2" : "";
    const double start = r.rangeStart() < 0 ? 0.0 : r.rangeStart();
    return sendStatus(answer, Protocol::kRtsp10, 200,
                      "Server: Trellan\r\nCSeq: %ld\r\nSession: %.50s\r\nRange: npt=%.3f-\r\nScale: "
                      "%.3f\r\nRTP-Info: %.200s\r\n\r\n",
                      cseqOf(r), m_sessionId, start, r.scale(), info);
}

int CRTSPSession::SendShortOk(SOCKET answer, const CRTSPReq& r)
{
    const Dates d;
    return sendStatus(answer, Protocol::kRtsp10, 200, "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s\r\n\r\n", cseqOf(r),
                      d.now, r.sessionId());
}

// Takes the id from idA, so the Session header has the session's own id when the request brought
// none. SendShortOk prints the request's id as it is.
int CRTSPSession::SendOkWithTimeout(SOCKET answer, const CRTSPReq& r)
{
    const Dates d;
    return sendStatus(answer, Protocol::kRtsp10, 200, "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\n\r\n",
                      cseqOf(r), d.now, idA(r));
}

int CRTSPSession::SendStreamNotFound(SOCKET answer, const CRTSPReq& r)
{
    return sendRefusal(answer, 404, r);
}

int CRTSPSession::SendUnsupportedTransport(SOCKET answer, const CRTSPReq& r)
{
    return sendRefusal(answer, 461, r);
}

int CRTSPSession::SendServerError(SOCKET answer, const CRTSPReq& r)
{
    return sendRefusal(answer, 500, r);
}

int CRTSPSession::SendNotImplemented(SOCKET answer, const CRTSPReq& r)
{
    return sendRefusal(answer, 501, r);
}

// The common form of the refusals: the code picks the status line, and the CSeq lets the player
// match the refusal to its request. No Session header is sent.
int CRTSPSession::sendRefusal(SOCKET answer, int code, const CRTSPReq& r)
{
    const Dates d;
    return sendStatus(answer, Protocol::kRtsp10, code, "CSeq: %ld\r\nDate: %.80s\r\n\r\n", cseqOf(r), d.now);
}

// Takes no request, so there is no CSeq to return and the answer carries the date alone.
int CRTSPSession::SendBadRequest(SOCKET answer)
{
    const Dates d;
    return sendStatus(answer, Protocol::kRtsp10, 400, "Date: %.80s\r\n\r\n", d.now);
}

int CRTSPSession::SendSessionNotFound(SOCKET answer, const CRTSPReq& r)
{
    return sendRefusal(answer, 454, r);
}

// Opens the download half of an RTSP-over-HTTP tunnel. No Content-Length is given, so by HTTP's
// rules the body runs until the connection closes, which leaves room for RTSP answers to follow.
int CRTSPSession::SendTunnelGetResp(SOCKET answer)
{
    const Dates d;
    return sendStatus(answer, Protocol::kHttp10, 200,
                      "Server: Trellan\r\nConnection: close\r\nDate: %.80s\r\nCache-Control: "
                      "no-store\r\nPragma: no-cache\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n",
                      d.now);
}

int CRTSPSession::SendHttpNotImplemented(SOCKET answer, const CRTSPReq& r)
{
    const Dates d;
    return sendStatus(answer, Protocol::kHttp11, 501, "CSeq: %ld\r\nDate: %.80s\r\nSession: %.50s;timeout=80\r\n\r\n",
                      cseqOf(r), d.now, m_sessionId);
}

int CRTSPSession::SendHttpNotFound(SOCKET answer)
{
    // The text goes through "%s" so that a percent sign in it is sent as it is. A temporary string
    // returned by notFound() lives until the call is over, so the pointer stays valid.
    return sendAnswer(answer, "%s", HttpDownloadHead::notFound().c_str());
}
