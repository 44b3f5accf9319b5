/*
 * Sends the body of an HTTP response to a player, from a file or from a queue of stream packets.
 * Initialize sets the socket, the shared lock and the announced range, and must come before any
 * sending. SendFileAhead can then send the start of a file without waiting, and Run sends the rest
 * in a loop. Both add to m_bytesSent, from which bytesLeft works out what is still owed, and
 * socket writes are made under the shared lock. When the body is done Run calls Close, which shuts
 * the connection down and tells the parent.
 */
#include "kiv/rtsp/CHTTPSession.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Tick.h"
#include "kiv/rtsp/CRTSPSession.h"
#include "kiv/rtsp/CStreamControl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {
constexpr int kSendWaitMs = 10;
// With 10 ms a wait, one call puts up with a full socket for about 100 seconds in all.
constexpr int kSendWaits = 10000;
constexpr int kRangeWaitMs = 100;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
} // namespace

// Stop is called while the members that Run uses still exist.
CHTTPSession::~CHTTPSession() { Stop(); }

// Sets the session up for one response and resets the counters and the read position, so it can be
// called again for another range. A negative start or end means that this bound is not given. The
// result is always 0.
int CHTTPSession::Initialize(CRTSPSession* parent, SOCKET socket, std::shared_ptr<PMutex> lock,
                             std::shared_ptr<CPacketStream> packets, const kiv::players::PlayerQuirks& player,
                             const char* url,
                             int64_t start, int64_t end, uint64_t length, bool close)
{
    // The stream's buffer sizes are set once, at the first call with a valid socket; the larger
    // file buffer below is set on each call that serves a file.
    if (!m_initialised && socket != INVALID_SOCKET) {
        const int size = kSocketBuffer;
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        m_initialised = true;
    }
    if (socket != INVALID_SOCKET && packets && packets->fileMode()) {
        // A file is sent as fast as the player takes it: a send buffer of
        // the stream's size would cost a wake-up every 128 KiB and halve
        // the rate on a fast network.
        const int size = kFileSocketBuffer;
        ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    m_parent = parent;
    m_socket = socket;
    m_lock = std::move(lock);
    // The parameter is empty after this move, so the check for file mode has to come before it.
    m_packets = std::move(packets);
    m_rangeStart = start;
    m_rangeEnd = end;
    m_length = length;
    m_close = close;
    m_bytesSent = 0;
    m_done = false;
    m_position = PacketReadPosition{};
    // Reading begins at the start of the range, or at 0 when there is none.
    m_position.requested = m_position.reached = start > 0 ? static_cast<uint64_t>(start) : 0;
    const char* path = url ? url : "";
    // Zeros may stand in for missing data only if the address contains .mpeg or .mp3 and the
    // player is marked as accepting them; Run reads this when the packets fail.
    m_fakeTail = (std::strstr(path, ".mpeg") || std::strstr(path, ".mp3")) && player.takesFakeTail;
    logDebug(L"CHTTPSession::Initialize() Called !!");
    return 0;
}

// Adds sent bytes to the parent's count; without a parent they are not counted there.
void CHTTPSession::countWire(uint64_t bytes)
{
    if (m_parent)
        m_parent->countWire(bytes);
}

// Both ends of a range are included: 100 to 199 is 100 bytes, and after 40 sent 60 are left.
// Without a complete range the whole length counts. The result stops at 0 rather than wrapping.
uint64_t CHTTPSession::bytesLeft() const
{
    uint64_t total = m_length;
    if (m_rangeStart >= 0 && m_rangeEnd >= m_rangeStart)
        total = static_cast<uint64_t>(m_rangeEnd - m_rangeStart) + 1;
    // Read once, so that the comparison and the subtraction use the same value even if the counter
    // changes meanwhile.
    const uint64_t sent = m_bytesSent;
    return total > sent ? total - sent : 0;
}

// Returns count when all bytes are out, 0 when the socket stayed full too long or a stop was
// requested, and -1 for any other error or an empty request.
int CHTTPSession::NetSend(SOCKET socket, const char* bytes, long count)
{
    if (count <= 0)
        return -1;
    // Held until the whole buffer is out, waits included, so that another sender using this lock
    // can't put bytes in the middle.
    PScopedLock hold(*m_lock);
    long left = count;
    // Counts the waits of the whole call; progress in between doesn't reset it.
    int waits = 0;
    while (left > 0) {
        // MSG_NOSIGNAL turns a connection closed by the player into the error EPIPE; the signal
        // raised otherwise would by default end the process.
        const ssize_t n = ::send(socket, bytes + (count - left), static_cast<std::size_t>(left), MSG_NOSIGNAL);
        if (n > 0) {
            left -= n;
            countWire(static_cast<uint64_t>(n));
            continue;
        }
        // errno is only set when send returns -1, so a result of 0 is given an error of its own.
        const int error = n < 0 ? errno : EPIPE;
        if (error == EINTR)
            continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && waits < kSendWaits && !stopRequested()) {
            ++waits;
            pollfd out{socket, POLLOUT, 0};
            ::poll(&out, 1, kSendWaitMs);
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            logError(L"NetSend(): lastSocketError: %d", error);
            return 0;
        }
        return -1;
    }
    return static_cast<int>(count);
}

