#include "kiv/rtsp/CRDTChannel.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Tick.h"
#include "kiv/rtsp/CRDTSession.h"
#include "kiv/rtsp/RdtPackets.h"
#include "kiv/rtsp/ServerClock.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

using kiv::platform::GetTickCount;
namespace rdt = kiv::rtsp::rdt;

namespace {
uint64_t wallMs()
{
    kiv::rtsp::WallClock now{};
    kiv::rtsp::wallClock(&now);
    return static_cast<uint64_t>(now.seconds) * 1000u + now.microseconds / 1000u;
}
uint16_t nextInSpace(uint16_t s) { return static_cast<uint16_t>((s + 1u) % rdt::kSequenceWrap); }
} // namespace

CRDTChannel::CRDTChannel() = default;

CRDTChannel::~CRDTChannel() { CThread::Stop(); }

int CRDTChannel::Initialize(CRDTSession* session, int mode, int stream, SOCKET socket,
                            std::shared_ptr<CPacketStream> packets)
{
    (void)stream; // one channel carries every stream of the feed
    m_session = session;
    m_mode = mode;
    m_socket = socket;
    m_packets = std::move(packets);
    for (int s = 0; s < 2; ++s) {
        m_nextSeq[s] = 0;
        m_lastSeq[s] = 0;
        m_lastTimestamp[s] = 0;
    }
    m_lastTimeB = 0;
    m_handled = 0;
    m_reportSent = false;
    m_lastReportMs = m_firstReportMs = 0;
    m_ended = false;
    m_initialised = session != nullptr;
    return 0;
}

int CRDTChannel::Start()
{
    if (!m_initialised)
        return -1;
    return CThread::Start();
}

std::size_t CRDTChannel::latencyReport(uint8_t* out)
{
    const uint64_t now = wallMs();
    if (m_reportSent && now - m_lastReportMs < kLatencyIntervalMs)
        return 0;
    if (!m_reportSent) {
        m_reportSent = true;
        m_firstReportMs = now;
    }
    m_lastReportMs = now;
    rdt::writeLatencyReport(out, static_cast<uint32_t>(static_cast<double>(now - m_firstReportMs) * 1.01));
    return rdt::kLatencyBytes;
}

int CRDTChannel::SendDataPacket(const MediaPacket& packet, uint32_t length)
{
    length = std::min<uint32_t>(length, static_cast<uint32_t>(packet.data.size()));
    std::vector<uint8_t> buffer(length + 256u);
    std::size_t at = latencyReport(buffer.data());
    const int s = packet.stream & 1;
    const uint32_t timestamp =
        packet.timeB + static_cast<uint32_t>(m_session->startPosition()) - m_session->startTimestamp(s);
    at += rdt::writeDataHeader(buffer.data() + at, packet.stream, packet.sequence, packet.marker, timestamp);
    std::copy(packet.data.begin(), packet.data.begin() + length, buffer.begin() + static_cast<long>(at));
    at += length;
    if (m_session->sendBuffer(m_socket, buffer.data(), at) < 0 && m_mode == CRDTSession::kModeTcp)
        return -1;
    return packet.sequence;
}

void CRDTChannel::endStream(bool eos, uint32_t idle)
{
    for (int s = 0; s < 2; ++s)
        m_lastSeq[s] = nextInSpace(m_lastSeq[s]);
    m_packets->setEndOfStream(false);
    logDebug(L"CRDTChannel::DoStreaming() : Sending 0xff06: eos=%d, to=%d", eos ? 1 : 0, static_cast<int>(idle));
    uint8_t end[rdt::kControlBytes];
    for (int round = 0; round < 2; ++round) {
        for (int s = 0; s < 2; ++s) {
            rdt::writeStreamEnd(end, s, m_lastSeq[s], m_lastTimestamp[s]);
            m_session->sendBuffer(m_socket, end, sizeof end);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(round == 0 ? 10 : 50));
    }
    m_ended = true;
}

int CRDTChannel::DoStreaming()
{
    logDebug(L"CRDTChannel::DoStreaming (%X): Entering", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    m_seek = false;
    uint32_t lastPass = GetTickCount();
    const bool live = m_packets && m_packets->IsLive();
    if (live)
        m_packets->WaitForStreams();
    int delay = 0;
    double wait = 0.0;
    // Sleeps in short steps, so that a stop is seen within 50 ms whatever the pacing asks.
    auto nap = [this](double ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<int64_t>(ms * 1000));
        while (!stopRequested()) {
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
        }
    };
    try {
        while (!stopRequested() && m_packets && m_session) {
            const int bytesPerSecond = (m_packets->GetAvgBitrate(1) + m_packets->GetAvgBitrate(0)) / 8;
            if (pauseRequested()) {
                lastPass = GetTickCount();
                if (!m_seek) {
                    nap(kPausedSleepMs);
                    continue;
                }
            }
            nap(delay >= 0 ? delay : wait);
            MediaPacketPtr packet;
            uint32_t length = 0;
            int next = 0;
            const int got = m_packets->GetPriorityPacket(&packet, &length, live, &next, 0);
            delay = next;
            const uint32_t now = GetTickCount();
            if (got != 1 || !packet) {
                const uint32_t idle = now - lastPass;
                const bool eos = m_packets->endOfStream();
                const int timeout = m_packets->GetEOSTimeOut();
                if ((eos && static_cast<int64_t>(idle) > timeout) || idle > kSilenceMs) {
                    endStream(eos, idle);
                    break;
                }
                wait = 5.0;
                continue;
            }
            const bool resent = packet->resent != 0;
            wait = rdt::transmissionWaitMs(length, bytesPerSecond, resent);
            const int s = packet->stream & 1;
            if (!resent) {
                if (m_seek && m_packets->GetStreamCount() != 2)
                    m_seek = false;
                m_lastTimeB = packet->timeB;
                packet->sequence = m_nextSeq[s];
                m_nextSeq[s] = nextInSpace(m_nextSeq[s]);
                m_lastSeq[s] = packet->sequence;
                m_lastTimestamp[s] = packet->timeB + static_cast<uint32_t>(m_session->startPosition()) -
                                     m_session->startTimestamp(s);
            }
            if (SendDataPacket(*packet, length) < 0) {
                // Half a frame may be on the connection: nothing after it would be understood.
                logError(L"CRDTChannel::DoStreaming (%X): the connection takes no more data",
                         static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
                break;
            }
            if (m_mode == CRDTSession::kModeUdp)
                m_packets->AddSentPacket(s, packet->sequence, m_handled, packet);
            packet.reset();
            ++m_handled;
            lastPass = now;
        }
    } catch (const std::exception&) {
        logError(L"CRDTChannel::DoStreaming (): Exception");
    }
    logDebug(L"CRDTChannel::DoStreaming(%X) Exiting", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    return 0;
}
