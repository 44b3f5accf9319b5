#include "kiv/foundation/HTTPClient.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CircularHistoryBufferReader.h"
#include "kiv/foundation/CircularMemoryHistoryBuffer.h"
#include "kiv/foundation/Error.h"
#include "kiv/foundation/QTHTTPRequestHandler.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Format.h"
#include "kiv/platform/Tick.h"

#include <boost/bind/bind.hpp>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace kiv {

namespace {
constexpr int kAvseekSize = 0x10000;
constexpr int kSeekWaitStepMs = 150;
} // namespace

HTTPClient::HTTPClient(uint32_t bufferSize, uint32_t historySize) : m_bufferSize(bufferSize), m_historySize(historySize)
{
    m_buffer = CircularMemoryHistoryBuffer::create(bufferSize, historySize);
    if (m_buffer)
        m_reader = static_cast<CircularHistoryBufferReader*>(m_buffer->createReader());
}

HTTPClient::~HTTPClient()
{
    close();
    m_dataCallback.clear();
}

void HTTPClient::createRequestHandler()
{
    PScopedWriteLock guard(&m_lock);
    delete m_handler;
    m_handler = new QTHTTPRequestHandler();
    m_handler->setDataCallback(boost::bind(&HTTPClient::onDataReceived, this, boost::placeholders::_1,
                                           boost::placeholders::_2));
    m_handler->setEventCallback(boost::bind(&HTTPClient::onEndOfFile, this));
    m_handler->setTimeout(30000);
}

bool HTTPClient::open(const std::wstring& url, streamer::Error* error)
{
    if (url != m_url)
        m_url = url;
    m_dataReceived = false;
    retireDownload();
    createRequestHandler();
    PScopedReadLock guard(&m_lock);
    if (!m_handler)
        return false;
    m_stopped.reset();
    if (!m_handler->open(m_url)) {
        if (error) {
            error->setCode(2);
            error->setMessage(kiv::platform::formatNarrow("HTTP: Server error %d", m_handler->getError()).c_str());
        }
        logError(L"HTTPClient::open: server error %d", 2);
        return false;
    }
    m_contentLength = m_handler->getContentLength();
    m_contentType = m_handler->getContentType();
    if (m_handler->hasRawHeader("Kiv-Stream-Duration"))
        m_streamDuration = std::atoi(m_handler->getRawHeader("Kiv-Stream-Duration").c_str());
    if (m_handler->hasRawHeader("Kiv-Force-Extension"))
        m_forcedExtension = m_handler->getRawHeader("Kiv-Force-Extension");
    if (m_handler->hasRawHeader("Kiv-Streaming")) {
        const std::string value = m_handler->getRawHeader("Kiv-Streaming");
        m_hasStreamingHeader = true;
        m_isDirect = strcasecmp(value.c_str(), "direct") == 0;
        if (isDebugLogEnabled())
            logDebug(L"HTTPClient::open : Kiv Streaming header %s", value.c_str());
    }
    m_openTick = kiv::platform::GetTickCount();
    return true;
}

bool HTTPClient::close()
{
    m_stopped.signal();
    {
        PScopedReadLock guard(&m_lock);
        // Wake whoever waits: a network write for room, a read for data.
        if (m_buffer) {
            m_buffer->setEndOfData();
            m_buffer->refuseWrites();
            m_buffer->clear();
        }
        if (m_handler)
            m_handler->close();
        // A block that passed the stopped test before the signal may have
        // been stored since; the network thread has ended now.
        if (m_buffer)
            m_buffer->setEndOfData();
    }
    PScopedWriteLock guard(&m_lock);
    if (m_buffer) {
        m_buffer->close();
        m_reader = nullptr;
    } else if (m_reader) {
        m_reader->close();
    }
    delete m_buffer;
    m_buffer = nullptr;
    delete m_handler;
    m_handler = nullptr;
    return true;
}

int HTTPClient::read(uint8_t* buffer, uint64_t size)
{
    if (m_stopped.isSet())
        return -1;
    PScopedReadLock guard(&m_lock);
    if (!m_buffer || !m_reader)
        return -1;
    std::memset(buffer, 0, size);
    uint64_t count = size;
    const int64_t got = m_reader->read(buffer, &count, size, size, !m_buffer->isEndOfData());
    return static_cast<int>(got);
}

