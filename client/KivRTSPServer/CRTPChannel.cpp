#include "kiv/rtsp/CRTPChannel.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/rtsp/CRTCPPacket.h"
#include "kiv/rtsp/CRTPPacket.h"
#include "kiv/rtsp/CRTPSession.h"
#include "kiv/rtsp/CRTSPReq.h"
#include "kiv/rtsp/NetSend.h"
#include "kiv/rtsp/ServerClock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <exception>
#include <thread>

using kiv::platform::GetTickCount;

namespace {
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
} // namespace

CRTPChannel::CRTPChannel() : m_socketLock(std::make_shared<PMutex>(true))
{
    m_ssrc[0] = kiv::rtsp::randomU32();
    m_ssrc[1] = kiv::rtsp::randomU32();
}

CRTPChannel::~CRTPChannel() { CThread::Stop(); }

int CRTPChannel::Initialize(CRTPSession* parent, int kind, int stream, SOCKET rtp, SOCKET rtcp,
                            std::shared_ptr<CPacketStream> packets)
{
    const int s = stream & 1;
    m_parent = parent;
    m_kind = kind;
    m_rtp[s] = rtp;
    m_rtcp[s] = rtcp;
    m_packets = std::move(packets);
    m_sequence[s] = 0;
    m_packetCount[s] = 0;
    m_octetCount[s] = 0;
    m_rtcpRtpTime[s] = 0;
    m_haveFirst[s] = false;
    m_broken = false;
    m_payloadType[s] = m_packets ? m_packets->GetRtpmapId(s) : 96;
    m_initialised = true;
    return 0;
}

int CRTPChannel::InitializeInterleaved(CRTPSession* parent, int kind, int stream, SOCKET tcp,
                                       std::shared_ptr<CPacketStream> packets)
{
    Initialize(parent, kind, stream, INVALID_SOCKET, INVALID_SOCKET, std::move(packets));
    m_tcp = tcp;
    return 0;
}

void CRTPChannel::SetInterleaveLock(std::shared_ptr<PMutex> lock)
{
    if (lock)
        m_socketLock = std::move(lock);
}

int CRTPChannel::Start()
{
    if (!m_initialised)
        return -1;
    logDebug(L"CRTPChannel::Start() Called!!!!!");
    return CThread::Start();
}

int CRTPChannel::Drain()
{
    m_discard = true;
    for (int i = 0; i < 50 && m_packets && m_packets->queueSize(0) > 0; ++i)
        sleepMs(30);
    return 0;
}

int CRTPChannel::transmit(int stream, bool rtcp, const uint8_t* bytes, std::size_t length)
{
    const int s = stream & 1;
    if (m_kind == kTransportRtpAvpTcp) {
        if (m_tcp == INVALID_SOCKET || length > kMaxFrame || m_broken)
            return -1;
        m_frame[0] = '$';
        const int channel = rtcp ? m_parent->serverRtcpPort(s) : m_parent->serverPort(s);
        m_frame[1] = static_cast<uint8_t>(channel);
        m_frame[2] = static_cast<uint8_t>(length >> 8);
        m_frame[3] = static_cast<uint8_t>(length);
        if (bytes != m_frame + 4)
            std::memmove(m_frame + 4, bytes, length);
        const std::size_t total = length + 4;
        PScopedLock hold(*m_socketLock);
        // The whole frame or none: half a frame would cost the player its
        // framing. A player that stops reading for the retries' span ends
        // the channel.
        if (kiv::rtsp::NetSend(m_tcp, m_frame, static_cast<long>(total), 0, false) < 0) {
            const int error = kiv::platform::socketLastError();
            // A player that has gone (closed or reset its connection) is
            // the ordinary end of a session, not a fault of the server.
            if (error == EPIPE || error == ECONNRESET)
                logInfo(L"CRTPChannel::sendPacket: the player closed the connection (%d)", error);
            else
                logError(L"CRTPChannel::sendPacket err: %d", error);
            m_broken = true;
            return -1;
        }
        return 0;
    }
    const SOCKET socket = rtcp ? m_rtcp[s] : m_rtp[s];
    if (socket == INVALID_SOCKET)
        return -1;
    for (int attempt = 0; attempt <= kWouldBlockRetries; ++attempt) {
        const ssize_t n = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (n >= 0)
            return 0;
        const int error = kiv::platform::socketLastError();
        if (error == EINTR || kiv::platform::isWouldBlock(error))
            continue;
        // A client port that refuses (ICMP) reports here: a player that
        // closed its ports before its TEARDOWN, the ordinary end of a
        // session. The stream goes on until the TEARDOWN or the BYE.
        if (error == ECONNREFUSED)
            logInfo(L"CRTPChannel::sendPacket: the player's port refused the packet (%d)", error);
        else
            logError(L"CRTPChannel::sendPacket err: %d", error);
        return -1;
    }
    return 0;
}

