#include "kiv/streamer/StreamDecoderInternal.h"

#include "kiv/streamer/PacketDescriptionInternal.h"
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/SampleFormats.h"

#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/StringCompareNoCase.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/Tick.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

namespace kiv::streamer {

namespace {

const char* const kRecordingKey = "Recording";

std::string textOf(const char* text) { return text ? text : ""; }

bool isRaw(const char* codec) { return codec && stringCompareNoCase(codec, "raw") == 0; }

/// The longest block of the silence beside a cut's pictures.
constexpr uint64_t kSilenceBlockUs = 100000;

/// Whether silence of this sound can be made: raw PCM of a known layout.
bool canBeSilent(AudioPacketDescription* audio)
{
    const int bits = audio->getBitsPerSample();
    return isRaw(audio->getCodec()) && audio->getCompression() == SAMPLE_PCM && audio->getSampleRate() > 0 &&
           audio->getChannels() > 0 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

/// Bytes of silence for every silent packet: they are only read, and live
/// as long as the process, so a packet may outlive its decoder.
const std::vector<unsigned char>& silentBytes(int bits)
{
    static const std::vector<unsigned char> zero(1u << 20, 0);
    // 8-bit PCM is unsigned: its silence is the middle value.
    static const std::vector<unsigned char> middle(1u << 20, 0x80);
    return bits == 8 ? middle : zero;
}

/// The "rate control not enabled" line is written at most this often for
/// the whole process.
constexpr uint32_t kUnpacedLogIntervalMs = 30000;
std::atomic<uint32_t> g_lastUnpacedLog{0};
std::atomic<bool> g_unpacedLogged{false};

/// The read lock of a scope, which the scope may give up early.
class ReadLockHold {
public:
    explicit ReadLockHold(PReadWriteLock& lock) : m_lock(lock) { m_lock.readLock(); }
    ~ReadLockHold() { release(); }
    ReadLockHold(const ReadLockHold&) = delete;
    ReadLockHold& operator=(const ReadLockHold&) = delete;
    void release()
    {
        if (m_held) {
            m_held = false;
            m_lock.unlock();
        }
    }

private:
    PReadWriteLock& m_lock;
    bool m_held{true};
};

} // namespace

StreamDecoder* StreamDecoder::createInstance(OutputStream* output) { return new StreamDecoderInternal(output); }

StreamDecoderInternal::StreamDecoderInternal(OutputStream* output)
    : m_outputStream(output), m_logger(std::make_shared<CBBLog>(L"LibKivStreamer.log", false, 524288))
{
    // The last decoder made is the one whose log the library writes to.
    setModuleLogger(m_logger);
    m_bufferEngine = std::make_unique<InputPacketBufferEngine>(
        L"StreamDecoderBuffer", kMaxBufferBytes, kLowWaterBytes,
        [this](SamplePacketInternal* packet) { return getInputPacket(packet); },
        [this](SamplePacketInternal* packet) { writePacket(packet); });
}

StreamDecoderInternal::~StreamDecoderInternal()
{
    close();
    // No read or write in progress.
    { PScopedLock read(m_readMutex); }
    { PScopedLock write(m_outputMutex); }
    m_bufferEngine->stop(true);
    joinPump();
    std::unique_ptr<TranscoderPluginDriver> transcoder;
    std::unique_ptr<InputPluginDriver> input;
    {
        PScopedWriteLock guard(&m_lock);
        transcoder = std::move(m_transcoderDriver);
        input = std::move(m_inputDriver);
    }
    transcoder.reset();
    input.reset();
    m_transcoderInput.reset();
    m_transcoderRequested.reset();
    // Queued packets go back to their producers, which are still loaded.
    m_bufferEngine.reset();
}

double StreamDecoderInternal::sanitizeSpeed(double speed)
{
    if (speed > 0.0 && std::isfinite(speed))
        return speed;
    logWarn(L"StreamDecoderInternal: invalid playback speed %f, using 1.0", speed);
    return 1.0;
}

int64_t StreamDecoderInternal::pacingWait(uint64_t mediaMs, uint64_t wallMs, int aheadMs, double speed, int64_t* lead)
{
    speed = speed > 0.0 && std::isfinite(speed) ? speed : 1.0;
    // Signed: an input behind real time has a negative lead, not a huge one.
    const int64_t media = static_cast<int64_t>(std::min<uint64_t>(mediaMs, INT64_MAX));
    const int64_t wall = static_cast<int64_t>(std::min<uint64_t>(wallMs, INT64_MAX));
    const int64_t ahead = media - wall;
    if (lead)
        *lead = ahead;
    if (ahead <= aheadMs)
        return 0;
    const int64_t wait = static_cast<int64_t>(static_cast<double>(media - aheadMs / 2 - wall) / speed);
    return wait > 0 ? wait : 0;
}

void StreamDecoderInternal::applyRecording(MediumDescription* medium)
{
    if (!medium)
        return;
    std::string recording;
    {
        PScopedLock guard(m_recordingLock);
        recording = m_recording;
    }
    if (!recording.empty())
        medium->setMetadata(kRecordingKey, recording.c_str());
    else if (auto* internal = dynamic_cast<MediumDescriptionInternal*>(medium))
        internal->removeMetadataW(utf8ToWide(kRecordingKey));
    else if (medium->getMetadata() && medium->getMetadata()->getValue(kRecordingKey))
        medium->setMetadata(kRecordingKey, "");
}

void StreamDecoderInternal::haltPipeline()
{
    m_stopEvent.signal();
    m_bufferEngine->stop(false);
    m_engineRunning = false;
    {
        PScopedReadLock guard(&m_lock);
        if (m_inputDriver)
            m_inputDriver->stop();
        if (m_transcoderDriver)
            m_transcoderDriver->stop();
    }
    m_bufferEngine->stop(true);
    joinPump();
    // A new stream: a cut of the last one is over.
    m_cutPending = false;
    m_cutDone = false;
    m_droppingOld = false;
    m_handedOnTime = 0;
    {
        PScopedLock guard(m_cutMutex);
        m_cutMedium.reset();
    }
    PScopedWriteLock guard(&m_lock);
    m_silence.reset();
}

bool StreamDecoderInternal::openPlaylist(const std::list<MediumDescription*>& media, bool audioOnly,
                                         const std::list<AdditionalDeviceInfo*>& deviceInfos)
{
    haltPipeline();
    {
        PScopedWriteLock guard(&m_lock);
        m_playlist = Playlist::borrowing(std::vector<MediumDescription*>(media.begin(), media.end()));
        m_audioOnly = audioOnly;
        m_deviceInfos.assign(deviceInfos.begin(), deviceInfos.end());
    }
    m_error.setCode(0);
    m_error.setMessage(nullptr);
    for (MediumDescription* entry = m_playlist->current(); entry; entry = m_playlist->next()) {
        applyRecording(entry);
        if (openItem(entry, &m_error, nullptr, false))
            return true;
        if (!m_playlist->hasNext())
            break;
    }
    return false;
}

bool StreamDecoderInternal::open(const char* url, bool audioOnly, const char* pluginName)
{
    haltPipeline();
    m_rateControlEnabled = false;
    auto medium = std::make_unique<MediumDescriptionInternal>(url ? url : "");
    {
        PScopedWriteLock guard(&m_lock);
        m_playlist = Playlist::owning(std::move(medium));
        m_audioOnly = audioOnly;
    }
    m_error.setCode(0);
    m_error.setMessage(nullptr);
    applyRecording(m_playlist->current());
    return openItem(m_playlist->current(), &m_error, pluginName, false);
}

bool StreamDecoderInternal::openItem(MediumDescription* medium, Error* error, const char* pluginName, bool fromReader,
                                     bool newInput)
{
    const std::string url = medium ? textOf(medium->getUrl()) : std::string();
    if (url == "TVTunerDetection" || url == "WebcamDetection") {
        InputPluginDriver detection;
        detection.performDeviceDetection(medium);
        return true;
    }

    // The copy may ask the network (a HEAD request): not under the lock.
    auto copy = std::make_unique<MediumDescriptionInternal>(medium);
    {
        PScopedWriteLock guard(&m_lock);
        m_medium = std::move(copy);
        // A medium served directly before says nothing about this one.
        m_servingDirectly = false;
    }

    bool update = false;
    bool restart = false;
    std::unique_ptr<InputPluginDriver> previous;
    // A device's input is held by one instance: the next medium goes to it
    // (a channel change keeps the tuner), unless the ranking now puts another
    // input first for it (the time-shift input, for a pause): then the old
    // one lets the device go and the first choice opens it.
    if (!newInput && m_inputDriver && m_inputDriver->isSingleInstance() &&
        ((pluginName && *pluginName) || m_inputDriver->isFirstChoiceFor(m_medium.get()))) {
        if (!fromReader)
            stop();
        update = true;
    } else {
        PScopedWriteLock guard(&m_lock);
        restart = m_inputDriver != nullptr;
        previous = std::move(m_inputDriver);
        m_inputDriver = std::make_unique<InputPluginDriver>();
    }
    // The old plug-in stops and closes outside the lock; packets it made
    // keep it loaded until they are released.
    previous.reset();

    dropTranscoder();

    if (m_skipVideo)
        m_skipVideo = m_inputDriver->skipVideoDecoding();
    if (m_skipAudio)
        m_skipAudio = m_inputDriver->skipAudioDecoding();

    if (!m_inputDriver->open(m_medium.get(), update, error, pluginName)) {
        // A medium that does not open (a broken file, a source that does not
        // answer) is the medium's fault: the caller reports it.
        if (error)
            logWarn(L"StreamDecoderInternal::open : decoder failed to open file %d - %s", error->getCode(),
                    textOf(error->getMessage()).c_str());
        else
            logWarn(L"StreamDecoderInternal::open : decoder failed to open file");
        return false;
    }

    logDebug(L"StreamDecoderInternal::open, input open done, setEOS");
    m_inputComplete = false;
    m_inputDriver->setInputEventCallback(&StreamDecoderInternal::inputEventHandler, this);
    logDebug(L"StreamDecoderInternal::open, setEOS done");

    std::unique_ptr<OutputStreamDescriptionInternal> delivered = inputOutputDescription();
    {
        PScopedWriteLock guard(&m_lock);
        m_inputPacketsDescription = std::move(delivered);
        m_inputDriver->getMediumDescription(m_medium.get());
    }
    logDebug(L"StreamDecoderInternal::open, getMediumDescription done");

    if (!isSkippingDecoding()) {
        auto stream = std::make_unique<OutputStreamDescriptionInternal>();
        m_inputDriver->getInputStreamDescription(stream.get());
        int canSkip = 0;
        for (AdditionalDeviceInfo* info : m_deviceInfos)
            if (info)
                canSkip |= info->matches(stream.get(), m_medium.get());
        logDebug(L"StreamDecoderInternal::open, canSkipDecoding 0x%x", canSkip);
        if (canSkip & 16) {
            logDebug(L"StreamDecoderInternal::open, serve the file directly");
            PScopedWriteLock guard(&m_lock);
            m_servingDirectly = true;
            m_inputPacketsDescription = std::move(stream);
            return true;
        }
        m_servingDirectly = false;
    }

    {
        const char* recording = m_medium->getValue(kRecordingKey);
        PScopedLock guard(m_recordingLock);
        m_recording = textOf(recording);
    }

    if (m_inputPacketsDescription->getType() == TRANSPORT_STREAM) {
        const int code = addTranscoder(Stage::Demuxer, *m_inputPacketsDescription);
        if (code != 0) {
            logError(L"StreamDecoderInternal::open : failed to find demuxer transcoder %d", code);
            if (error)
                error->setCode(code);
            return false;
        }
        restart = true;
    } else if (needsDecoder(m_inputPacketsDescription.get(), true)) {
        const int code = addTranscoder(Stage::Decoder, *m_inputPacketsDescription);
        if (code != 0) {
            logError(L"StreamDecoderInternal::open : failed to find decoder transcoder %d", code);
            if (error)
                error->setCode(code);
            return false;
        }
    }

    m_rateControlEnabled = !isSkippingDecoding();

    if (restart) {
        if (!m_inputDriver->start())
            return false;
        if (m_transcoderDriver)
            m_transcoderDriver->start();
        // The reader thread that opened this entry runs already: a run would
        // drop what the last entry left queued.
        if (fromReader) {
            startPump();
        } else {
            m_bufferEngine->run();
            m_engineRunning = true;
        }
    }
    return true;
}

bool StreamDecoderInternal::needsDecoder(OutputStreamDescription* description, bool consultSkips)
{
    if (!description)
        return false;
    const bool video = description->hasVideo() && !(consultSkips && m_skipVideo) &&
                       !isRaw(description->getVideoDescription()->getCodec());
    const bool audio = description->hasAudio() && !(consultSkips && m_skipAudio) &&
                       !isRaw(description->getAudioDescription()->getCodec());
    return video || audio;
}

std::unique_ptr<OutputStreamDescriptionInternal> StreamDecoderInternal::inputOutputDescription()
{
    if (!m_inputDriver)
        return nullptr;
    auto description = std::make_unique<OutputStreamDescriptionInternal>();
    m_inputDriver->getOutputStreamDescription(description.get());
    if (m_audioOnly) {
        description->getVideoDescription()->setCodec("none");
        description->getVideoDescription()->setBitrate(0);
    }
    if (m_silence)
        static_cast<AudioPacketDescriptionInternal*>(m_silence->getAudioDescription())
            ->copyTo(description->getAudioDescription());
    return description;
}

int StreamDecoderInternal::addTranscoder(Stage stage, OutputStreamDescriptionInternal& source)
{
    auto input = std::make_unique<InputStreamDescriptionInternal>();
    source.store().copyContentTo(input->store());
    auto requested = std::make_unique<RequestedStreamDescriptionInternal>();
    source.store().copyAllTo(requested->store());
    if (requested->hasAudio())
        requested->getAudioDescription()->setCodec("raw");
    if (requested->hasVideo())
        requested->getVideoDescription()->setCodec("raw");

    // The driver copies the medium, which may ask the network: not under the lock.
    auto driver = std::make_unique<TranscoderPluginDriver>();
    const bool demuxer = stage == Stage::Demuxer;
    const int code = driver->init(demuxer ? L"demuxer" : L"decoder", nullptr, m_medium.get(), input.get(),
                                  requested.get());
    if (code != 0) {
        if (demuxer)
            logWarn(L"StreamerEngineImpl::addDemuxerTranscoder : couldn't find any transcoder %d", code);
        else
            logWarn(L"StreamerEngineImpl::addRawTranscoder : couldn't find any rescale transcoder %d", code);
        return code;
    }
    PScopedWriteLock guard(&m_lock);
    m_transcoderDriver = std::move(driver);
    m_transcoderInput = std::move(input);
    m_transcoderRequested = std::move(requested);
    return 0;
}

void StreamDecoderInternal::dropTranscoder()
{
    TranscoderPluginDriver* running;
    {
        PScopedReadLock guard(&m_lock);
        running = m_transcoderDriver.get();
    }
    if (!running)
        return;
    // Ends the pump's wait for the transcoder's next frame.
    running->stop();
    joinPump();
    std::unique_ptr<TranscoderPluginDriver> driver;
    std::unique_ptr<InputStreamDescription> input;
    std::unique_ptr<RequestedStreamDescriptionInternal> requested;
    {
        PScopedWriteLock guard(&m_lock);
        driver = std::move(m_transcoderDriver);
        input = std::move(m_transcoderInput);
        requested = std::move(m_transcoderRequested);
    }
    driver->close();
}

void StreamDecoderInternal::rebuildTranscoder()
{
    dropTranscoder();
    std::unique_ptr<OutputStreamDescriptionInternal> delivered = inputOutputDescription();
    if (!delivered)
        return;
    int code = 0;
    bool added = false;
    if (delivered->getType() == TRANSPORT_STREAM) {
        code = addTranscoder(Stage::Demuxer, *delivered);
        if (code != 0)
            logError(L"StreamDecoderInternal::open : failed to find demuxer transcoder %d", code);
        added = code == 0;
    } else if (needsDecoder(delivered.get(), false)) {
        code = addTranscoder(Stage::Decoder, *delivered);
        if (code != 0)
            logError(L"StreamDecoderInternal::open : failed to find decoder transcoder %d", code);
        added = code == 0;
    }
    {
        PScopedWriteLock guard(&m_lock);
        m_inputPacketsDescription = std::move(delivered);
    }
    if (added) {
        m_transcoderDriver->start();
        startPump();
    }
}

void StreamDecoderInternal::startPump()
{
    PScopedLock pump(m_pumpMutex);
    {
        PScopedReadLock guard(&m_lock);
        if (!m_transcoderDriver || m_pumpRunning)
            return;
    }
    if (m_pumpThread)
        m_pumpThread->join();
    m_pumpRunning = true;
    m_pumpThread = std::make_unique<PThread>(this, &StreamDecoderInternal::pumpPackets);
}

void StreamDecoderInternal::joinPump()
{
    std::unique_ptr<PThread> thread;
    {
        PScopedLock pump(m_pumpMutex);
        thread = std::move(m_pumpThread);
    }
    if (thread)
        thread->join();
}

int StreamDecoderInternal::pumpPackets(PThreadArg)
{
    while (!m_stopEvent.isSet()) {
        TranscoderPluginDriver* transcoder;
        {
            PScopedReadLock guard(&m_lock);
            transcoder = m_transcoderDriver.get();
        }
        // Waiting for the transcoder's next frame is done without the lock:
        // whoever deletes the transcoder stops it and joins this thread first.
        auto* packet = new SamplePacketInternal(nullptr);
        if (!transcoder || !transcoder->readFrame(packet)) {
            packet->release();
            logWarn(L"decoder failed to getPacket, aborting");
            break;
        }
        PScopedReadLock guard(&m_lock);
        PScopedLock handOver(m_pumpOutputMutex);
        OutputStream* output = m_outputStream;
        noteHandedOn(packet);
        if (output)
            output->write(packet);
        else
            packet->release();
    }
    m_pumpRunning = false;
    return 0;
}

void StreamDecoderInternal::fillSilence(SamplePacketInternal* packet)
{
    AudioPacketDescription* audio = m_silence->getAudioDescription();
    const uint64_t rate = static_cast<uint64_t>(audio->getSampleRate());
    const uint64_t frameBytes = static_cast<uint64_t>(audio->getChannels()) * (audio->getBitsPerSample() / 8);
    const std::vector<unsigned char>& bytes = silentBytes(audio->getBitsPerSample());
    uint64_t frames = std::min(m_picturesUntil - m_silenceAt, kSilenceBlockUs) * rate / 1000000;
    frames = std::min(std::max<uint64_t>(frames, 1), bytes.size() / frameBytes);
    const uint64_t duration = std::max<uint64_t>(frames * 1000000 / rate, 1);
    packet->set(AUDIO, const_cast<unsigned char*>(bytes.data()), static_cast<uint32_t>(frames * frameBytes),
                m_silenceAt, duration, nullptr, true);
    m_silenceAt += duration;
}

void StreamDecoderInternal::noteHandedOn(SamplePacket* packet)
{
    const PACKETTYPE type = packet->getType();
    if (type != VIDEO && type != AUDIO)
        return;
    const uint64_t time = packet->getTime();
    uint64_t seen = m_handedOnTime;
    while (time > seen && !m_handedOnTime.compare_exchange_weak(seen, time)) {
    }
}

bool StreamDecoderInternal::cutTo(const char* url)
{
    {
        PScopedReadLock guard(&m_lock);
        if (!m_engineRunning || !m_inputDriver || m_servingDirectly)
            return false;
    }
    logInfo(L"StreamDecoderInternal::cutTo %s", redactUrl(textOf(url)).c_str());
    {
        PScopedLock guard(m_cutMutex);
        m_cutMedium = std::make_unique<MediumDescriptionInternal>(textOf(url).c_str());
    }
    m_cutPending = true;
    // What the input read ahead goes now, so that a reader held back by a
    // full buffer comes to the cut at once; a reader that rests after the
    // input's end, or a paused stream, takes it as well.
    m_bufferEngine->queue().clear();
    m_bufferEngine->resume();
    return true;
}

bool StreamDecoderInternal::cutOver(MediumDescriptionInternal& medium, SamplePacketInternal* packet)
{
    logInfo(L"StreamDecoderInternal: the stream cuts over to %s", redactUrl(textOf(medium.getUrl())).c_str());
    // The last input's packets go before its stage does: none of them may
    // reach the output unprocessed once the stage is gone, not even one that
    // the processing thread took before the clear.
    m_droppingOld = true;
    m_bufferEngine->queue().clear();
    std::unique_ptr<OutputStreamDescriptionInternal> sound;
    {
        PScopedReadLock guard(&m_lock);
        sound = inputOutputDescription();
        if (sound && m_transcoderDriver)
            m_transcoderDriver->getOutputStreamDescription(sound.get());
    }
    if (sound && !(sound->hasAudio() && canBeSilent(sound->getAudioDescription())))
        sound.reset();
    {
        PScopedWriteLock guard(&m_lock);
        m_silence = std::move(sound);
    }
    m_silenceAt = 0;
    m_picturesUntil = 0;
    ErrorInternal local;
    if (!openItem(&medium, &local, nullptr, true, true)) {
        logWarn(L"StreamDecoderInternal: the medium of the cut does not open (%d), the stream ends", local.getCode());
        m_droppingOld = false;
        return false;
    }
    m_cutDone = true;
    {
        PScopedReadLock guard(&m_lock);
        // Paced by what the new medium has: a picture without sound is paced
        // by its pictures.
        m_paceAudio = m_inputPacketsDescription && m_inputPacketsDescription->hasAudio();
    }
    // The medium's times continue from what was handed on, and its pacing
    // starts afresh there.
    m_timeOffset = m_handedOnTime;
    m_pacingStarted = false;
    packet->set(STREAM_CHANGED, nullptr, 0, m_timeOffset, 0, nullptr, false);
    return true;
}

bool StreamDecoderInternal::getInputPacket(SamplePacketInternal* packet)
{
    if (m_cutPending.exchange(false)) {
        std::unique_ptr<MediumDescriptionInternal> medium;
        {
            PScopedLock guard(m_cutMutex);
            medium = std::move(m_cutMedium);
        }
        if (medium)
            return cutOver(*medium, packet);
    }
    ReadLockHold lock(m_lock);
    if (!m_inputDriver || m_servingDirectly)
        return false;
    bool read;
    {
        // Only around the read: the playlist step below takes the write lock.
        PScopedLock reading(m_readMutex);
        if (m_silence && m_silenceAt < m_picturesUntil) {
            fillSilence(packet);
            read = true;
        } else {
            read = m_inputDriver->readPacket(packet);
            if (read && m_silence && packet->getType() == VIDEO)
                m_picturesUntil = std::max(m_picturesUntil,
                                           packet->getTime() + std::max<uint64_t>(packet->getDuration(), 1));
        }
    }

    if (read) {
        const uint64_t stopUs = uint64_t{m_playlist ? m_playlist->stopPosition.load() : 0u} * 1000;
        if (stopUs > 0 && packet->getTime() >= stopUs && !m_playlist->hasNext() && !m_cutDone) {
            logInfo(L"StreamerDecoderInternal::getInputPacket: reached the stop position timestamp= %lld / stop "
                    L"position= %lld\n\n",
                    static_cast<long long>(packet->getTime()), static_cast<long long>(stopUs));
            return false;
        }
        if (m_timeOffset != 0)
            packet->setTime(packet->getTime() + m_timeOffset);
        if (packet->getType() == STREAM_CHANGED) {
            lock.release();
            rebuildTranscoder();
            return true;
        }
        const int64_t wait = pace(packet);
        const uint64_t seeks = m_seekCount.load();
        lock.release();
        // A seek ends the wait: the new position is paced afresh, and a
        // player waiting for its picture would otherwise wait out the lead
        // of the old one (half the ahead time, seconds). The slices keep to
        // one deadline: on a busy machine each wakes late, and counting them
        // instead made the input fall behind real time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
        while (wait > 0 && !m_stopEvent.isSet() && m_seekCount.load() == seeks && !m_cutPending) {
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            m_stopEvent.waitFor(static_cast<int>(std::min<int64_t>(left, kPaceSliceMs)));
        }
        return true;
    }

    if (packet->getType() != END || !m_playlist || !m_playlist->hasNext() || m_stopEvent.isSet() || m_cutDone)
        return false;

    logDebug(L"input EOS, opening next playlist item");
    lock.release();
    MediumDescription* entry;
    {
        PScopedWriteLock guard(&m_lock);
        entry = m_playlist->next();
    }
    for (;;) {
        applyRecording(entry);
        ErrorInternal local;
        if (openItem(entry, &local, nullptr, true))
            break;
        logInfo(L"Failed to open %s", redactUrl(textOf(entry ? entry->getUrl() : nullptr)).c_str());
        PScopedWriteLock guard(&m_lock);
        entry = m_playlist->hasNext() ? m_playlist->next() : nullptr;
        if (!entry) {
            logError(L"Failed to open next playlist element");
            return false;
        }
    }
    logDebug(L"generating STREAM_CHANGED packet");
    // The next entry's times continue where the last one ended.
    m_timeOffset = m_lastTime;
    // The entry's open has built the transcoder stage for its input.
    startPump();
    // The buffer orders packets by time: at time 0 the marker would overtake
    // what the last entry left queued, and the new stage would receive it.
    // At the continuation time it leaves after those and before the next
    // entry's first packet.
    packet->set(STREAM_CHANGED, nullptr, 0, m_timeOffset, 0, nullptr, false);
    return true;
}

void StreamDecoderInternal::restartPacing(uint64_t time)
{
    m_startTick = platform::GetTickCount();
    m_firstTime = m_lastTime = time;
}

int64_t StreamDecoderInternal::pace(SamplePacketInternal* packet)
{
    const PACKETTYPE type = packet->getType();
    if (m_paceAudio ? type != AUDIO : type != VIDEO)
        return 0;
    const uint64_t time = packet->getTime();
    if (!m_pacingStarted) {
        restartPacing(time);
        m_pacingStarted = true;
        return 0;
    }
    if (time < m_firstTime) {
        logDebug(L"Input sent wrong first packet timestamp %llu < %llu", static_cast<unsigned long long>(time),
                 static_cast<unsigned long long>(m_firstTime));
        // A new origin: media time and wall time both count from here, or
        // the wall time already spent would let the input race ahead.
        restartPacing(time);
        return 0;
    }
    if (time < m_lastTime) {
        logWarn(L"Input sent decreasing timestamp %llu < %llu", static_cast<unsigned long long>(time),
                static_cast<unsigned long long>(m_lastTime));
        if (m_lastTime - time > kTimestampJumpUs) {
            // A jump back: paced from the old origin, the input would race
            // through all the time it went back.
            restartPacing(time);
            return 0;
        }
    } else if (time - m_lastTime > kTimestampJumpUs) {
        logInfo(L"Jump in input timestamp from %llu to %llu (+%llus). Resetting rate control",
                static_cast<unsigned long long>(m_lastTime), static_cast<unsigned long long>(time),
                static_cast<unsigned long long>((time - m_lastTime) / 1000000));
        // Media time starts again at the jump, so the wall clock must too:
        // kept, it would count the time before the jump and the input would
        // race (or, for a jump back, sleep) for as long.
        restartPacing(time);
        return 0;
    }

    // Tick intervals are taken in 32 bits, so the tick's wrap does no harm.
    const uint32_t elapsed = platform::GetTickCount() - static_cast<uint32_t>(m_startTick);
    const double speed = m_speed;
    const uint64_t wallMs = static_cast<uint64_t>(static_cast<double>(elapsed) * speed);
    const uint64_t mediaMs = (time - m_firstTime) / 1000;
    int64_t lead = 0;
    int64_t wait = pacingWait(mediaMs, wallMs, m_aheadBufferTime, speed, &lead);
    if (wait > 0) {
        if (m_rateControlEnabled) {
            logDebug(L"Input %ls: ahead by %lldms, waiting %llums. timeRead:%llu", m_bufferEngine->getName().c_str(),
                     static_cast<long long>(lead), static_cast<unsigned long long>(wait),
                     static_cast<unsigned long long>(mediaMs));
        } else {
            const uint32_t now = platform::GetTickCount();
            const uint32_t last = g_lastUnpacedLog;
            if (!g_unpacedLogged.exchange(true) || now - last >= kUnpacedLogIntervalMs) {
                g_lastUnpacedLog = now;
                logDebug(L"Input %ls: ahead by %lldms (rate control not enabled)", m_bufferEngine->getName().c_str(),
                         static_cast<long long>(lead));
            }
            wait = 0;
        }
    }
    m_lastTime = time;
    return wait;
}

void StreamDecoderInternal::writePacket(SamplePacketInternal* packet)
{
    PScopedReadLock guard(&m_lock);
    PScopedLock routing(m_outputMutex);
    const PACKETTYPE type = packet->getType();
    if (m_droppingOld) {
        // The cut's marker comes before every packet of the new medium.
        if (type != STREAM_CHANGED) {
            packet->release();
            return;
        }
        m_droppingOld = false;
    }
    if (m_audioOnly && type == VIDEO) {
        packet->release();
        return;
    }
    if (m_transcoderDriver) {
        if (type == STREAM_CHANGED) {
            packet->release();
            return;
        }
        const bool bypass = (type == VIDEO && m_skipVideo) || (type == AUDIO && m_skipAudio);
        if (!bypass) {
            m_transcoderDriver->write(packet);
            return;
        }
    }
    OutputStream* output = m_outputStream;
    noteHandedOn(packet);
    if (output)
        output->write(packet);
    else
        packet->release();
}

void StreamDecoderInternal::inputEventHandler(InputEvent::InputEvent event, int a, int b, void* user)
{
    auto* self = static_cast<StreamDecoderInternal*>(user);
    if (event == InputEvent::END_OF_FILE_RECEIVED)
        self->m_inputComplete = true;
    if (InputEventCallback callback = self->m_eventCallback)
        callback(event, a, b, self->m_eventUser);
}

void StreamDecoderInternal::close()
{
    stop();
    bool closed;
    {
        PScopedReadLock guard(&m_lock);
        closed = !m_inputDriver || m_inputDriver->close();
    }
    if (closed) {
        PScopedReadLock guard(&m_lock);
        if (m_transcoderDriver)
            m_transcoderDriver->close();
    }
}

Error* StreamDecoderInternal::getError() { return &m_error; }

bool StreamDecoderInternal::start(double speed, uint64_t startTime, int stopPositionMs)
{
    {
        PScopedReadLock guard(&m_lock);
        if (m_servingDirectly)
            return true;
        if (!m_inputDriver)
            return false;
        m_speed = sanitizeSpeed(speed);
        if (m_playlist)
            m_playlist->stopPosition = stopPositionMs > 0 ? static_cast<unsigned>(stopPositionMs) : 0u;
        m_stopEvent.reset();
        if (startTime != 0)
            m_inputDriver->setTimePosition(startTime);
        if (!m_inputDriver->start())
            return false;
        if (m_transcoderDriver)
            m_transcoderDriver->start();
    }
    startPump();
    // An open that needed a demuxer runs the engine already: a second run
    // would wake a reader that rests after the end and send a second END.
    if (!m_engineRunning.exchange(true))
        m_bufferEngine->run();
    return true;
}

bool StreamDecoderInternal::stop()
{
    m_stopEvent.signal();
    m_bufferEngine->stop(false);
    m_engineRunning = false;
    PScopedReadLock guard(&m_lock);
    if (m_inputDriver)
        m_inputDriver->stop();
    if (m_transcoderDriver)
        m_transcoderDriver->stop();
    return true;
}

bool StreamDecoderInternal::pause(bool dropBuffer)
{
    if (!m_servingDirectly) {
        if (dropBuffer) {
            m_bufferEngine->stop(true);
            m_engineRunning = false;
        }
        else
            m_bufferEngine->pause();
    }
    PScopedReadLock guard(&m_lock);
    if (m_inputDriver)
        m_inputDriver->pause();
    return true;
}

bool StreamDecoderInternal::resume()
{
    if (!m_servingDirectly) {
        m_bufferEngine->resume();
        PScopedReadLock guard(&m_lock);
        if (m_inputDriver)
            m_inputDriver->resume();
    }
    return true;
}

void StreamDecoderInternal::restartAfterSeek(uint64_t position)
{
    // Packets of the old position go, and pacing starts afresh from the new one.
    m_pacingStarted = false;
    ++m_seekCount;
    m_handedOnTime = 0;
    m_bufferEngine->queue().clear();
    if (m_transcoderDriver)
        m_transcoderDriver->resetPosition(position);
}

PluginErrorCodes StreamDecoderInternal::setTimePosition(uint64_t time)
{
    logDebug(L"StreamDecoderInternal::setTimePosition called %llu", static_cast<unsigned long long>(time));
    PScopedReadLock guard(&m_lock);
    PScopedLock position(m_positionMutex);
    if (!m_inputDriver || m_servingDirectly)
        return PLUGIN_NOT_AVAILABLE;
    const PluginErrorCodes result = m_inputDriver->setTimePosition(time);
    if (result == PLUGIN_OK)
        restartAfterSeek(time);
    logDebug(L"StreamDecoderInternal::setTimePosition done -- %d", static_cast<int>(result));
    return result;
}

PluginErrorCodes StreamDecoderInternal::setBytePosition(uint64_t offset)
{
    logDebug(L"StreamDecoderInternal::setBytePosition called %llu", static_cast<unsigned long long>(offset));
    PScopedReadLock guard(&m_lock);
    PScopedLock position(m_positionMutex);
    if (!m_inputDriver || m_servingDirectly)
        return PLUGIN_NOT_AVAILABLE;
    const PluginErrorCodes result = m_inputDriver->setBytePosition(offset);
    if (result == PLUGIN_OK)
        restartAfterSeek(offset);
    logDebug(L"StreamDecoderInternal::setBytePosition done -- %d", static_cast<int>(result));
    return result;
}

PluginErrorCodes StreamDecoderInternal::resetPosition(uint64_t time)
{
    logDebug(L"StreamDecoderInternal::resetPosition called %llu", static_cast<unsigned long long>(time));
    PScopedReadLock guard(&m_lock);
    PScopedLock position(m_positionMutex);
    if (!m_inputDriver || m_servingDirectly)
        return PLUGIN_NOT_AVAILABLE;
    const PluginErrorCodes result = m_inputDriver->resetPosition(time);
    if (result == PLUGIN_OK)
        restartAfterSeek(time);
    logDebug(L"StreamDecoderInternal::setPosition done -- %d", static_cast<int>(result));
    return result;
}

bool StreamDecoderInternal::isSeekable()
{
    PScopedReadLock guard(&m_lock);
    return m_inputDriver && m_medium && m_medium->isSeekable();
}

bool StreamDecoderInternal::isServingDirectly() { return m_servingDirectly; }

void StreamDecoderInternal::setSpeed(double speed) { m_speed = sanitizeSpeed(speed); }

double StreamDecoderInternal::getSpeed() { return m_speed; }

PluginErrorCodes StreamDecoderInternal::getPosition(uint64_t& position)
{
    PScopedReadLock guard(&m_lock);
    if (!m_inputDriver || m_servingDirectly)
        return PLUGIN_NOT_AVAILABLE;
    return m_inputDriver->getPosition(position);
}

void StreamDecoderInternal::setAheadBufferTime(int ms) { m_aheadBufferTime = ms; }

int StreamDecoderInternal::getAheadBufferTime() { return m_aheadBufferTime; }

InputStreamDescription* StreamDecoderInternal::getInputStreamDescription()
{
    PScopedReadLock guard(&m_lock);
    if (!m_inputDriver)
        return nullptr;
    OutputStreamDescriptionInternal stream;
    m_inputDriver->getInputStreamDescription(&stream);
    auto* description = new InputStreamDescriptionInternal();
    stream.store().copyContentTo(description->store());
    return description;
}

OutputStreamDescription* StreamDecoderInternal::getOutputStreamDescription()
{
    PScopedReadLock guard(&m_lock);
    if (!m_inputDriver)
        return nullptr;
    std::unique_ptr<OutputStreamDescriptionInternal> description;
    if (m_servingDirectly && m_inputPacketsDescription) {
        description = std::make_unique<OutputStreamDescriptionInternal>();
        m_inputPacketsDescription->copyTo(description.get());
    } else {
        description = inputOutputDescription();
    }
    if (description->hasVideo()) {
        logInfo(L"Setting max input buffer size to %d", static_cast<int>(kMaxBufferBytes));
        m_bufferEngine->setMaxBufferBytes(kMaxBufferBytes);
        m_bufferEngine->queue().setMaxBytes(kMaxBufferBytes + 1);
        m_bufferEngine->setLowWaterBytes(kLowWaterBytes);
    }
    m_paceAudio = description->hasAudio();
    if (m_transcoderDriver)
        m_transcoderDriver->getOutputStreamDescription(description.get());
    PScopedLock holder(m_holderMutex);
    m_outputDescriptionHolder = std::move(description);
    return m_outputDescriptionHolder.get();
}

MediumDescription* StreamDecoderInternal::getMediumDescription()
{
    PScopedReadLock guard(&m_lock);
    if (!m_inputDriver || !m_medium)
        return nullptr;
    m_inputDriver->getMediumDescription(m_medium.get());
    if (m_playlist && m_playlist->durationOverride != 0)
        m_medium->setDuration(m_playlist->durationOverride);
    return m_medium.get();
}

bool StreamDecoderInternal::skipAudioDecoding()
{
    m_skipAudio = true;
    PScopedReadLock guard(&m_lock);
    return !m_inputDriver || m_inputDriver->skipAudioDecoding();
}

bool StreamDecoderInternal::skipVideoDecoding()
{
    m_skipVideo = true;
    PScopedReadLock guard(&m_lock);
    return !m_inputDriver || m_inputDriver->skipVideoDecoding();
}

bool StreamDecoderInternal::isSkippingDecoding() { return m_skipAudio || m_skipVideo || m_servingDirectly; }

bool StreamDecoderInternal::setVideoDecodingMode(DecodingMode::DecodingMode mode)
{
    PScopedReadLock guard(&m_lock);
    return m_inputDriver && m_inputDriver->setVideoDecodingMode(mode);
}

bool StreamDecoderInternal::getInputBufferStatus(unsigned& a, unsigned& b, unsigned& c, unsigned& d)
{
    PScopedReadLock guard(&m_lock);
    if (!m_inputDriver || m_servingDirectly)
        return false;
    return m_inputDriver->getInputBufferStatus(a, b, c, d);
}

void StreamDecoderInternal::setInputEventCallback(InputEventCallback callback, void* user)
{
    m_eventUser = user;
    m_eventCallback = callback;
}

std::wstring StreamDecoderInternal::getPluginChain()
{
    PScopedReadLock guard(&m_lock);
    if (m_servingDirectly)
        // The chain goes to the log: the address without its secrets.
        return L"{" + utf8ToWide(redactUrl(m_medium ? textOf(m_medium->getUrl()) : std::string())) + L"}";
    std::wstring chain = L"[" + (m_inputDriver ? m_inputDriver->getPluginName() : std::wstring()) + L"]";
    if (m_transcoderDriver)
        chain += L"->[" + m_transcoderDriver->getDriverPluginName() + L"]";
    return chain;
}

std::wstring StreamDecoderInternal::getBufferStatus()
{
    InterleavedPacketQueue& queue = m_bufferEngine->queue();
    return L"Internal buffer: " + std::to_wstring(static_cast<unsigned>(queue.size())) + L" packets - " +
           std::to_wstring(static_cast<uint32_t>(queue.getTotalBytes())) + L"B";
}

bool StreamDecoderInternal::isSingleInstance()
{
    PScopedReadLock guard(&m_lock);
    return m_inputDriver && m_inputDriver->isSingleInstance();
}

void StreamDecoderInternal::setOutputStream(OutputStream* output)
{
    // Once both are held no thread is inside the old output's write: the
    // caller may then destroy it.
    PScopedLock routing(m_outputMutex);
    PScopedLock handOver(m_pumpOutputMutex);
    m_outputStream = output;
}

const char* StreamDecoderInternal::getRecording()
{
    PScopedLock guard(m_recordingLock);
    return m_recording.c_str();
}

void StreamDecoderInternal::setRecording(const char* recording)
{
    PScopedLock guard(m_recordingLock);
    m_recording = textOf(recording);
}

void StreamDecoderInternal::setPluginsFolder(const char* folder) { kiv::streamer::setPluginsFolder(folder); }

void StreamDecoderInternal::setOption(int32_t) {}

void StreamDecoderInternal::useBuffer(bool on) { m_bufferEngine->useBuffer(on); }

void StreamDecoderInternal::setMaxBufferSize(unsigned bytes)
{
    const uint32_t maximum = std::max(bytes, 2u);
    m_bufferEngine->setMaxBufferBytes(maximum);
    m_bufferEngine->queue().setMaxBytes(maximum == UINT32_MAX ? maximum : maximum + 1);
    m_bufferEngine->setLowWaterBytes(std::max(bytes / 2, 1u));
}

bool StreamDecoderInternal::isInputComplete() { return m_inputComplete; }

unsigned StreamDecoderInternal::getDurationOverride()
{
    PScopedReadLock guard(&m_lock);
    return m_playlist ? m_playlist->durationOverride.load() : 0;
}

void StreamDecoderInternal::setDurationOverride(unsigned ms)
{
    PScopedReadLock guard(&m_lock);
    if (m_playlist)
        m_playlist->durationOverride = ms;
}

} // namespace kiv::streamer
