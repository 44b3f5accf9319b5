#include "httpsink/HttpSinkPlugin.h"

#include "httpsink/CircularFileHistoryBuffer.h"
#include "httpsink/HTTPClientThread.h"
#include "httpsink/HTTPServer.h"
#include "httpsink/StreamRequest.h"
#include "httpsink/TailAnswer.h"
#include "httpsink/MyThread.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/CircularHistoryBufferReader.h"
#include "kiv/foundation/CircularMemoryHistoryBuffer.h"
#include "kiv/foundation/SamplePacket.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/streamer/MapGeneric.h"

#include <QHostAddress>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace kiv::httpsink {

using namespace kiv::streamer;
using kiv::platform::utf8ToWide;

namespace {

constexpr uint64_t kFileBufferSize = 209715200;
constexpr uint64_t kFileBufferHistory = 104857600;
constexpr uint64_t kMemoryBufferSize = 20971520;
constexpr uint64_t kMemoryBufferHistory = 10485760;
constexpr uint64_t kUnknownLength = 1073741824;
constexpr int64_t kTailBytes = 524288;
constexpr uint64_t kTsPacket = 188;

/// The process's one server thread: the engine process serves one stream.
MyThread* serverThread = nullptr;

const char* valueOf(const MapGeneric* map, const char* key)
{
    return map ? const_cast<MapGeneric*>(map)->getValue(key) : nullptr;
}

const char* metadataOf(const MediumDescription* medium, const char* key)
{
    if (!medium)
        return nullptr;
    return valueOf(const_cast<MediumDescription*>(medium)->getMetadata(), key);
}

std::string format(const char* pattern, long long value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

} // namespace

HttpSinkPlugin::HttpSinkPlugin()
    : m_logger(std::make_shared<CBBLog>(L"HttpSink.log", false, 524288)),
      m_segments(std::make_unique<SegmentedStream>(this))
{
    setModuleLogger(m_logger);
}

HttpSinkPlugin::~HttpSinkPlugin()
{
    close();
    if (m_buffer) {
        m_buffer->setEndOfData();
        m_buffer->clear();
        m_buffer->close();
        delete m_buffer;
        m_buffer = nullptr;
    }
}

std::string HttpSinkPlugin::streamMimeType(const char* format, const char* extension)
{
    struct Row {
        const char* key;
        const char* mime;
    };
    static const Row formats[] = {{"mp3", "audio/mpeg"},     {"flv", "video/flv"},      {"mpeg", "video/mpeg"},
                                  {"dvd", "video/mpeg"},     {"mpegts", "video/mpeg"},  {"mov", "video/mov"},
                                  {"mp4", "video/mov"},      {"m4v", "video/mov"},      {"avi", "video/avi"},
                                  {"asf", "video/x-ms-wmv"}, {"wmv", "video/x-ms-wmv"}, {"wma", "video/x-ms-wma"}};
    static const Row extensions[] = {{"mp3", "audio/mpeg"},     {"flv", "video/flv"},      {"mpeg", "video/mpeg"},
                                     {"mpg", "video/mpeg"},     {"ts", "video/mpeg"},      {"vob", "video/mpeg"},
                                     {"asf", "video/x-ms-wmv"}, {"wmv", "video/x-ms-wmv"}, {"wma", "video/x-ms-wma"}};
    const std::string f = format ? format : "";
    const std::string e = extension ? extension : "";
    for (const Row& row : formats)
        if (strcasecmp(row.key, f.c_str()) == 0)
            return row.mime;
    for (const Row& row : extensions)
        if (strcasecmp(row.key, e.c_str()) == 0)
            return row.mime;
    logError(L"Unknown mimeType for stream format %s extension %s", utf8ToWide(f).c_str(), utf8ToWide(e).c_str());
    return "video/" + e;
}

QString HttpSinkPlugin::listenAddress()
{
    std::wstring value = L"127.0.0.1";
    readRegistryString(L"Software\\Dorvane\\Kiv\\Config", L"httpsink.listenAddress", value);
    return QString::fromStdWString(value).trimmed();
}

PluginErrorCodes HttpSinkPlugin::init(int, StreamerEngine* engine, const MediumDescription* mediumIn,
                                      const InputStreamDescription* inputIn,
                                      const RequestedStreamDescription* requestedIn, const MapGeneric* options)
{
    auto* medium = const_cast<MediumDescription*>(mediumIn);
    auto* input = const_cast<InputStreamDescription*>(inputIn);
    auto* requested = const_cast<RequestedStreamDescription*>(requestedIn);
    m_endReceived = false;
    if (!medium || !input || !requested || input->getType() != 1) {
        logWarn(L"HttpSinkPlugin::init : init with stream other than transport stream");
        return PLUGIN_NOT_AVAILABLE;
    }
    if (serverThread) {
        logError(L"HttpSinkPlugin::init : a stream is already served in this process");
        return PLUGIN_NOT_AVAILABLE;
    }
    m_engine = engine;

    // The buffer: first rule that applies.
    bool created = false;
    if (const char* direct = metadataOf(medium, "streamDirectInput")) {
        m_directInputPath = direct;
        m_buffer = CircularFileHistoryBuffer::openBuffer(utf8ToWide(m_directInputPath), false);
    } else if (valueOf(options, "useFileBuffer")) {
        m_buffer = CircularFileHistoryBuffer::createBuffer(kFileBufferSize, kFileBufferHistory);
    } else if (valueOf(options, "useDataBuffer")) {
        m_buffer = CircularMemoryHistoryBuffer::create(kMemoryBufferSize, kMemoryBufferHistory);
    } else if (requested->getFormat() && std::string(requested->getFormat()) == "mpegts" &&
               valueOf(options, "MpegTSMethod") && std::string(valueOf(options, "MpegTSMethod")) == "segmented") {
        m_segmented = true;
        created = true;
    } else {
        m_buffer = CircularFileHistoryBuffer::createBuffer(kFileBufferSize, kFileBufferHistory);
        if (!m_buffer)
            m_buffer = CircularMemoryHistoryBuffer::create(kMemoryBufferSize, kMemoryBufferHistory);
    }
    if (!m_buffer && !created) {
        logError(L"HttpSinkPlugin::init : could not instanciate buffers");
        m_directInputPath.clear();
        return PLUGIN_NOT_AVAILABLE;
    }

    m_bytesPerSecond = static_cast<uint32_t>(input->getBitrate()) >> 3;
    uint64_t estimate = 0;
    if (requested->getFormat() && strcasecmp(requested->getFormat(), "mp3") == 0) {
        // MP3 frames come at the constant rate asked for: the length is the
        // duration at that rate. A margin would only be zeros after the last
        // frame, and players reckon an MP3's length from its size.
        uint64_t product = 0;
        if (!__builtin_mul_overflow(medium->getDuration(), uint64_t{m_bytesPerSecond}, &product))
            estimate = product / 1000;
    } else {
        const uint64_t seconds = medium->getDuration() / 1000;
        estimate = static_cast<uint64_t>(static_cast<double>(seconds * m_bytesPerSecond) * 1.15);
    }
    m_contentLength = (medium->isLive() || estimate == 0) ? kUnknownLength : estimate;
    if (const char* forced = metadataOf(medium, "forceContentLength")) {
        const double value = std::atof(forced);
        // A negative, absurd or unreadable length keeps the estimate.
        if (value >= 1 && value < 9.2e18)
            m_contentLength = static_cast<uint64_t>(value);
    }
    m_live = medium->isLive();
    m_durationMs = static_cast<uint32_t>(medium->getDuration());

    m_stopping = false;
    serverThread = new MyThread(this);
    m_ownsServerThread = true;
    serverThread->start(QThread::InheritPriority);
    serverThread->started.wait();
    if (!m_listening) {
        // Nothing could be served: leave no thread behind.
        stop();
        return PLUGIN_NOT_AVAILABLE;
    }

    m_mimeType = streamMimeType(input->getFormat(), medium->getExtension());
    if (isDebugLogEnabled())
        logDebug(L"using mimetype %s", utf8ToWide(m_mimeType).c_str());

    std::string extra;
    if (valueOf(options, "sendDLNAHeader"))
        extra += "TransferMode.DLNA.ORG: Streaming\r\n";
    if (const char* forced = metadataOf(medium, "forceExtension"))
        extra += std::string("Kiv-Force-Extension: ") + forced + "\r\n";
    extra += m_directInputPath.empty() ? "Accept-Kiv-Seek: seconds\r\nKiv-Streaming: transcoding\r\n"
                                       : "Kiv-Streaming: direct\r\n";
    m_headerBlock = "Content-Type: " + m_mimeType + "\r\n" + extra +
                    "Cache-Control: no-cache, private\r\nPragma: no-cache\r\nServer: Trellan\r\n"
                    "Connection: keep-alive\r\nAccept-Ranges: bytes\r\n" +
                    format("Kiv-Stream-Duration: %d\r\n\r\n", static_cast<int32_t>(m_durationMs));

    // A finished medium's answer announces a length that is only an estimate
    // from the bit rate (an encoder that aims at a quality ends short of
    // it): the end is filled up to the length, which players read to know
    // the duration. A live stream ends when it is stopped, and is filled
    // only when the profile asks.
    m_transportStream = requested->getFormat() && std::string(requested->getFormat()) == "mpegts";
    if (!m_live || valueOf(options, "padStreamWithZeros"))
        m_padWithZeros = true;
    else
        m_padWithZeros = requested->hasVideo() ? valueOf(options, "videoPadStreamWithZeros") != nullptr
                                               : valueOf(options, "audioPadStreamWithZeros") != nullptr;

    const char* low = valueOf(options, "needLowBitrateStream");
    // Four low-bitrate variants at most: the slots they index.
    m_lowCount = std::max(0, std::min(4, low ? std::atoi(low) : 0));
    for (int n = 1; n <= m_lowCount; ++n)
        if (const char* rate = valueOf(options, ("lowVideoBitrate" + std::to_string(n)).c_str()))
            m_lowVideoBitrate[n - 1] = static_cast<uint32_t>(std::atoi(rate));
    if (const char* base = input->getParameter("basePath"))
        m_basePath = utf8ToWide(base);
    SegmentedStream::Settings settings;
    settings.live = m_live;
    settings.durationMs = m_durationMs;
    settings.bytesPerSecond = m_bytesPerSecond;
    settings.lowCount = m_lowCount;
    std::copy(m_lowVideoBitrate, m_lowVideoBitrate + 4, settings.lowVideoBitrate);
    settings.basePath = m_basePath;
    m_segments->configure(settings);
    return PLUGIN_OK;
}

bool HttpSinkPlugin::initServer()
{
    m_server = new HTTPServer(this, nullptr);
    QHostAddress address;
    const QString wanted = listenAddress();
    if (!address.setAddress(wanted) || !m_server->listen(address, 0)) {
        logError(L"Failed to listen!!");
        return false;
    }
    m_port = m_server->serverPort();
    m_listening = true;
    return true;
}

bool HttpSinkPlugin::closeServer()
{
    if (m_buffer) {
        m_buffer->setEndOfData();
        m_buffer->clear();
    }
    if (m_server) {
        disconnectClients();
        m_server->close();
        m_server->stopConnections();
        delete m_server;
        m_server = nullptr;
    }
    if (m_buffer)
        m_buffer->close();
    m_segments->discardCachedFiles();
    m_listening = false;
    return true;
}

void HttpSinkPlugin::write(SamplePacket* packet)
{
    if (!packet)
        return;
    if (m_directInputPath.empty()) {
        switch (packet->getType()) {
        case END:
            logInfo(L"Received END packet");
            if (m_buffer)
                m_buffer->setEndOfData();
            m_endReceived = true;
            break;
        case MUXED:
            if (m_buffer && packet->getData()) {
                if (m_transportStream && !m_stampFound) {
                    std::lock_guard<std::mutex> stamp(m_stampLock);
                    m_firstStamp.scan(packet->getData(), packet->getSize());
                    m_stampFound = m_firstStamp.found();
                }
                m_buffer->write(packet->getData(), packet->getSize(), true);
            }
            break;
        case STREAM_CHANGED:
            // The path of a finished segment, in UTF-16 as the muxer sends it.
            if (packet->getData() && packet->getSize() >= 2)
                m_segments->addSegment(kiv::platform::utf16ToWide(
                    reinterpret_cast<const char16_t*>(packet->getData()), packet->getSize() / 2));
            break;
        default:
            break;
        }
    }
    packet->release();
}

void HttpSinkPlugin::resetPosition(uint64_t) {}
bool HttpSinkPlugin::start() { return true; }
bool HttpSinkPlugin::abort() { return true; }

bool HttpSinkPlugin::stop()
{
    m_stopping = true;
    { PScopedLock guard(m_pluginLock); }
    // The slot is the process's: only the plug-in that started the thread ends it.
    if (serverThread && m_ownsServerThread) {
        serverThread->quit();
        serverThread->wait();
        delete serverThread;
        serverThread = nullptr;
        m_ownsServerThread = false;
    }
    return true;
}

bool HttpSinkPlugin::close()
{
    if (m_buffer) {
        m_buffer->setEndOfData();
        m_buffer->clear();
    }
    stop();
    if (m_buffer)
        m_buffer->close();
    m_segments->discardCachedFiles();
    return true;
}

bool HttpSinkPlugin::answer(HTTPClientThread* client, const std::string& response)
{
    PScopedLock guard(m_pluginLock);
    if (m_stopping)
        return false;
    client->response = response;
    m_clients.append(client);
    return true;
}

int HttpSinkPlugin::getPort()
{
    if (isDebugLogEnabled())
        logDebug(L"Listening on port %d", m_port.load());
    return m_port;
}

void HttpSinkPlugin::disconnectClients()
{
    if (isDebugLogEnabled())
        logDebug(L"HttpSinkPlugin::disconnectClients");
    QList<HTTPClientThread*> copy;
    {
        PScopedLock guard(m_pluginLock);
        copy = m_clients;
        for (HTTPClientThread* client : copy)
            client->requestStop();
    }
    for (HTTPClientThread* client : copy)
        client->wait();
}

void HttpSinkPlugin::removeClient(HTTPClientThread* client)
{
    PScopedLock guard(m_pluginLock);
    m_clients.removeAll(client);
}

BufferReaderInterface* HttpSinkPlugin::getFileBuffer(HTTPClientThread* client, const QString& request)
{
    return m_segments->getFileBuffer(client, request.toStdString());
}

BufferReaderInterface* HttpSinkPlugin::getBuffer(HTTPClientThread* client, const QString& request)
{
    if (!m_buffer)
        return getFileBuffer(client, request);
    const StreamRequest head = StreamRequest::parse(request.toLatin1().toStdString());
    if (head.method == StreamRequest::Other)
        return nullptr; // no answer; the connection waits for the next request
    const auto length = static_cast<int64_t>(m_contentLength);
    const bool direct = !m_directInputPath.empty();

    if (head.method == StreamRequest::Head) {
        PScopedLock guard(m_pluginLock);
        client->response = "HTTP/1.1 200 Ok\r\n" + m_headerBlock;
        m_clients.append(client);
        return nullptr;
    }

    std::string block = m_headerBlock.substr(0, m_headerBlock.size() - 2);
    int64_t start = head.rangeStart;
    int64_t end = head.rangeEnd;
    bool closedRange = false;
    if (start >= 0) {
        if (end < 0) {
            if (start == 0)
                start = -1;
            else
                end = length - 1;
        } else if (end < start) {
            start = -1; // not a satisfiable form: the whole stream
            end = -1;
        } else {
            closedRange = true;
            end = std::min(end, length - 1);
        }
    }
    if (m_live) {
        if (head.userAgent == "lavf52.13.0")
            start = -1;
    }
    const bool omitLength = m_live && head.userAgent.find("linux;android") != std::string::npos;

    const std::string unsatisfiable = "HTTP/1.1 416 Requested range not satisfiable\r\nContent-Length: 0\r\n" + block +
                                      format("Content-Range: bytes */%lld\r\n", length) + "\r\n";
    if (start >= length || head.rangeOverflow) {
        // Beyond the stream: nothing to send, and never a negative length.
        answerWithoutBody(client, unsatisfiable);
        return nullptr;
    }

    // A renderer's time seek: the offset that stands for that time in the
    // announced length, answered from there.
    int64_t timeSeekMs = -1;
    if (!direct && !m_live && head.timeSeekMs >= 0 && head.rangeStart <= 0 && m_durationMs > 0) {
        if (head.timeSeekMs >= static_cast<int64_t>(m_durationMs)) {
            answerWithoutBody(client, unsatisfiable);
            return nullptr;
        }
        timeSeekMs = head.timeSeekMs;
        start = static_cast<int64_t>(static_cast<unsigned __int128>(timeSeekMs) * static_cast<uint64_t>(length) /
                                     m_durationMs);
        start = std::min(start, length - 1);
        end = length - 1;
        closedRange = false;
    }

    // One request at a time from here: what the buffer holds is read, the
    // engine moved and the reader placed without another request's reset
    // in between.
    std::lock_guard<std::mutex> placing(m_placeLock);
    uint64_t bodyStart = start > 0 ? static_cast<uint64_t>(start) : 0;
    // A player's look at the tail for the stream's length (an open range),
    // before the engine has written it: answered at once with the end's time
    // stamp (see TailAnswer), neither waiting for the whole transcode nor
    // moving the engine for it. A tail that the buffer holds, the filler
    // after the end, and a closed range (a parallel download's piece) get
    // their own bytes. A live stream has no end to tell: its announced length
    // is a stand-in, so a look at its tail that only the engine could answer
    // gets the stream as it runs, from the start of what the buffer holds.
    const Place tailPlace = start > 0 ? placeOf(bodyStart) : Place::Held;
    const bool lookAtTail = !direct && !closedRange && start >= length - kTailBytes;
    const bool liveTail = lookAtTail && m_live && tailPlace == Place::Far;
    const bool tail = lookAtTail && !m_live && timeSeekMs < 0 && (tailPlace == Place::Ahead || tailPlace == Place::Far);
    if (tail) {
        const int64_t count = length - start;
        logInfo(L"GET response - tail was requested.");
        const std::string response = "HTTP/1.1 206 Partial content\r\n" + format("Content-Length: %lld\r\n", count) +
                                     block + format("Content-Range: bytes %lld-", start) + format("%lld/", end) +
                                     format("%lld\r\n", length) + "\r\n";
        uint16_t pid = 0;
        uint8_t streamId = 0;
        int64_t endPts = -1; // no stamp seen yet, or no duration to tell
        if (m_stampFound && m_durationMs > 0) {
            std::lock_guard<std::mutex> stamp(m_stampLock);
            pid = m_firstStamp.pid();
            streamId = m_firstStamp.streamId();
            endPts = static_cast<int64_t>(m_firstStamp.pts() + uint64_t{m_durationMs} * 90);
        }
        auto* reader = new TailAnswer(static_cast<uint64_t>(count), m_transportStream, pid, streamId, endPts);
        client->startOffset = bodyStart;
        client->bodyLimit = count;
        PScopedLock guard(m_pluginLock);
        client->response = response;
        m_clients.append(client);
        return reader;
    }
    if (start > 0 && !direct && !liveTail) {
        Place place = placeOf(bodyStart);
        if (place == Place::PastTheData) {
            // The data ended before it and nothing fills the gap.
            answerWithoutBody(client, unsatisfiable);
            return nullptr;
        }
        if (place == Place::Far) {
            // Beyond what the engine will soon write, or behind what the ring
            // keeps: only the engine can give these bytes.
            bool moved = false;
            if (isDebugLogEnabled())
                logDebug(L"HttpSinkPlugin:: GET seek %lld %lld", static_cast<long long>(head.seekSeconds),
                         static_cast<long long>(start));
            if (m_engine && timeSeekMs >= 0) {
                moved = m_engine->seek(static_cast<uint64_t>(timeSeekMs)) == 0;
                logDebug(moved ? L"HttpSinkPlugin:: Seeked streamer engine by time"
                               : L"HttpSinkPlugin:: seek of streamerEngine failed!");
            } else if (m_engine && head.seekSeconds >= 0) {
                if (m_engine->seek(static_cast<uint64_t>(head.seekSeconds) * 1000) == 0) {
                    logDebug(L"HttpSinkPlugin:: Seeked streamer engine by time");
                    start = -1;
                    closedRange = false;
                    moved = true;
                } else {
                    logDebug(L"HttpSinkPlugin:: seek of streamerEngine failed!");
                }
            } else if (m_engine && m_engine->seekBytes(bodyStart) == 0) {
                logDebug(L"HttpSinkPlugin:: Seeked streamer engine by offset");
                moved = true;
            } else if (m_engine && !m_live && m_durationMs > 0) {
                // A transcoded stream has no byte positions of its own: the
                // player reckoned the offset from the announced length, so
                // the same share of the duration is where it wants to be.
                const auto ms = static_cast<uint64_t>(static_cast<unsigned __int128>(bodyStart) * m_durationMs /
                                                      static_cast<uint64_t>(length));
                moved = m_engine->seek(ms) == 0;
                logInfo(moved ? L"HttpSinkPlugin:: offset %lld: seeked streamer engine to %llu ms"
                              : L"HttpSinkPlugin:: offset %lld: seek of streamer engine to %llu ms failed",
                        static_cast<long long>(bodyStart), static_cast<unsigned long long>(ms));
            }
            if (moved) {
                // Every earlier reader's offsets now stand for other bytes:
                // they end (see endAtReset) rather than send them.
                m_buffer->reset();
                m_buffer->setStartOffset(bodyStart);
            } else if (!m_buffer->isEndOfData() && bodyStart >= m_buffer->getWriteEnd() &&
                       bodyStart - m_buffer->getWriteEnd() < m_buffer->getCapacity() - m_buffer->getHistorySize()) {
                // The engine cannot move, but it writes there in time.
                place = Place::Ahead;
            } else {
                logInfo(L"HttpSinkPlugin:: offset %lld cannot be served", static_cast<long long>(start));
                answerWithoutBody(client, "HTTP/1.1 503 Service unavailable\r\nContent-Length: 0\r\n" + block + "\r\n");
                return nullptr;
            }
        }
    }

    std::string response;
    if (timeSeekMs >= 0) {
        const int64_t count = length - static_cast<int64_t>(bodyStart);
        char range[160];
        std::snprintf(range, sizeof range, "TimeSeekRange.dlna.org: npt=%.3f-%.3f/%.3f\r\n", timeSeekMs / 1000.0,
                      m_durationMs / 1000.0, m_durationMs / 1000.0);
        response = "HTTP/1.1 200 Ok\r\n" + format("Content-Length: %lld\r\n", count);
        block += range;
        client->bodyLimit = count;
    } else if (start < 0) {
        response = "HTTP/1.1 200 Ok\r\n";
        if (!omitLength) {
            response += format("Content-Length: %lld\r\n", length);
            client->bodyLimit = length;
        }
        start = 0;
    } else {
        const int64_t count = closedRange ? end - start + 1 : length - start;
        response = "HTTP/1.1 206 Partial content\r\n" + format("Content-Length: %lld\r\n", count);
        block += format("Content-Range: bytes %lld-", start) + format("%lld/", end) + format("%lld\r\n", length);
        client->bodyLimit = count;
    }
    response += block + "\r\n";
    if (liveTail) {
        logInfo(L"GET response - tail of a live stream was requested.");
        bodyStart = 0;
    }

    // The reader stands at its offset before anything is promised: its own
    // position, which no other reader's request moves.
    BufferReaderInterface* reader = m_buffer->createReader();
    auto* ring = static_cast<CircularHistoryBufferReader*>(reader);
    if (ring) {
        ring->endAtReset();
        ring->setWaitLimitMs(m_idleTimeoutMs);
    }
    if (!ring || !ring->seekAhead(bodyStart)) {
        if (reader)
            reader->close();
        logInfo(L"HttpSinkPlugin:: offset %lld is no longer kept", static_cast<long long>(bodyStart));
        answerWithoutBody(client, "HTTP/1.1 503 Service unavailable\r\nContent-Length: 0\r\n" +
                                      m_headerBlock.substr(0, m_headerBlock.size() - 2) + "\r\n");
        return nullptr;
    }
    client->startOffset = bodyStart;
    {
        PScopedLock guard(m_pluginLock);
        client->response = response;
        m_clients.append(client);
    }
    return reader;
}

HttpSinkPlugin::Place HttpSinkPlugin::placeOf(uint64_t start)
{
    const uint64_t written = m_buffer->getWriteEnd();
    if (start >= m_buffer->getHistoryStart() && start < written)
        return Place::Held;
    if (start < written)
        return Place::Far; // behind what the ring keeps
    if (m_buffer->isEndOfData())
        return m_padWithZeros ? Place::Filler : Place::PastTheData;
    return start - written <= nearBytes() ? Place::Ahead : Place::Far;
}

uint64_t HttpSinkPlugin::nearBytes() const
{
    const uint64_t room = m_buffer ? m_buffer->getCapacity() - m_buffer->getHistorySize() - 1 : 0;
    return std::min(room, std::max<uint64_t>(uint64_t{m_bytesPerSecond} * 30, 4 << 20));
}

void HttpSinkPlugin::fillerAt(uint64_t offset, char* out, size_t n)
{
    if (!m_transportStream) {
        std::memset(out, 0, n);
        return;
    }
    // Null packets (PID 0x1FFF), which every demuxer skips, in step with the
    // packets of the data before them.
    static const unsigned char head[4] = {0x47, 0x1F, 0xFF, 0x10};
    const uint64_t dataEnd = m_buffer ? m_buffer->getWriteEnd() : 0;
    uint64_t phase = offset > dataEnd ? (offset - dataEnd) % kTsPacket : 0;
    for (size_t i = 0; i < n; ++i, phase = phase + 1 == kTsPacket ? 0 : phase + 1)
        out[i] = static_cast<char>(phase < 4 ? head[phase] : 0xFF);
}

void HttpSinkPlugin::answerWithoutBody(HTTPClientThread* client, const std::string& response)
{
    PScopedLock guard(m_pluginLock);
    client->response = response;
    m_clients.append(client);
}

} // namespace kiv::httpsink