int CRTPChannel::sendPacket(int stream, int payloadType, const MediaPacket& packet, uint32_t length)
{
    const int s = stream & 1;
    if (length > packet.data.size())
        length = static_cast<uint32_t>(packet.data.size());
    std::size_t size;
    uint8_t* const out = m_frame + 4;
    const std::size_t room = kMaxFrame;
    if (m_kind == kTransportRawUdp) {
        if (length > room)
            return -1;
        std::memcpy(out, packet.data.data(), length);
        size = length;
    } else {
        size = CRTPPacket::Build(out, room, m_sequence[s], packet.timeB, m_ssrc[s], payloadType, packet.marker != 0,
                                 packet.data.data(), length);
        if (size == 0)
            return -1;
    }
    m_octetCount[s] += length;
    m_rtcpRtpTime[s] = packet.timeB;
    ++m_packetCount[s];
    ++m_sequence[s];
    return transmit(s, false, out, size);
}

int CRTPChannel::SendRTCP(int stream, uint32_t ntpSeconds, uint32_t ntpFraction, bool bye)
{
    const int s = stream & 1;
    if (m_kind == kTransportRawUdp)
        return 0;
    uint8_t compound[CRTCPPacket::kMaxCompoundBytes];
    const CRTCPPacket::Report report{m_ssrc[s],      ntpSeconds,          ntpFraction,
                                     m_rtcpRtpTime[s], m_packetCount[s], m_octetCount[s]};
    const std::size_t n = CRTCPPacket::BuildCompound(compound, sizeof compound, report, bye);
    if (n == 0)
        return -1;
    return transmit(s, true, compound, n) == 0 ? static_cast<int>(n) : -1;
}

void CRTPChannel::noteMediaTime(int stream, uint32_t timeA)
{
    const int s = stream & 1;
    if (!m_haveMedia[s]) {
        m_haveMedia[s] = true;
        m_media[s] = timeA;
    } else {
        // Time A carries the low 32 bits: each step is taken as a signed
        // difference, so a wrap goes on and a small step back stays small.
        m_media[s] = static_cast<uint64_t>(static_cast<int64_t>(m_media[s]) +
                                           static_cast<int32_t>(timeA - m_lastMediaA[s]));
    }
    m_lastMediaA[s] = timeA;
    if (!m_clockSet) {
        kiv::rtsp::NtpTime now{};
        kiv::rtsp::ntpTimestamp(&now);
        m_clockNtp = (static_cast<uint64_t>(now.seconds) << 32) | now.fraction;
        m_clockMedia = m_media[s];
        m_clockSet = true;
    }
}

kiv::rtsp::NtpTime CRTPChannel::reportTime(int stream) const
{
    const int s = stream & 1;
    kiv::rtsp::NtpTime out{};
    if (!m_clockSet || !m_haveMedia[s]) {
        kiv::rtsp::ntpTimestamp(&out);
        return out;
    }
    const int64_t micros = static_cast<int64_t>(m_media[s] - m_clockMedia);
    // Microseconds in NTP units (2^32 per second), signed: a stream whose
    // first packet lies before the other's first comes out earlier.
    const int64_t units = (micros / 1000000) * (int64_t{1} << 32) + (micros % 1000000) * (int64_t{1} << 32) / 1000000;
    const uint64_t ntp = m_clockNtp + static_cast<uint64_t>(units);
    out.seconds = static_cast<uint32_t>(ntp >> 32);
    out.fraction = static_cast<uint32_t>(ntp);
    return out;
}

void CRTPChannel::endStream()
{
    logDebug(L"CRTPChannel::DoStreaming() : EOS so closing");
    if (m_packets)
        m_packets->setEndOfStream(false);
    m_lastSeqSent[0] = static_cast<uint16_t>(m_lastSeqSent[0] + 1);
    m_lastSeqSent[1] = static_cast<uint16_t>(m_lastSeqSent[1] + 1);
    if (m_kind != kTransportRawUdp) {
        const int streams = m_packets && m_packets->GetStreamCount() > 1 ? 2 : 1;
        for (int round = 0; round < 2; ++round)
            for (int s = 0; s < streams; ++s) {
                const kiv::rtsp::NtpTime ntp = reportTime(s);
                SendRTCP(s, ntp.seconds, ntp.fraction, true);
            }
    }
    if (m_parent)
        m_parent->setEnded();
}

