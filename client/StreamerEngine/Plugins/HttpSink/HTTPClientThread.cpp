#include "httpsink/HTTPClientThread.h"

#include "httpsink/HttpSinkPlugin.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include "kiv/platform/Socket.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <vector>

namespace kiv::httpsink {

using kiv::platform::utf8ToWide;

namespace {
/// The body moves in reads of at least this much (except at the end).
constexpr uint64_t kMinimumRead = 1024;
constexpr uint64_t kTransferBlock = 65536;
constexpr int64_t kHeadPiece = 4096;
/// A finished file goes out in sendfile calls of at most this much, so a
/// stop request is seen between them. Kept small: the kernel holds back
/// every piece of one call but its last as more to come, so a call of
/// several MB fills the whole send buffer before the peer is woken, and the
/// connection moves in bursts at two thirds of the rate.
constexpr uint64_t kFileChunk = 256u << 10;

std::wstring withoutCarriageReturns(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return utf8ToWide(text);
}
} // namespace

HTTPClientThread::HTTPClientThread(qintptr socketDescriptor, HttpSinkPlugin* plugin, QObject* parent)
    : QThread(parent), m_socketDescriptor(socketDescriptor), m_plugin(plugin)
{
}

HTTPClientThread::~HTTPClientThread()
{
    requestStop();
    wait();
}

void HTTPClientThread::requestStop()
{
    m_stop = true;
    // shutdown is safe from any thread and wakes the connection's blocked
    // waits; under the lock the descriptor is still this connection's.
    std::lock_guard<std::mutex> guard(m_descriptorLock);
    if (m_descriptorOpen)
        ::shutdown(static_cast<int>(m_socketDescriptor), SHUT_RDWR);
}

void HTTPClientThread::releaseDescriptor(bool adopted)
{
    std::lock_guard<std::mutex> guard(m_descriptorLock);
    m_descriptorOpen = false;
    if (adopted)
        m_socket.reset();
    else
        ::close(static_cast<int>(m_socketDescriptor));
}

void HTTPClientThread::run()
{
    m_socket = std::make_unique<QTcpSocket>();
    if (!m_socket->setSocketDescriptor(m_socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        emit error(m_socket->error());
        m_socket.reset();
        releaseDescriptor(false);
        return;
    }
    m_peer = m_socket->peerAddress().toString().toStdString();
    m_peerPort = m_socket->peerPort();
    const std::wstring peer = utf8ToWide(m_peer);

    std::string head;
    while (!m_stop && readHead(head)) {
        startOffset = 0;
        bodyLimit = -1;
        response.clear();
        if (m_reader) {
            m_reader->close();
            m_reader = nullptr;
        }
        if (isDebugLogEnabled())
            logDebug(L"Received:\n%s", withoutCarriageReturns(head).c_str());
        m_reader = m_plugin->getBuffer(this, QString::fromLatin1(head.data(), static_cast<int>(head.size())));
        logInfo(L"HTTPClientThread::run : writing to client %s:%d - offset %d", peer.c_str(), m_peerPort,
                static_cast<int>(startOffset));
        if (!response.empty()) {
            if (isDebugLogEnabled()) {
                std::wstring shown = withoutCarriageReturns(response);
                if (shown.size() > 1024)
                    shown = shown.substr(0, 1024) + L"...";
                logDebug(L"HTTPClientThread::run RESPONSE\n%s", shown.c_str());
            }
            for (size_t at = 0; at < response.size() && !m_stop; at += kHeadPiece) {
                const int64_t piece = std::min<int64_t>(kHeadPiece, static_cast<int64_t>(response.size() - at));
                if (!write(response.data() + at, piece))
                    break;
            }
        }
        // A body cut short of its announced length leaves the player waiting
        // for bytes that never come: only a close tells it that the answer ended.
        if (m_reader && !sendBody())
            break;
    }
    m_stop = true;
    closeConnection();
    logInfo(L"HTTPClientThread::run : client disconnected %s:%d", peer.c_str(), m_peerPort);
    m_plugin->removeClient(this);
    releaseDescriptor(true);
}

bool HTTPClientThread::readHead(std::string& head)
{
    head.clear();
    QElapsedTimer silence;
    silence.start();
    for (;;) {
        // One line at a time, up to and including the first empty line.
        int newline;
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(newline + 1);
            m_pending.remove(0, newline + 1);
            head.append(line.constData(), static_cast<size_t>(line.size()));
            if (line == "\r\n" || line == "\n")
                return true;
        }
        if (static_cast<int>(head.size()) + m_pending.size() > kMaxHeadBytes) {
            logInfo(L"HTTPClientThread::run : request head over %d bytes, closing", kMaxHeadBytes);
            return false;
        }
        if (m_stop || m_socket->state() != QAbstractSocket::ConnectedState)
            return false;
        const int left = m_plugin->idleTimeoutMs() - static_cast<int>(silence.elapsed());
        if (left <= 0) {
            if (!head.empty() || !m_pending.isEmpty())
                logInfo(L"Bad request");
            return false;
        }
        if (m_socket->bytesAvailable() == 0 && !m_socket->waitForReadyRead(left)) {
            if (m_socket->state() != QAbstractSocket::ConnectedState || m_stop)
                return false;
            continue;
        }
        m_pending.append(m_socket->read(kMaxHeadBytes + 1));
    }
}

bool HTTPClientThread::sendBody()
{
    const std::wstring peer = utf8ToWide(m_peer);
    std::vector<char> block(kTransferBlock);
    int64_t sent = 0;
    if (m_stop || !m_reader->seek(startOffset)) {
        logInfo(L"HTTPClientThread::run : offset %lld not available", static_cast<long long>(startOffset));
        m_stop = true;
    }
    const std::string& direct = m_plugin->directInputPath();
    if (!m_stop && !direct.empty()) {
        if (!sendFromFile(direct, sent))
            m_stop = true;
        else if (bodyLimit >= 0 && sent < bodyLimit && m_plugin->sendZerosFiller())
            sent += sendZerosFiller(sent);
    }
    while (!m_stop && direct.empty() && m_socket->state() != QAbstractSocket::UnconnectedState) {
        if (bodyLimit >= 0 && sent >= bodyLimit)
            break;
        uint64_t count = kTransferBlock;
        uint64_t most = kTransferBlock;
        if (bodyLimit >= 0)
            most = std::min<uint64_t>(most, static_cast<uint64_t>(bodyLimit - sent));
        const uint64_t least = std::min(kMinimumRead, most);
        const int64_t got = m_reader->read(block.data(), &count, least, most, true);
        if (got > 0) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                break;
            if (!write(block.data(), got)) {
                logWarn(L"Failed to write data, aborting client");
                break;
            }
            sent += got;
        } else if (got < 0) {
            // The engine was moved for another player (these offsets now
            // stand for other bytes) or wrote nothing for the idle time.
            logInfo(L"HTTPClientThread::run : the stream cannot go on for %s:%d", peer.c_str(), m_peerPort);
            break;
        } else if (m_reader->isEndOfData()) {
            if (m_socket->state() == QAbstractSocket::ConnectedState) {
                logInfo(L"HTTPClientThread::run : reached EOF %s:%d", peer.c_str(), m_peerPort);
                if (m_plugin->sendZerosFiller())
                    sent += sendZerosFiller(sent);
            }
            break;
        }
    }
    logInfo(L"HTTPClientThread::run : sent %s:%d - %lld", peer.c_str(), m_peerPort, static_cast<long long>(sent));
    return bodyLimit < 0 || sent >= bodyLimit;
}

