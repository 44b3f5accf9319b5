// The FFmpeg input plug-in: how a medium is opened (progressive download,
// direct open), the HTTP callbacks and the overrides of the duration.
#include "kiv/codecplugins/FFMpegInput.h"

#include "kiv/codecplugins/FFMpegDecoderCore.h"
#include "kiv/foundation/HTTPClient.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/streamer/MapGeneric.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <mutex>

namespace kiv::codecplugins {

using namespace kiv::streamer;

// Opens a medium for FFmpeg, either by feeding the decoder core from an HTTP client or by letting
// the core open the URL itself, then hands out decoded frames, seeks and stream descriptions. Data
// pulled by readFrame() goes through the core, which fetches its bytes through HTTPReadCallback()
// and HTTPSeekCallback() when the HTTP route is in use. The core and client pointers are shared
// state: methods use them under the read lock and test for null, and they are swapped under the
// write lock. m_running gates both frame reads and the HTTP callbacks.
std::weak_ptr<CBBLog> FFMpegInput::s_logger;

namespace {

constexpr uint32_t kHttpBufferSize = 10485760;
constexpr uint32_t kHttpHistorySize = 2097152;
constexpr uint64_t kTimestampLogIntervalMs = 30000;
// In bytes: resetPosition() compares it with read positions and with getAvailableBytes().
constexpr uint64_t kFlushMargin = 4000;
// Also in bytes, counted back from the content length in HTTPSeekCallback().
constexpr uint64_t kTranscodedTail = 128;
constexpr const char* kUnreachable = "FFMpeg input: URL could not be reached.";
constexpr const char* kNotRendered = "FFMpeg input: File could not be rendered.";

// A function-local static is built on first use and its initialisation is thread-safe, so inputs
// created early or concurrently get the same mutex.
std::mutex& loggerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string lower(std::string text)
{
    // The cast matters because tolower() is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isHttp(const std::string& protocol) { return protocol == "http://" || protocol == "https://"; }

// True for anything stat() can resolve, directories included; a network URL normally fails here,
// which is how open() tells it from a local path.
bool isExistingPath(const std::wstring& url)
{
    struct stat info {};
    return ::stat(platform::wideToUtf8(url).c_str(), &info) == 0;
}

// Callers may pass a null error when they don't want the details.
void setError(Error* error, int code, const char* message)
{
    if (!error)
        return;
    error->setCode(code);
    error->setMessage(message);
}

// Turns null into an empty string, so that the result can go straight into a std::string, whose
// construction from null is undefined.
const char* text(const char* value) { return value ? value : ""; }

} // namespace

FFMpegInput::FFMpegInput() = default;

// close() gives back the core and the client while the members they call into through this object
// still exist.
FFMpegInput::~FFMpegInput()
{
    close();
    m_logger.reset();
}

// Inputs alive at the same time share one log object. The static holds it weakly, so the log goes
// away with its last owner and the next open() makes a new one. The mutex covers both the lookup
// and the creation; otherwise two inputs opening together could each create a log for the same
// file.
void FFMpegInput::attachLogger()
{
    std::lock_guard<std::mutex> guard(loggerMutex());
    std::shared_ptr<CBBLog> log = s_logger.lock();
    if (!log) {
        log = std::make_shared<CBBLog>(L"FFMpegInput.log", false, 0x80000);
        s_logger = log;
    }
    m_logger = log;
    setModuleLogger(m_logger);
}

bool FFMpegInput::isProgressiveDownloadSupported(std::string protocol, std::string extension)
{
    protocol = lower(protocol);
    extension = lower(extension);
    if (!isHttp(protocol))
        return false;
    for (const char* name : {"flv", "fla", "fll", "cgi", "mp3", "mkv", "mov"})
        if (extension == name)
            return true;
    return false;
}

bool FFMpegInput::isMMSHSupported(std::string protocol, std::string extension)
{
    return isHttp(lower(protocol)) && lower(extension) == "asf";
}

// Gives the table's format for a known extension, ignoring case ("MKV" becomes "matroska"), and
// otherwise the extension itself, so "mp3" stays "mp3" and null becomes "". In the fallback case
// the result points into the caller's string and is valid no longer than that string; open()
// copies it at once.
const char* FFMpegInput::getFFMpegFormatFromExtension(const char* extension)
{
    const char* ext = text(extension);
    logDebug(L"FFMpegInput -- retrieving format for extension %s", ext);
    static const struct {
        const char* extension;
        const char* format;
    } kTable[] = {{"cgi", "mjpeg"}, {"mkv", "matroska"}, {"fla", "flv"}, {"flv", "flv"}, {"mp4", "mov"},
                  {"mov", "mov"},   {"m4v", "mov"},      {"wma", "asf"}, {"wmv", "asf"}};
    for (const auto& row : kTable)
        if (strcasecmp(ext, row.extension) == 0)
            return row.format;
    return ext;
}

// Tries progressive download first if protocol and extension allow it, then a direct open if that
// gave no usable result, and last corrects the duration. An HTTP request that fails ends the
// attempt with 404; a stream that was reached but not accepted by the core still gets the direct
// try. The error paths that report a code also drop the core and the client.
bool FFMpegInput::open(const MediumDescription* mediumIn, Error* error)
{
    // The description's getters are not const; nothing is changed.
    auto* medium = const_cast<MediumDescription*>(mediumIn);
    attachLogger();
    if (!medium)
        return false;
    const std::string narrowUrl = text(medium->getUrl());
    const std::string extension = text(medium->getExtension());
    m_url = platform::utf8ToWide(narrowUrl);
    logInfo(L"FFMpegInput::open(%s)", redactUrl(narrowUrl).c_str());
    {
        PScopedWriteLock guard(&m_stateLock);
        m_core = new FFMpegDecoderCore();
        // The skip requests may have come before any core existed, so they are replayed on each
        // new one.
        if (m_skipAudio)
            m_core->skipAudioDecoding();
        if (m_skipVideo)
            m_core->skipVideoDecoding();
    }

    // Negative means "not opened yet", so a medium that doesn't qualify for progressive download
    // goes directly into the fallback below.
    int result = -1;
    bool viaHttp = false;
    std::string forcedExtension;
    if (isProgressiveDownloadSupported(text(medium->getProtocol()), extension)) {
        logDebug(L"Using HTTPClient");
        {
            PScopedWriteLock guard(&m_stateLock);
            m_httpClient = new HTTPClient(kHttpBufferSize, kHttpHistorySize);
        }
        bool reached = false;
        {
            // The write lock was released after the client was created, so a concurrent close()
            // may have removed the objects; hence the null test here and after each later relock.
            // A read lock is enough for using them, and the HTTP callbacks take the same lock for
            // reading, so a write lock held here would shut them out.
            PScopedReadLock guard(&m_stateLock);
            if (!m_httpClient || !m_core)
                return false;
            // Attached before the request: a short body can be complete
            // before open returns, and its end must not go unreported.
            m_httpClient->setConnectionEventCallback(&FFMpegInput::_connectionEventCallback, this);
            reached = m_httpClient->open(m_url, error);
            if (reached) {
                // Must be set before the core is initialised: the read and seek callbacks answer
                // -1 while it is false.
                m_running = true;
                viaHttp = true;
                std::string format = getFFMpegFormatFromExtension(extension.c_str());
                // An extension reported by the client outranks the one in the medium, since it
                // replaces the format chosen a line earlier.
                forcedExtension = m_httpClient->getForcedExtension();
                if (!forcedExtension.empty())
                    format = getFFMpegFormatFromExtension(forcedExtension.c_str());
                // The core opens the byte stream under the same protocol
                // whitelist as a direct open, so a playlist demuxer chosen by
                // the server cannot reach local files.
                result = m_core->initWithTransportStream(narrowUrl.c_str(), format.c_str(),
                                                         &FFMpegInput::_HTTPReadCallback,
                                                         &FFMpegInput::_HTTPSeekCallback, this);
            }
        }
        // Handled after the read lock's scope has ended, because dropCoreAndClient() takes the
        // write lock.
        if (!reached) {
            logError(L"FFMpegInput::open(): HTTP Client open failed");
            setError(error, 404, kUnreachable);
            dropCoreAndClient();
            return false;
        }
    }

    if (result < 0) {
        bool refused = false;
        {
            PScopedReadLock guard(&m_stateLock);
            if (!m_core)
                return false;
            // A URL with this marker gets no direct open. As result starts at -1, that also holds
            // for media that never tried the HTTP client. A marker at index 0 doesn't count.
            const std::size_t at = m_url.find(L"skipTranscoding=1");
            if (at != std::wstring::npos && at > 0) {
                logDebug(L"FFMpegInput failed to open skipTranscoding stream");
                refused = true;
            } else {
                logDebug(L"NOT using HTTPClient");
                result = m_core->init(m_url, platform::utf8ToWide(extension));
            }
        }
        if (refused) {
            dropCoreAndClient();
            setError(error, 2, kNotRendered);
            logError(L"FFMpegInput::open(): Init() failed %d", result);
            return false;
        }
    }

    if (result < 0) {
        dropCoreAndClient();
        // FFmpeg's own words, where it has them, say what is wrong with the
        // file; a file that cannot be read is its fault, not the system's.
        char why[128];
        // av_strerror() returns 0 when it has a description. AVERROR_INVALIDDATA, for instance,
        // yields "FFMpeg input: File could not be rendered. Invalid data found when processing
        // input"; an unknown code leaves the fixed sentence alone.
        const std::string message =
            av_strerror(result, why, sizeof why) == 0 ? std::string(kNotRendered) + " " + why : kNotRendered;
        setError(error, 2, message.c_str());
        logWarn(L"FFMpegInput::open(): Init() failed %d", result);
        return false;
    }

    PScopedReadLock guard(&m_stateLock);
    if (!m_core)
        return false;
    if (viaHttp && m_httpClient) {
        // A positive duration from the client replaces whatever the core worked out; zero or less
        // leaves the core's value in place.
        const int duration = m_httpClient->getStreamDuration();
        if (duration > 0) {
            logDebug(L"FFMpegInput::open(): override duration using HTTP/MMSH header info %u",
                     static_cast<unsigned>(duration));
            m_core->durationMs = duration;
        }
        if (!forcedExtension.empty())
            logDebug(L"FFMpegInput::open(): override extension using HTTP/MMSH header info %s",
                     forcedExtension.c_str());
    } else {
        const uint64_t mediumDuration = medium->getDuration();
        // Here the medium's duration just fills a gap: with 60000 from the core and 50000 from the
        // medium, 60000 stays.
        bool useMedium = m_core->durationMs <= 0 && mediumDuration > 0;
        // The exception: a medium with duration 0, a media type containing ".web" after its first
        // character and a URL that is no existing path. The core's duration is then overwritten
        // with 0, which makes isSeekable() return false.
        if (!useMedium && mediumDuration == 0) {
            MapGeneric* metadata = medium->getMetadata();
            const std::string mediaType = metadata ? text(metadata->getValue("mediatype")) : "";
            const std::size_t at = mediaType.find(".web");
            useMedium = at != std::string::npos && at > 0 && !isExistingPath(m_url);
        }
        if (useMedium) {
            logDebug(L"FFMpegInput::open(): override duration using medium info %u",
                     static_cast<unsigned>(mediumDuration));
            m_core->durationMs = static_cast<int64_t>(mediumDuration);
        }
    }
    return true;
}

// Closing first frees the previous core and client, since open() simply assigns new ones.
bool FFMpegInput::updateMedium(const MediumDescription* medium, Error* error)
{
    close();
    return open(medium, error);
}

// The pointers are detached under the write lock, which waits until current readers have left, and
// deleted after its release, so that a callback arriving during destruction can still take the
// lock and find null. Must not be called with the state lock held. Calling it with nothing open is
// harmless.
void FFMpegInput::dropCoreAndClient()
{
    FFMpegDecoderCore* core = nullptr;
    HTTPClient* client = nullptr;
    {
        PScopedWriteLock guard(&m_stateLock);
        core = m_core;
        client = m_httpClient;
        m_core = nullptr;
        m_httpClient = nullptr;
    }
    m_running = false;
    delete client;
    delete core;
}

bool FFMpegInput::close()
{
    m_running = false;
    {
        // The client first: a read FFmpeg waits in then returns, and the
        // core's close gets its lock.
        PScopedReadLock guard(&m_stateLock);
        if (m_httpClient)
            m_httpClient->close();
        if (m_core)
            m_core->close();
    }
    dropCoreAndClient();
    return true;
}

// Opening over HTTP already sets this flag, but a direct open doesn't, so readFrame() returns
// false there until start() is called.
bool FFMpegInput::start()
{
    m_running = true;
    return true;
}

// Core and client stay open, so start() can resume; meanwhile reads and HTTP seeks are turned
// down.
bool FFMpegInput::stop()
{
    m_running = false;
    return true;
}

// Without a core the output argument is left untouched.
PluginErrorCodes FFMpegInput::getPosition(uint64_t& position)
{
    PScopedReadLock guard(&m_stateLock);
    if (!m_core)
        return PLUGIN_NOT_AVAILABLE;
    m_core->getPosition(position);
    return PLUGIN_OK;
}

PluginErrorCodes FFMpegInput::setTimePosition(uint64_t ms)
{
    PScopedReadLock guard(&m_stateLock);
    if (!m_core)
        return PLUGIN_NOT_AVAILABLE;
    logInfo(L"FFMpegInput::setPosition(): %ums", static_cast<unsigned>(ms));
    // Published for the duration of the call, so that a byte seek the core issues through
    // HTTPSeekCallback() can pass the target time to the client. It goes back to -1, meaning no
    // time seek, before success or failure is handled.
    m_pendingSeekMs = static_cast<int64_t>(ms);
    const bool ok = m_core->setPosition(ms);
    m_pendingSeekMs = -1;
    if (!ok) {
        logError(L"FFMpegInput::setPosition : setPosition failed!");
        return PLUGIN_FAILED;
    }
    // Zeroing the tick lets the next frame log its timestamp without waiting out the interval,
    // once the tick count itself exceeds 30000.
    m_lastTimestampLogTick = 0;
    logInfo(L"FFMpegInput::setPosition(): done");
    return PLUGIN_OK;
}

PluginErrorCodes FFMpegInput::resetPosition(uint64_t ms)
{
    PScopedReadLock guard(&m_stateLock);
    // Keeps readFrame() out while packets are skipped. Both methods take the state lock first and
    // this mutex second; keep that order, as reversing it in one place invites a deadlock.
    PScopedLock reading(m_readMutex);
    if (!m_core)
        return PLUGIN_NOT_AVAILABLE;
    logInfo(L"FFMpegInput::resetPosition(): %ums", static_cast<unsigned>(ms));
    m_core->flush(ms);
    if (m_httpClient) {
        // Drop what the network has buffered so that delivery resumes near
        // the newest data: packet headers only, no decoding.
        const uint64_t r0 = m_httpClient->getReadPosition();
        // The end of the buffered data as it was on entry. It stays fixed during the loop, so a
        // download that keeps growing can't prolong the skipping. With r0 = 1000000 and 500000
        // bytes available, w0 is 1500000 and the loop stops once r reaches 1496000.
        const uint64_t w0 = r0 + m_httpClient->getAvailableBytes();
        logDebug(L"Flushing network buffer. Initial r/w: %d/%d", static_cast<int>(r0), static_cast<int>(w0));
        unsigned count = 0;
        uint64_t r = r0;
        PACKETTYPE type{};
        uint64_t time = 0;
        uint64_t duration = 0;
        bool ok = m_core->readNextPacketTime(type, time, duration);
        while (ok) {
            r = m_httpClient->getReadPosition();
            ++count;
            // Logs packets 1, 101, 201 and so on.
            if (count % 100 == 1)
                logDebug(L"Flushing network buffer skipped packet %d. current r: %d", static_cast<int>(time),
                         static_cast<int>(r));
            if (r >= w0 - kFlushMargin)
                break;
            // Stops while some bytes are left, rather than reading on into data that has yet to
            // arrive.
            if (m_httpClient->getAvailableBytes() < kFlushMargin) {
                logDebug(L"Flushing network buffer. buffer empty");
                break;
            }
            ok = m_core->readNextPacketTime(type, time, duration);
        }
        // A failed skip is merely logged; the method still returns PLUGIN_OK.
        if (!ok && isWarnLogEnabled())
            logWarn(L"FFMpegInput::resetPosition: skipPacket failed");
        logDebug(L"FFMpegInput::resetPosition: flushed %d network packets. Final ts/r: %d/%d", count,
                 static_cast<int>(time), static_cast<int>(r));
    }
    m_lastTimestampLogTick = 0;
    logInfo(L"FFMpegInput::resetPosition(): done");
    return PLUGIN_OK;
}

// Returns false without a core, while stopped, or when the core delivers nothing. The caller hands
// the data buffer back through freeFrame().
bool FFMpegInput::readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time,
                            uint64_t& duration, void*& context, bool& keyFrame)
{
    PScopedReadLock guard(&m_stateLock);
    PScopedLock reading(m_readMutex);
    if (!m_core || !m_running)
        return false;
    const bool ok = m_core->decodeFromMedium(type, data, size, time, duration, context, keyFrame);
    if (ok) {
        const uint64_t now = platform::GetTickCount();
        if (now - m_lastTimestampLogTick > kTimestampLogIntervalMs) {
            // The division shows that time is in microseconds here, whereas the seek methods take
            // milliseconds.
            logDebug(L"FFMpegInput : read timestamp %u (ms)", static_cast<unsigned>(time / 1000));
            m_lastTimestampLogTick = now;
        }
    }
    return ok;
}

// Buffers must come from new[] to match this delete[]; null is allowed.
void FFMpegInput::freeFrame(unsigned char* data, void*) { delete[] data; }

// Called by the core for more bytes. A negative value tells FFmpeg that the read failed, which is
// how stop() and close() bring a running read to an end; negative results from the client pass
// through unchanged.
int FFMpegInput::HTTPReadCallback(uint8_t* buffer, int size)
{
    PScopedReadLock guard(&m_stateLock);
    if (!m_httpClient || !m_running) {
        logDebug(L"FFMpegInput::HTTPReadCallback not running!!!!! ");
        return -1;
    }
    if (size <= 0)
        return 0;
    const int got = m_httpClient->read(buffer, static_cast<uint64_t>(size));
    // FFmpeg takes 0 as "try again"; a finished or cut download is the end.
    return got == 0 ? AVERROR_EOF : got;
}

int64_t FFMpegInput::HTTPSeekCallback(int64_t offset, int whence)
{
    PScopedReadLock guard(&m_stateLock);
    if (!m_httpClient || !m_running) {
        logDebug(L"FFMpegInput::HTTPSeekCallback not running!!!!! ");
        return -1;
    }
    const uint64_t length = m_httpClient->getContentLength();
    // With AVSEEK_SIZE FFmpeg asks for the total size and moves nothing; -1 says that it is
    // unknown.
    if (whence & AVSEEK_SIZE)
        return length > 0 ? static_cast<int64_t>(length) : -1;
    // AVSEEK_FORCE is a mere hint and is removed so that the client gets a plain whence.
    whence &= ~AVSEEK_FORCE;
    const auto target = static_cast<uint64_t>(offset);
    // A plain byte seek to the end or beyond is reported as done without touching the connection:
    // with length 5000, offset 5000 returns 5000. During a time seek this shortcut is skipped, as
    // the client has to see the time.
    if (m_pendingSeekMs < 0 && length > 0 && target >= length) {
        logDebug(L"HTTPClient::seek %d >= contentLength", static_cast<int>(offset));
        return offset;
    }
    // Refuses jumps into the last 128 bytes of a transcoded stream. With length 100000 the limit
    // is 99872, so offset 99900 gets -1 and 99000 goes on to the client.
    if (m_httpClient->isTranscodedStream() && length > 0 && target >= length - kTranscodedTail) {
        logDebug(L"HTTPClient::seek %d - tail requested", static_cast<int>(offset));
        return -1;
    }
    return m_httpClient->seek(offset, whence, m_pendingSeekMs);
}

// Translates client events for the registered listener; whatever isn't end of file is passed on as
// a broken stream.
void FFMpegInput::connectionEventCallback(ConnectionEvent::ConnectionEvent event)
{
    const char* name = event == ConnectionEvent::END_OF_FILE_RECEIVED ? "END_OF_FILE_RECEIVED" : "BROKEN_STREAM";
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (isDebugLogEnabled() && getInputBufferStatus(a, b, c, d))
        logDebug(L"FFMpegInput: %s received, getInputBufferStatus %d / %d-%d / %d", name, a, b, c, d);
    // Loaded once into a local, so a callback cleared by another thread can't turn null between
    // the test and the call.
    if (InputEventCallback callback = m_eventCallback.load()) {
        const InputEvent::InputEvent input =
            event == ConnectionEvent::END_OF_FILE_RECEIVED ? InputEvent::END_OF_FILE_RECEIVED : InputEvent::BROKEN_STREAM;
        callback(input, 0, 0, m_eventUser.load());
    }
}

void FFMpegInput::getMediumDescription(MediumDescription* description)
{
    PScopedReadLock guard(&m_stateLock);
    if (!description)
        return;
    if (m_core)
        m_core->getMediumDescription(description);
    // Has to follow the core's description, which it overrules. The client can take the seekable
    // flag away but doesn't grant it.
    if (m_httpClient && !m_httpClient->isSeekable()) {
        logDebug(L"FFMpegInput::getMediumDescription seekable cap prevented by HTTP client");
        description->setSeekable(false);
    }
}

void FFMpegInput::getInputStreamDescription(OutputStreamDescription* description)
{
    PScopedReadLock guard(&m_stateLock);
    if (m_core && description)
        m_core->getInputStreamDescription(description);
}

void FFMpegInput::getOutputStreamDescription(OutputStreamDescription* description)
{
    PScopedReadLock guard(&m_stateLock);
    if (m_core && description)
        m_core->getOutputStreamDescription(description);
}

// The flag outlives the core, so a request made before open() is accepted and applied when open()
// creates one.
bool FFMpegInput::skipAudioDecoding()
{
    PScopedReadLock guard(&m_stateLock);
    m_skipAudio = true;
    if (!m_core)
        return true;
    m_core->skipAudioDecoding();
    return true;
}

bool FFMpegInput::skipVideoDecoding()
{
    PScopedReadLock guard(&m_stateLock);
    m_skipVideo = true;
    if (!m_core)
        return true;
    m_core->skipVideoDecoding();
    return true;
}

// Unlike the skip flags, the mode isn't remembered here: without a core the call returns false and
// has to be repeated after open().
bool FFMpegInput::setVideoDecodingMode(DecodingMode::DecodingMode mode)
{
    PScopedReadLock guard(&m_stateLock);
    return m_core ? m_core->setVideoDecodingMode(mode) : false;
}

// Fills read position, history start, buffered end and content length, in that order. On false,
// which includes any input without an HTTP client, the arguments keep their old values.
bool FFMpegInput::getInputBufferStatus(unsigned& a, unsigned& b, unsigned& c, unsigned& d)
{
    PScopedReadLock guard(&m_stateLock);
    uint64_t position = 0, historyStart = 0, end = 0, length = 0;
    if (!m_httpClient || !m_httpClient->getBufferStatus(&position, &historyStart, &end, &length))
        return false;
    a = static_cast<unsigned>(position);
    b = static_cast<unsigned>(historyStart);
    c = static_cast<unsigned>(end);
    d = static_cast<unsigned>(length);
    return true;
}

// May be called before or after open(): the client is given the static forwarder, and the listener
// is looked up when an event arrives.
void FFMpegInput::setInputEventCallback(InputEventCallback callback, void* user)
{
    m_eventCallback = callback;
    m_eventUser = user;
    PScopedReadLock guard(&m_stateLock);
    if (m_httpClient)
        m_httpClient->setConnectionEventCallback(&FFMpegInput::_connectionEventCallback, this);
}

// Depends on the duration as left by the overrides in open(), so an unknown or zeroed duration
// means not seekable.
bool FFMpegInput::isSeekable()
{
    PScopedReadLock guard(&m_stateLock);
    return m_core && m_core->durationMs > 0;
}

// The static forwarders recover the object from the opaque pointer, which must be the "this" given
// at registration. The input therefore has to outlive the client and the core that hold it.
void FFMpegInput::_connectionEventCallback(ConnectionEvent::ConnectionEvent event, void* opaque)
{
    static_cast<FFMpegInput*>(opaque)->connectionEventCallback(event);
}

int FFMpegInput::_HTTPReadCallback(void* opaque, uint8_t* buffer, int size)
{
    return static_cast<FFMpegInput*>(opaque)->HTTPReadCallback(buffer, size);
}

int64_t FFMpegInput::_HTTPSeekCallback(void* opaque, int64_t offset, int whence)
{
    return static_cast<FFMpegInput*>(opaque)->HTTPSeekCallback(offset, whence);
}

} // namespace kiv::codecplugins
