#pragma once

#include "kiv/foundation/BufferReaderInterface.h"

#include <QByteArray>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kiv::httpsink {

class HttpSinkPlugin;

/// One client connection: reads request heads, has the plug-in answer each
/// and streams the body from the stream's buffer, keeping the connection
/// open for further requests until a silence of the idle time.
class HTTPClientThread : public QThread {
    Q_OBJECT
public:
    /// The longest request head read; a longer one closes the connection.
    static constexpr int kMaxHeadBytes = 16 * 1024;

    HTTPClientThread(qintptr socketDescriptor, HttpSinkPlugin* plugin, QObject* parent);
    ~HTTPClientThread() override;

    /// Sets the stop flag and shuts the socket down, so that a blocked wait
    /// or write returns at once. Safe from any thread.
    void requestStop();
    bool isStopRequested() const { return m_stop.load(); }

    // Set by the plug-in while it answers a request.
    std::string response;
    uint64_t startOffset{0};
    /// The body length that the answer announced, sent at most (and filled
    /// up to when the plug-in pads); -1: none, to the end of the stream.
    int64_t bodyLimit{-1};

signals:
    void error(QTcpSocket::SocketError socketError);

protected:
    void run() override;

private:
    /// All of data on the descriptor; false when the peer went or a stop
    /// was asked.
    bool write(const char* data, int64_t length);
    /// Up to a second's wait for room to write; false when the socket failed.
    bool waitWritable();
    /// The filler (zeros, null packets in a transport stream) up to
    /// bodyLimit; the count written.
    int64_t sendZerosFiller(int64_t sent);
    void closeConnection();
    /// Waits for a whole head (up to its size limit and the idle time); an
    /// empty result ends the connection.
    bool readHead(std::string& head);
    /// Whether the connection can take another request: false when the
    /// body ended short of its announced length.
    bool sendBody();
    /// A finished file's bytes from startOffset, up to bodyLimit, straight
    /// from the file to the socket (sendfile): added to sent; false when
    /// the peer went or the file could not be read.
    bool sendFromFile(const std::string& path, int64_t& sent);
    /// Closes the descriptor (through the socket when it adopted it).
    void releaseDescriptor(bool adopted);

    const qintptr m_socketDescriptor;
    HttpSinkPlugin* m_plugin;
    std::unique_ptr<QTcpSocket> m_socket;
    std::atomic<bool> m_stop{false};
    std::mutex m_descriptorLock;
    bool m_descriptorOpen{true};
    BufferReaderInterface* m_reader{nullptr};
    QByteArray m_pending;
    std::string m_peer;
    int m_peerPort{0};
};

} // namespace kiv::httpsink