bool HTTPClientThread::sendFromFile(const std::string& path, int64_t& sent)
{
    // The head went out on the descriptor (see write): the body follows
    // it, with no copy through this process.
    const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        logWarn(L"HTTPClientThread::run : %s cannot be read", utf8ToWide(path).c_str());
        return false;
    }
    const int socket = static_cast<int>(m_socketDescriptor);
    auto offset = static_cast<int64_t>(startOffset);
    bool ok = true;
    while (!m_stop && (bodyLimit < 0 || sent < bodyLimit)) {
        const uint64_t left = bodyLimit < 0 ? kFileChunk : static_cast<uint64_t>(bodyLimit - sent);
        const long n = kiv::platform::sendFileNoSignal(socket, file, &offset, std::min<uint64_t>(left, kFileChunk));
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n == 0)
            break; // the end of the file
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ok = false;
            break;
        }
        if (!waitWritable()) {
            ok = false;
            break;
        }
    }
    ::close(file);
    if (!ok)
        logWarn(L"Failed to write data, aborting client");
    return ok && !m_stop;
}

bool HTTPClientThread::waitWritable()
{
    // The stop request shuts the socket down, which ends this wait.
    pollfd writable{static_cast<int>(m_socketDescriptor), POLLOUT, 0};
    return !(::poll(&writable, 1, 1000) > 0 && (writable.revents & (POLLERR | POLLHUP | POLLNVAL)));
}

