#pragma once

#include "kiv/foundation/ConnectionEvent.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/PReadWriteLock.h"

#include <boost/function.hpp>

#include <atomic>
#include <cstdint>
#include <string>

class CircularMemoryHistoryBuffer;
class CircularHistoryBufferReader;

namespace kiv {

namespace streamer {
class Error;
}

class HTTPRequestHandler;

/// An http(s) address read and seeked like a file. The resource is
/// downloaded in the background into a history buffer; reads come from the
/// buffer, seeks within the buffered data and its kept history are served
/// from memory, and other seeks restart the download at the target (by byte
/// range or, when the server offers it, by time). read and seek are for one
/// consumer thread; close may come from any thread and ends a waiting read
/// or seek. A closed client stays closed.
class HTTPClient {
public:
    using ConnectionEventCallback = void (*)(ConnectionEvent::ConnectionEvent event, void* context);

    /// Creates the buffer (capacity bufferSize, historySize kept behind the reader).
    HTTPClient(uint32_t bufferSize, uint32_t historySize);
    virtual ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    /// Requests the address and returns once the response headers are in.
    /// On failure error (when given) gets code 2 and "HTTP: Server error %d".
    virtual bool open(const std::wstring& url, streamer::Error* error);
    /// Stops the download and frees the buffer; waiting calls return.
    virtual bool close();
    /// Fills buffer with size bytes unless the stream ends first; the count
    /// read (the rest of buffer is zero), or -1 when closed.
    virtual int read(uint8_t* buffer, uint64_t size);
    /// Stores a block from the network; the handler's data callback.
    virtual int64_t onDataReceived(uint8_t* data, uint64_t size);
    /// whence 0 (start), 1 (current), 2 (end: refused) or 0x10000 (the size);
    /// timeMs is the time position wanted from the server, negative for none.
    /// The new position, the size, or -1.
    virtual int64_t seek(int64_t offset, int whence, int64_t timeMs);
    /// The handler's event callback: the GET has finished.
    virtual void onEndOfFile();
    /// Bytes buffered ahead of the read position.
    virtual uint64_t getBufferedBytes();
    /// The reader's position in the buffer's storage. Nothing here calls it:
    /// it holds its place in the virtual table, whose order is fixed.
    virtual uint64_t getBufferStoragePosition();
    /// Read position, oldest offset still kept, end of the buffered data
    /// (stream offsets) and content length; false when closed.
    virtual bool getBufferStatus(uint64_t* position, uint64_t* historyStart, uint64_t* end, uint64_t* contentLength);
    /// While set, received data goes to callback instead of the buffer.
    virtual void setDataCallback(boost::function<int64_t(uint8_t*, uint64_t)> callback);
    /// "Kiv-Stream-Duration" as a number (0 when absent or not a number).
    virtual int getStreamDuration();
    /// Nothing here calls it: it holds its place in the virtual table.
    virtual void setStreamDuration(const int& duration);
    virtual std::string getContentType();
    /// The length of the resource (0 when the server gave none).
    virtual uint64_t getContentLength();
    /// "Kiv-Force-Extension", empty when absent.
    virtual std::string getForcedExtension();
    /// The server transcodes: "Kiv-Streaming" came and is not "direct".
    virtual bool isTranscodedStream();
    /// The server takes byte ranges or time seeks.
    virtual bool isSeekable();
    /// Makes every seek outside the buffer fail.
    virtual void disableSeeking();

    /// The same as getBufferedBytes.
    uint64_t getAvailableBytes() { return getBufferedBytes(); }
    /// The stream offset of the next byte read delivers.
    uint64_t getReadPosition();
    /// Sets connectionEventCallback and connectionEventContext.
    void setConnectionEventCallback(ConnectionEventCallback callback, void* context);

    /// Called on the network thread when a GET has finished; null for none.
    std::atomic<ConnectionEventCallback> connectionEventCallback{nullptr};
    std::atomic<void*> connectionEventContext{nullptr};

private:
    void createRequestHandler();
    /// Ends the running download and empties the buffer (shared lock held
    /// by the Locked form's caller).
    void retireDownload();
    void retireDownloadLocked();
    int64_t seekInBuffer(int64_t offset, int whence);
    /// How far beyond the reader the download can get before it waits for it.
    uint64_t reachAhead() const;
    void updateDownloadStatistics(uint64_t size);
    void onConnectionEvent(ConnectionEvent::ConnectionEvent event);

    std::wstring m_url;
    CircularMemoryHistoryBuffer* m_buffer{nullptr};
    CircularHistoryBufferReader* m_reader{nullptr};
    HTTPRequestHandler* m_handler{nullptr};
    /// Its flag: the client is closed.
    PCondMutex m_stopped{false};
    /// Shared by every use of buffer, reader and handler; exclusive to
    /// replace the handler and to free them.
    PReadWriteLock m_lock;
    const uint32_t m_bufferSize;
    const uint32_t m_historySize;
    std::atomic<uint32_t> m_openTick{0};
    std::atomic<bool> m_dataReceived{false};
    std::string m_contentType;
    std::string m_forcedExtension;
    uint64_t m_contentLength{0};
    int m_streamDuration{0};
    const uint32_t m_seekWaitWindow{1048576};
    bool m_hasStreamingHeader{false};
    bool m_isDirect{false};
    uint64_t m_totalDownloaded{0};
    uint64_t m_lastStatisticsTick{0};
    boost::function<int64_t(uint8_t*, uint64_t)> m_dataCallback;
    /// Set while a seek retires the old download: what it still delivers
    /// is dropped.
    std::atomic<bool> m_retiring{false};
};

} // namespace kiv
