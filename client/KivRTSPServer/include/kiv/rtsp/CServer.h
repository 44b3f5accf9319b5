#pragma once
// The RTSP server's listener: one TCP listening socket, a session with its own
// thread for every accepted connection, the tables of active and ended
// sessions (ended ones are deleted by the accept loop) and the table of files
// served directly over HTTP. Lock order: the server lock before a table lock;
// the two session tables' locks are never held together.

#include "kiv/foundation/CondMutexContainers.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/platform/Socket.h"
#include "kiv/rtsp/CDirectFileAnswerer.h"
#include "kiv/rtsp/CEncRecManager.h"
#include "kiv/rtsp/CSessionNotifier.h"

#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string>

class CPacketStream;
class CRTSPSession;

/// A file served over HTTP without the streamer engine.
struct CFileStreamInfo {
    std::wstring path;
    std::wstring contentType;
};

class CServer : public CSessionNotifier, public PMutex {
public:
    /// The stream proxy's relays in the process open one connection here
    /// for each of their players' connections: a player asking a hundred
    /// ranges at once must not find the queue full, where the kernel drops
    /// the connection's handshake while the relay counts it as made, and
    /// the player then waits for an answer that never comes.
    static constexpr int kBacklog = SOMAXCONN;
    static constexpr int kLastPort = 65535;

    CServer();
    ~CServer() override;

    /// Binds the listener on address from rtspPort upward (the next port only
    /// when one is in use or refused), then listens: 0, or -1 when no port up
    /// to 65535 can be bound, on any other bind error, or when a socket or
    /// listen fails.
    int Initialize(int rtspPort, int encoderPort, int encoderCount, const std::string& address = "127.0.0.1");
    /// The accept loop, until Stop or an accept failure; 0. A stop asked
    /// before it runs makes it return at once. It sleeps until a connection,
    /// an ended session to free, or the stop. While it runs, the stream
    /// proxy's relays of the process get their file answers from the server
    /// without a connection (kiv::filehandoff::FileAnswerDesk).
    int Run();
    /// Sets the stop flag, closes the listener and empties the direct-file table.
    void Stop();

    /// Stores or replaces name -> {path, content type}; 0, or -1 (nothing
    /// stored) when path is not the absolute path of a regular file.
    int RegisterDirectFileStream(const std::wstring& name, const std::wstring& path, const std::wstring& contentType);
    /// The file registered under name; false when there is none.
    bool FindDirectFileStream(const std::wstring& name, CFileStreamInfo* out);
    /// Opens the file registered under name in packets (file mode); 0, or -1
    /// when none is registered or it cannot be opened.
    int GetDirectFileStream(const std::wstring& name, CPacketStream* packets) override;
    /// Empties the direct-file table.
    void ClearDirectFileStreams();

    /// The encoder feed receivers (null before Initialize binds the listener).
    CEncRecManager* encRecManager() { return m_encoders.get(); }
    /// The RTP description of a fed stream, under the server lock; its
    /// length (also in *size), or -1 when no receiver carries the name.
    int GetSDPFile(const char* control, const char* host, const char* name, char* buffer, int* size);

    void SessionEnded(const char* sessionId) override;
    int findSession(const char* cookie) override;
    int SetTunnelPeer(SOCKET socket, int key) override;
    int ForwardTunnelBody(const char* body, std::size_t length, int key) override;

    void setReady(bool ready) { m_ready = ready; }
    bool isReady() const { return m_ready; }
    int boundPort() const { return m_boundPort; }
    bool stopRequested() const { return m_stop; }
    /// Counts of the two session tables (for the owner's checks).
    std::size_t activeSessionCount();
    std::size_t endedSessionCount();

private:
    void NewConnection(SOCKET socket, const sockaddr_in& peer);
    void StopActiveConnections();
    void FreeInactiveConnections();
    /// Makes the accept loop's wait return (the stop, an ended session).
    void wakeLoop();

    std::atomic<bool> m_ready{false};
    int m_connections{0};
    SOCKET m_listener{INVALID_SOCKET};
    sockaddr_in m_address{};
    std::atomic<int> m_boundPort{0};
    std::atomic<bool> m_stop{false};
    /// Readable while the loop has something besides the listener to see.
    int m_wake{-1};
    PMapCondMutex<int, CRTSPSession*> m_active;
    PMapCondMutex<int, CRTSPSession*> m_ended;
    PMapCondMutex<std::wstring, CFileStreamInfo> m_directFiles;
    std::unique_ptr<CEncRecManager> m_encoders;
    CDirectFileAnswerer m_fileAnswerer{*this};
};