// Sends up to most bytes of the file, waiting on a full socket as NetSend does. It returns 1 when
// all went out, otherwise the result of the block that failed; sent holds what went out before
// that too.
int CHTTPSession::SendFileChunk(SOCKET socket, uint64_t most, uint64_t* sent)
{
    *sent = 0;
    PScopedLock hold(*m_lock);
    int waits = 0;
    while (*sent < most) {
        long n = 0;
        const int result = m_packets->SendFileBlock(socket, most - *sent, &n);
        if (result == 1) {
            *sent += static_cast<uint64_t>(n);
            countWire(static_cast<uint64_t>(n));
            continue;
        }
        if (result == 0 && waits < kSendWaits && !stopRequested()) {
            ++waits;
            pollfd out{socket, POLLOUT, 0};
            ::poll(&out, 1, kSendWaitMs);
            continue;
        }
        if (result == 0)
            logError(L"NetSend(): lastSocketError: %d", EAGAIN);
        return result;
    }
    return 1;
}

// Sends as much of the file as the socket takes at once, no more than most or what is still owed,
// and returns the amount. The bytes are added to m_bytesSent, so Run carries on behind them.
uint64_t CHTTPSession::SendFileAhead(uint64_t most)
{
    if (m_socket == INVALID_SOCKET || !m_packets || !m_packets->fileMode())
        return 0;
    PScopedLock hold(*m_lock);
    uint64_t sent = 0;
    for (uint64_t left = std::min(most, bytesLeft()); sent < left;) {
        long n = 0;
        // Anything but a whole block (a full socket, a short file, a failure)
        // is left to the loop, which knows how to wait or end.
        if (m_packets->SendFileBlock(m_socket, std::min<uint64_t>(kFileChunk, left - sent), &n) != 1)
            break;
        sent += static_cast<uint64_t>(n);
        countWire(static_cast<uint64_t>(n));
    }
    m_bytesSent += sent;
    return sent;
}

// Sends zeros in blocks, and one full block if count is 0 or less. The result counts completed
// blocks only; a stop or a failed send ends it early.
int64_t CHTTPSession::SendZeros(SOCKET socket, int64_t count)
{
    static const char kZeros[kZeroBlock] = {};
    if (count <= 0)
        count = kZeroBlock;
    int64_t sent = 0;
    while (sent < count && !stopRequested()) {
        const long block = static_cast<long>(std::min<int64_t>(kZeroBlock, count - sent));
        if (NetSend(socket, kZeros, block) != block)
            break;
        sent += block;
    }
    return sent;
}

void CHTTPSession::Close()
{
    // The connection is shut down here and closed by the parent, which owns
    // the descriptor and notices the end on its next read.
    if (m_socket != INVALID_SOCKET)
        ::shutdown(m_socket, SHUT_RDWR);
    // An exception from the parent is logged and goes no further, so Run can still return
    // normally.
    try {
        if (m_parent)
            m_parent->SetEndOfStream();
    } catch (const std::exception&) {
        logError(L"CHTTPSession::Close() _pParent->cbRDTSessionEOS() threw an Exception");
    }
}

// Keeps the connection after a range has gone out whole, until a stop or the end of the stream. It
// returns at once while bytes are owed, so Run can call it after every send. With m_close set it
// marks the session done instead of waiting.
void CHTTPSession::waitAfterRange()
{
    if (!(m_rangeStart >= 0 && m_rangeEnd > 0) || bytesLeft() > 0)
        return;
    while (!stopRequested() && !m_done && !(m_packets && m_packets->endOfStream())) {
        logDebug(L"CHTTPSession::DoStreaming(): Range: %lld-%lld, ContentSent %lld",
                 static_cast<long long>(m_rangeStart), static_cast<long long>(m_rangeEnd),
                 static_cast<long long>(m_bytesSent.load()));
        if (m_close) {
            m_done = true;
            break;
        }
        sleepMs(kRangeWaitMs);
    }
}