uint32_t CRTPChannel::waitUntil(uint32_t due)
{
    uint32_t now = GetTickCount();
    while (!stopRequested()) {
        const int32_t left = static_cast<int32_t>(due - now);
        if (left <= 0)
            break;
        // In short steps, so that a TEARDOWN is not kept waiting.
        sleepMs(std::min(left, 20));
        now = GetTickCount();
    }
    return now;
}

int CRTPChannel::DoStreaming()
{
    m_discard = false;
    uint32_t lastPacket = GetTickCount();
    bool reportDue[2]{true, true};
    uint32_t lastReport = 0;
    kiv::rtsp::NtpTime ntp{};
    kiv::rtsp::ntpTimestamp(&ntp);
    uint32_t windowStart = GetTickCount();
    uint64_t bytesSent = 0;
    uint64_t bytesResent = 0;
    logDebug(L"CRTPChannel::DoStreaming() SENDING STREAM");
    while (!stopRequested() && m_packets) {
        if (pauseRequested()) {
            sleepMs(50);
            // Idle time while paused is no silence of the feed, and the
            // media clock goes on from the first packet after it.
            lastPacket = GetTickCount();
            m_pacer.restart();
            continue;
        }
        MediaPacketPtr packet;
        uint32_t length = 0;
        int delay = 0;
        int got;
        try {
            got = m_packets->GetPriorityPacket(&packet, &length, false, &delay, 1);
        } catch (const std::exception&) {
            logError(L"CRTPChannel::DoStreaming (): Exception _PacketStream->GetPriorityPacket()");
            break;
        }
        uint32_t now = GetTickCount();
        if (got == 1 && packet) {
            const int s = packet->stream & 1;
            if (m_discard)
                m_pacer.restart();
            if (!m_discard) {
                // Both streams at the media's clock (the queue's own delay
                // is half of it, and for one stream only).
                (void)delay;
                now = waitUntil(m_pacer.dueAt(packet->timeA, now));
                if (!m_haveFirst[s]) {
                    m_haveFirst[s] = true;
                    m_firstTimeB[s] = packet->timeB;
                }
                // RTP time wraps: only what precedes the stream's first
                // packet (modulo 2^32) is late.
                if (static_cast<int32_t>(packet->timeB - m_firstTimeB[s]) < 0) {
                    logDebug(L"RTP PKT: Str=%hu, RTPTS=%u, NTP=%u, SZ=%hu", packet->stream, packet->timeB,
                             packet->timeA, static_cast<uint16_t>(length));
                    continue;
                }
                const uint16_t used = m_sequence[s];
                sendPacket(s, m_payloadType[s], *packet, length);
                noteMediaTime(s, packet->timeA);
                if (m_broken) {
                    // The connection is gone: nothing more can reach the player.
                    if (m_parent)
                        m_parent->setEnded();
                    break;
                }
                (packet->resent ? bytesResent : bytesSent) += length;
                m_lastRtpSent[s] = packet->timeB;
                m_lastSeqSent[s] = used;
                m_sentAny[s] = true;
                if (s == 0)
                    m_lastTimeA = packet->timeA;
                if (m_kind != kTransportRawUdp) {
                    if (now - lastReport > kReportIntervalMs && lastReport != 0)
                        reportDue[0] = reportDue[1] = true;
                    if (reportDue[s]) {
                        ntp = reportTime(s);
                        SendRTCP(s, ntp.seconds, ntp.fraction, false);
                        reportDue[s] = false;
                        lastReport = now == 0 ? 1 : now;
                    }
                }
            }
            packet.reset();
            const uint32_t window = now - windowStart;
            if (window > kBitrateWindowMs) {
                logInfo(L"RTP Session: %p Sending bitrate = %8.3fkbp, Resending bitrate= %.3fkbp, Discarted "
                        L"bitrate= %.3fkbp \n",
                        static_cast<void*>(this), bytesSent * 8.0 / window, bytesResent * 8.0 / window, 0.0);
                windowStart = now;
                bytesSent = bytesResent = 0;
            }
            lastPacket = now;
            continue;
        }
        const uint32_t idle = now - lastPacket;
        const bool eos = m_packets->endOfStream();
        const uint32_t timeout = static_cast<uint32_t>(std::max(0, m_packets->GetEOSTimeOut()));
        if ((eos && idle >= timeout) || idle > kSilenceMs) {
            endStream();
            break;
        }
        sleepMs(1);
    }
    return 0;
}