int64_t HTTPClient::onDataReceived(uint8_t* data, uint64_t size)
{
    if (m_stopped.isSet())
        return -1;
    if (m_dataCallback)
        return m_dataCallback(data, size);
    // The rest of a download that a seek is replacing.
    if (m_retiring)
        return static_cast<int64_t>(size);
    PScopedReadLock guard(&m_lock);
    if (!m_buffer)
        return -1;
    const int64_t written = m_buffer->write(data, size, true);
    if (m_stopped.isSet())
        return -1;
    updateDownloadStatistics(size);
    m_dataReceived = true;
    return written;
}

void HTTPClient::updateDownloadStatistics(uint64_t size)
{
    if (!isDebugLogEnabled())
        return;
    if (!m_dataReceived) {
        logDebug(L"HTTPClient:: data received");
        m_totalDownloaded = 0;
        m_lastStatisticsTick = 0;
    }
    m_totalDownloaded += size;
    const uint32_t now = kiv::platform::GetTickCount();
    const uint32_t elapsed = now - m_openTick.load();
    const uint64_t rate = elapsed ? m_totalDownloaded * 8 / elapsed : 0;
    const uint64_t fill = m_reader ? m_reader->getAvailableBytes() : 0;
    const uint64_t percent = m_bufferSize > m_historySize ? fill * 100 / (m_bufferSize - m_historySize) : 0;
    if (!(now > m_lastStatisticsTick + 10000 || (percent < 20 && now > m_lastStatisticsTick + 5000)))
        return;
    logDebug(L"HTTPClient : buffer size %lluB (%u%% full), total downloaded: %llukB in %us @ %llukbps",
             static_cast<unsigned long long>(fill), static_cast<unsigned>(percent),
             static_cast<unsigned long long>(m_totalDownloaded / 1024), elapsed / 1000,
             static_cast<unsigned long long>(rate));
    m_lastStatisticsTick = now;
}

void HTTPClient::onEndOfFile() { onConnectionEvent(ConnectionEvent::END_OF_FILE_RECEIVED); }

void HTTPClient::onConnectionEvent(ConnectionEvent::ConnectionEvent event)
{
    if (m_stopped.isSet())
        return;
    {
        PScopedReadLock guard(&m_lock);
        if (m_buffer)
            m_buffer->setEndOfData();
    }
    if (ConnectionEventCallback callback = connectionEventCallback.load())
        callback(event, connectionEventContext.load());
}

void HTTPClient::retireDownload()
{
    PScopedReadLock guard(&m_lock);
    if (m_handler && m_buffer)
        retireDownloadLocked();
}

void HTTPClient::retireDownloadLocked()
{
    // The old download must be over before the buffer starts anew, or its
    // last blocks would be taken for the first ones of the new response.
    // Refused writes free the network thread, so that it can stop; the reset
    // drops what it stored before and takes writes again.
    m_retiring = true;
    m_buffer->refuseWrites();
    m_handler->close();
    m_buffer->reset();
    m_retiring = false;
}

uint64_t HTTPClient::reachAhead() const
{
    return m_bufferSize > m_historySize + 1u ? m_bufferSize - m_historySize - 1u : 0;
}

int64_t HTTPClient::seekInBuffer(int64_t offset, int whence)
{
    if (m_stopped.isSet())
        return -1;
    PScopedReadLock guard(&m_lock);
    if (!m_handler || !m_buffer || !m_reader)
        return -1;
    if (whence == kAvseekSize) {
        if (isDebugLogEnabled())
            logDebug(L"HTTPClient::seek : AVSEEK_SIZE %lld", static_cast<long long>(m_contentLength));
        return static_cast<int64_t>(m_contentLength);
    }
    if (whence == SEEK_END) {
        if (isDebugLogEnabled())
            logDebug(L"HTTPClient::seek : SEEK_END");
        return -1;
    }
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += static_cast<int64_t>(m_reader->getPosition());
    if (target < 0) {
        if (isDebugLogEnabled())
            logDebug(L"HTTPClient::seek %lld - buf status %llu - negative offset", static_cast<long long>(target),
                     static_cast<unsigned long long>(m_buffer->getTotalWritten()));
        return -1;
    }
    const auto wanted = static_cast<uint64_t>(target);
    for (;;) {
        if (m_buffer->isEndOfData() || m_reader->canSeek(wanted))
            break;
        const uint64_t position = m_reader->getPosition();
        if (wanted < position || wanted > position + m_reader->getAvailableBytes() + m_seekWaitWindow)
            break;
        // The download stops once the buffer holds all it may ahead of this
        // reader; a target beyond that would be waited for until close.
        if (wanted >= position + reachAhead())
            break;
        // Close ahead of the download: wait for it rather than restart it.
        if (m_stopped.waitFor(kSeekWaitStepMs))
            return -1;
    }
    return m_reader->seek(wanted) ? target : -1;
}