int CHTTPSession::Run()
{
    // A file range that went out whole with its head is where the loop is
    // after its own last block: the connection stays for the next request.
    if (m_packets && m_packets->fileMode() && bytesLeft() == 0)
        waitAfterRange();
    // Time of the last data; the idle limit below is measured from it.
    uint32_t lastData = kiv::platform::GetTickCount();
    uint32_t lastReport = lastData;
    for (;;) {
        if (stopRequested() || m_done) {
            logDebug(L"Total Bytes sent %lld", static_cast<long long>(m_bytesSent.load()));
            // A stop from the session leaves the connection to it (it closes
            // it, or answers a new request on it).
            if (m_done)
                Close();
            return 0;
        }
        if (!m_packets) {
            logDebug(L"CHTTPSession::DoStreaming() _PacketStream is NULL");
            return 0;
        }
        const bool file = m_packets->fileMode();
        CStreamControl* control = CRTSPSession::streamControl();
        const uint32_t now = kiv::platform::GetTickCount();
        // The unsigned difference stays right when the tick counter wraps: from 4294967290 to 10
        // is 16 ms.
        if (!file && control && now - lastReport >= static_cast<uint32_t>(kReportMs)) {
            const int level = m_packets->GetQueuedCount();
            const int most = m_packets->GetMaxQueue();
            // Reports a queue that is nearly empty or nearly full: with room for 200 packets,
            // fewer than 20 or more than 180. A level in between also waits for the next interval.
            if (level < most / 10 || level > most * 9 / 10)
                control->RequestOnEvent(m_packets->GetStreamID(), kLevelEvent, most, level);
            lastReport = now;
        }
        const uint64_t left = bytesLeft();
        if (left == 0) {
            // Everything announced went out: a file is done; a range waits
            // for the stream's end or a close.
            if (file || !(m_rangeStart >= 0 && m_rangeEnd > 0)) {
                // A stream sent without a range is not closed here; the loop idles until a stop is
                // requested.
                if (file)
                    m_done = true;
                else
                    sleepMs(kRangeWaitMs);
                continue;
            }
            waitAfterRange();
            continue;
        }
        if (file) {
            uint64_t sent = 0;
            const int result = SendFileChunk(m_socket, std::min<uint64_t>(kFileChunk, left), &sent);
            // Counted before the result is looked at, because part of the block may have gone out
            // even when the file ended early.
            m_bytesSent += sent;
            if (result == -2) {
                // Shorter than announced: the connection ends short, so the
                // player cannot take what it got for the whole.
                logWarn(L"CHTTPSession::DoStreaming(): the file ended %llu bytes before the announced end",
                        static_cast<unsigned long long>(bytesLeft()));
                m_done = true;
                continue;
            }
            if (sent == 0) {
                sleepMs(10);
                continue;
            }
            waitAfterRange();
            lastData = kiv::platform::GetTickCount();
            continue;
        }
        int result;
        const char* data = nullptr;
        uint32_t length = 0;
        MediaPacketPtr packet;
        // GetPacketAtOffset is handed the position to change, so the offset asked for is kept here
        // to set it again after the send.
        const uint64_t asked = m_position.requested;
        {
            uint32_t skip = 0;
            result = m_packets->GetPacketAtOffset(&packet, &skip, &length, &m_position);
            if (result == 1 && packet) {
                data = reinterpret_cast<const char*>(packet->data.data()) + skip;
                // Cut to what is still owed, so the body never exceeds the announced length. The
                // packet pointer keeps the data alive during the send.
                length = static_cast<uint32_t>(std::min<uint64_t>(length, left));
            } else if (result == 1) {
                // Success without a packet is handled as no data yet.
                result = 0;
            }
        }
        switch (result) {
        case 1:
            if (length > 0 && NetSend(m_socket, data, static_cast<long>(length)) > 0) {
                m_bytesSent += length;
                // The next read starts right behind the bytes sent: 5000 asked and 1400 sent gives
                // 6400. After a failed send the same offset is asked for again.
                m_position.requested = m_position.reached = asked + length;
            } else {
                m_position.requested = m_position.reached = asked;
                sleepMs(10);
            }
            waitAfterRange();
            lastData = kiv::platform::GetTickCount();
            break;
        case 0:
            // No data yet: the session ends if the stream is over and its end timeout is reported,
            // or if nothing came for longer than kIdleMs; otherwise it tries again after a short
            // pause.
            if ((m_packets->GetEOSTimeOut() && m_packets->endOfStream()) ||
                kiv::platform::GetTickCount() - lastData > static_cast<uint32_t>(kIdleMs)) {
                m_done = true;
                logInfo(L"EOS: CLOSING HTTP STREAM, %d", m_packets->endOfStream() ? 1 : 0);
            }
            sleepMs(20);
            break;
        case -1:
            // Without the zeros there is nothing left to send, and the connection is closed short
            // of the announced length.
            if (!m_fakeTail) {
                m_done = true;
                break;
            }
            logDebug(L"Sending Fake Tail");
            // Never more zeros than the announced length still holds.
            m_bytesSent += static_cast<uint64_t>(SendZeros(m_socket, static_cast<int64_t>(std::min<uint64_t>(left, 65536))));
            // True when the range stops before the last byte of the content: an end of 999 needs a
            // length of at least 1001.
            if (m_rangeEnd >= 0 && m_length >= static_cast<uint64_t>(m_rangeEnd) + 2)
                sleepMs(100);
            waitAfterRange();
            lastData = kiv::platform::GetTickCount();
            break;
        case -2:
            m_done = true;
            break;
        default:
            sleepMs(10);
            break;
        }
    }
}