bool HTTPClientThread::write(const char* data, int64_t length)
{
    QElapsedTimer timer;
    timer.start();
    // Straight to the descriptor, as the file's bytes go: through the
    // socket's own buffer every block was copied once more and waited for
    // in its event loop. That buffer stays empty, so nothing overtakes.
    const int socket = static_cast<int>(m_socketDescriptor);
    int64_t done = 0;
    bool ok = true;
    while (ok && done < length && !m_stop) {
        const long n = kiv::platform::sendNoSignal(socket, data + done, static_cast<size_t>(length - done));
        if (n > 0)
            done += n;
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ok = waitWritable();
        else
            ok = false;
    }
    ok = ok && done == length && !m_stop;
    const auto took = static_cast<int>(timer.elapsed());
    if (ok && took > 10000 && isDebugLogEnabled())
        logDebug(L"HTTPClientThread::write : written in %dms", took);
    if (!ok)
        logWarn(L"HTTPClientThread::write : failed after %dms", took);
    return ok;
}

int64_t HTTPClientThread::sendZerosFiller(int64_t sent)
{
    // Up to the length that this answer announced, all of it: a body short
    // of its Content-Length leaves the player waiting for bytes that never
    // come. None announced, none owed.
    const int64_t missing = bodyLimit < 0 ? 0 : bodyLimit - sent;
    if (missing <= 0)
        return 0;
    if (isDebugLogEnabled())
        logDebug(L"HTTPClientThread::sendZerosFiller : sending %lld bytes", static_cast<long long>(missing));
    std::vector<char> filler(static_cast<size_t>(std::min<int64_t>(missing, kTransferBlock)));
    int64_t done = 0;
    while (done < missing && !m_stop) {
        const auto n = static_cast<size_t>(std::min<int64_t>(missing - done, static_cast<int64_t>(filler.size())));
        m_plugin->fillerAt(startOffset + static_cast<uint64_t>(sent + done), filler.data(), n);
        if (!write(filler.data(), static_cast<int64_t>(n)))
            break;
        done += static_cast<int64_t>(n);
    }
    return done;
}

void HTTPClientThread::closeConnection()
{
    if (m_socket && m_socket->isValid()) {
        if (m_socket->bytesToWrite() > 0)
            logInfo(L"HTTPClientThread::run : disconnecting %s:%d - still %lld to write", utf8ToWide(m_peer).c_str(),
                    m_peerPort, static_cast<long long>(m_socket->bytesToWrite()));
        m_socket->flush();
        m_socket->disconnectFromHost();
        if (m_socket->state() != QAbstractSocket::UnconnectedState && !m_stop)
            m_socket->waitForDisconnected(1000);
        m_socket->abort();
    }
    if (m_reader) {
        m_reader->close();
        m_reader = nullptr;
    }
}

} // namespace kiv::httpsink
