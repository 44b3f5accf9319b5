#pragma once

#include "kiv/foundation/BufferReaderInterface.h"
#include "kiv/foundation/BufferWriterInterface.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CircularHistoryBuffer.h"
#include "kiv/foundation/PMutex.h"
#include "kiv/streamer/OutputPluginInterface.h"
#include "httpsink/SegmentedStream.h"
#include "httpsink/TsFirstTimeStamp.h"
#include "kiv/streamer/StreamerEngine.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace kiv::httpsink {

class HTTPServer;
class HTTPClientThread;

/// The output plug-in that serves one stream over HTTP: from a file or
/// memory ring that the engine's muxer fills, or from a finished file as it
/// stands, with byte ranges, time seeks and keep-alive connections.
class HttpSinkPlugin : public kiv::streamer::OutputPluginInterface, public SegmentHost {
public:
    HttpSinkPlugin();
    ~HttpSinkPlugin() override;
    HttpSinkPlugin(const HttpSinkPlugin&) = delete;
    HttpSinkPlugin& operator=(const HttpSinkPlugin&) = delete;

    void write(kiv::streamer::SamplePacket* packet) override;
    void resetPosition(uint64_t position) override;
    kiv::streamer::PluginErrorCodes init(int clientId, kiv::streamer::StreamerEngine* engine,
                                         const kiv::streamer::MediumDescription* medium,
                                         const kiv::streamer::InputStreamDescription* input,
                                         const kiv::streamer::RequestedStreamDescription* requested,
                                         const kiv::streamer::MapGeneric* options) override;
    bool close() override;
    bool start() override;
    bool stop() override;
    bool abort() override;
    int getPort() override;

    /// On the server thread: creates the server and listens.
    bool initServer();
    /// On the server thread, after its event loop: stops every connection
    /// and deletes the server.
    bool closeServer();
    /// Answers one request head: sets the client's response and start
    /// offset and gives the body's reader (null: no body).
    BufferReaderInterface* getBuffer(HTTPClientThread* client, const QString& request);
    /// The segmented mode's answer: a playlist, or a segment's reader.
    BufferReaderInterface* getFileBuffer(HTTPClientThread* client, const QString& request);
    SegmentedStream& segments() { return *m_segments; }
    void disconnectClients();
    void removeClient(HTTPClientThread* client);
    int getContentLength() const { return static_cast<int>(static_cast<uint32_t>(m_contentLength)); }
    uint64_t contentLength() const { return m_contentLength; }
    bool sendZerosFiller() const { return m_padWithZeros; }
    /// The finished file served as it stands; empty when the engine's
    /// output is served.
    const std::string& directInputPath() const { return m_directInputPath; }
    /// The stream is MPEG-TS: its filler is null packets.
    bool isTransportStream() const { return m_transportStream; }
    /// The filler's n bytes at a stream offset at or after the end of the
    /// data: zeros, or null packets that start where the data ended, so that
    /// a range inside the filler gets the bytes a whole fetch gets there.
    void fillerAt(uint64_t offset, char* out, size_t n);
    /// How far ahead of the written end a range waits for the engine
    /// instead of moving it: 30 s of the stream, at least 4 MiB, at most
    /// what the ring can take ahead of its history.
    uint64_t nearBytes() const;

    const std::string& headerBlock() const { return m_headerBlock; }
    const std::string& mimeType() const { return m_mimeType; }
    BufferWriterInterface* buffer() const { return m_buffer; }
    int lowCount() const { return m_lowCount; }
    uint32_t lowVideoBitrate(int n) const { return n >= 1 && n <= 4 ? m_lowVideoBitrate[n - 1] : 0; }
    /// How long a connection waits for a request (30 s; shorter in tests).
    void setIdleTimeoutMs(int ms) { m_idleTimeoutMs = ms; }
    int idleTimeoutMs() const { return m_idleTimeoutMs; }

    /// The MIME type of a stream by its format, else its medium's extension.
    static std::string streamMimeType(const char* format, const char* extension);
    /// The address the server listens on: the setting
    /// "httpsink.listenAddress", 127.0.0.1 by default.
    static QString listenAddress();

private:
    /// Where a range's start lies against what the buffer holds.
    enum class Place { Held, Ahead, Filler, PastTheData, Far };
    Place placeOf(uint64_t start);
    /// An answer without a body (416, 503): registers the client.
    void answerWithoutBody(HTTPClientThread* client, const std::string& response);

    bool isStopping() const override { return m_stopping.load(); }
    bool isEndReceived() const override { return m_endReceived.load(); }
    bool answer(HTTPClientThread* client, const std::string& response) override;
    kiv::streamer::StreamerEngine* streamEngine() override { return m_engine; }

    kiv::streamer::StreamerEngine* m_engine{nullptr};
    HTTPServer* m_server{nullptr};
    QList<HTTPClientThread*> m_clients;
    CircularHistoryBuffer* m_buffer{nullptr};
    /// Range placements and engine moves, one request at a time: a reset of
    /// the buffer between a placement and its reader would misplace it.
    std::mutex m_placeLock;
    PMutex m_pluginLock{false};
    bool m_listening{false};
    uint64_t m_contentLength{0};
    std::string m_mimeType;
    bool m_padWithZeros{false};
    bool m_transportStream{false};
    bool m_live{false};
    uint32_t m_durationMs{0};
    std::atomic<int> m_port{0};
    std::atomic<bool> m_stopping{false};
    std::string m_headerBlock;
    std::shared_ptr<CBBLog> m_logger;
    uint32_t m_bytesPerSecond{0};
    std::string m_directInputPath;
    std::atomic<bool> m_endReceived{false};
    bool m_segmented{false};
    int m_lowCount{0};
    uint32_t m_lowVideoBitrate[4]{0, 0, 0, 0};
    std::wstring m_basePath;
    int m_idleTimeoutMs{30000};
    std::unique_ptr<SegmentedStream> m_segments;
    /// The stream's first time stamp, from which a tail answer's stamp is
    /// reckoned; written by the engine's thread, read by the connections'.
    std::mutex m_stampLock;
    TsFirstTimeStamp m_firstStamp;
    std::atomic<bool> m_stampFound{false};
    bool m_ownsServerThread{false};
};

} // namespace kiv::httpsink