int64_t HTTPClient::seek(int64_t offset, int whence, int64_t timeMs)
{
    const int64_t inBuffer = seekInBuffer(offset, whence);
    if (inBuffer >= 0)
        return inBuffer;
    if (m_stopped.isSet())
        return -1;
    // The end-relative and negative targets that the buffer declined have no
    // byte offset to ask the server for.
    if (whence != SEEK_SET && whence != SEEK_CUR)
        return -1;
    PScopedReadLock guard(&m_lock);
    if (!m_handler || !m_buffer || !m_reader)
        return -1;
    int64_t target = offset;
    if (whence == SEEK_CUR)
        target += static_cast<int64_t>(m_reader->getPosition());
    if (target < 0)
        return -1;
    if (!m_handler->isSeekable()) {
        logWarn(L"HTTPClient::seek : seek failed");
        return -1;
    }
    if (isDebugLogEnabled())
        logDebug(L"HTTPClient::seek %lld ", static_cast<long long>(target));
    retireDownloadLocked();
    if (!m_handler->seek(static_cast<uint64_t>(target), timeMs)) {
        // Nothing more arrives: reads return at once instead of waiting.
        m_buffer->setEndOfData();
        return -1;
    }
    m_buffer->setStartOffset(static_cast<uint64_t>(target));
    if (isDebugLogEnabled())
        logDebug(L"HTTPClient::seek - seeked with request");
    return target;
}

uint64_t HTTPClient::getBufferedBytes()
{
    PScopedReadLock guard(&m_lock);
    return m_reader ? m_reader->getAvailableBytes() : 0;
}

uint64_t HTTPClient::getBufferStoragePosition()
{
    PScopedReadLock guard(&m_lock);
    return m_reader ? m_reader->getStoragePosition() : 0;
}

uint64_t HTTPClient::getReadPosition()
{
    PScopedReadLock guard(&m_lock);
    return m_reader ? m_reader->getPosition() : 0;
}

bool HTTPClient::getBufferStatus(uint64_t* position, uint64_t* historyStart, uint64_t* end, uint64_t* contentLength)
{
    if (m_stopped.isSet())
        return false;
    PScopedReadLock guard(&m_lock);
    if (!m_reader)
        return false;
    m_reader->getStatus(position, historyStart, end);
    if (contentLength)
        *contentLength = m_contentLength;
    return true;
}

void HTTPClient::setDataCallback(boost::function<int64_t(uint8_t*, uint64_t)> callback)
{
    m_dataCallback = std::move(callback);
}

int HTTPClient::getStreamDuration() { return m_streamDuration; }

void HTTPClient::setStreamDuration(const int& duration) { m_streamDuration = duration; }

std::string HTTPClient::getContentType() { return m_contentType; }

uint64_t HTTPClient::getContentLength() { return m_contentLength; }

std::string HTTPClient::getForcedExtension() { return m_forcedExtension; }

bool HTTPClient::isTranscodedStream() { return m_hasStreamingHeader && !m_isDirect; }

bool HTTPClient::isSeekable()
{
    PScopedReadLock guard(&m_lock);
    return m_handler && m_handler->isSeekable();
}

void HTTPClient::disableSeeking()
{
    PScopedReadLock guard(&m_lock);
    if (m_handler) {
        m_handler->setRangesAccepted(false);
        m_handler->setTimeSeekAccepted(false);
    }
}

void HTTPClient::setConnectionEventCallback(ConnectionEventCallback callback, void* context)
{
    connectionEventContext = context;
    connectionEventCallback = callback;
}

} // namespace kiv
