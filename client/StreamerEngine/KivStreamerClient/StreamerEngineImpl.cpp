/*
 * Runs one stream from a playlist to its output: a decoder opens the input, an adaptor converts
 * what the decoder delivers, and an output manager passes the result to the output driver. start()
 * builds this chain from the encoding profile and starts it from the output end back to the input;
 * stop() takes it down beginning at the input. When the profile names a destination, start() first
 * tries a shorter path in which the decoder records by itself. The thumbnail, info and detection
 * methods put a decoder of their own into m_decoder, so they share that member with streaming.
 */
#include "kiv/streamerclient/StreamerEngineImpl.h"

#include "kiv/streamer/SegmentGrid.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/RedactUrl.h"
#include "kiv/foundation/StreamStartFailure.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/vek/NetAddress.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <strings.h>
#include <thread>

using namespace kiv::streamer;

namespace kiv::streamerclient {

namespace {

// Holds the mutex for the length of a scope, so that the many early returns in start() and in the
// thumbnail code release it too.
class ScopedLock {
public:
    explicit ScopedLock(PMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~ScopedLock() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    PMutex& m_mutex;
};

/// The input that draws the text after it as a still picture.
constexpr const char* kErrorScheme = "kiverror://";

// Stands in when the decoder reports a code without a message. An unlisted code gives an empty
// text rather than null; openFailureReason() then writes the number itself, so 500 becomes "error
// 500".
const char* textForCode(int code)
{
    switch (code) {
    case 0:
        return "Success";
    case 2:
        return "Not supported";
    case 403:
        return "Access denied";
    case 404:
        return "File or URL not found";
    case -1:
        return "Unknown error";
    default:
        return "";
    }
}

/// text with every copy of url replaced by its redacted form.
std::string redactUrlIn(std::string text, const std::string& url)
{
    // find() matches an empty string at every position, so the loop below must not run with one.
    if (url.empty())
        return text;
    const std::string safe = redactUrl(url);
    // The search goes on behind the inserted text. A redacted form that still contains url is
    // therefore not replaced again, and the loop ends.
    for (std::size_t at = text.find(url); at != std::string::npos; at = text.find(url, at + safe.size()))
        text.replace(at, url.size(), safe);
    return text;
}

} // namespace

StreamerEngineImpl::StreamerEngineImpl() : StreamerEngineImpl(kThumbnailTimeoutMs) {}

StreamerEngineImpl::StreamerEngineImpl(int thumbnailTimeoutMs) : m_thumbnailTimeoutMs(thumbnailTimeoutMs)
{
    std::string address = GetBestInterfaceAddress("0.0.0.0").first;
    if (address.empty())
        address = GetLocalHostAddress();
    m_localAddress = utf8ToWide(address);
    logDebug(L"StreamerEngine::loadDefaultSettings() Ip Address %ls", m_localAddress.c_str());
}

StreamerEngineImpl::~StreamerEngineImpl()
{
    // The chain goes first, because it was set up with pointers to the profile and the adaptation.
    // The adaptation was constructed from the profile, so it goes before the profile.
    stop();
    m_adaptation.reset();
    m_profile.reset();
}

void StreamerEngineImpl::setDeviceProfile(const std::wstring& destination, const VARIANT& settings,
                                          const VARIANT& deviceLimits, bool audioOnly)
{
    // The adaptation is built from this very profile object, so the two are made together. Later
    // calls change the settings inside the same profile instead of replacing it, which would leave
    // the adaptation with a dead object.
    if (!m_profile) {
        m_profile = std::make_unique<EncodingProfileInternal>();
        m_adaptation = std::make_unique<EncodingProfileAdaptation>(*m_profile);
    }
    m_profile->setDeviceProfile(destination, settings, deviceLimits, audioOnly);
}

// The pointers are borrowed: m_playlist keeps the media alive, so a list is good for as long as
// its entries stay in the playlist.
std::list<MediumDescription*> StreamerEngineImpl::mediaList() const
{
    std::list<MediumDescription*> media;
    for (const MediumPtr& medium : m_playlist)
        media.push_back(medium.get());
    return media;
}

// Returns 0 once the stream runs, the set-up's code if no chain could be built, or -1 if the chain
// did not start. After a kMediumUnreadable result, m_startFailure holds the reason in words.
int StreamerEngineImpl::start()
{
    ScopedLock lock(m_lock);
    if (!m_profile) {
        m_profile = std::make_unique<EncodingProfileInternal>();
        m_adaptation = std::make_unique<EncodingProfileAdaptation>(*m_profile);
    }
    bool built = false;
    // A failed attempt at direct recording leaves no decoder behind, so the full chain below
    // starts from nothing and does the recording through its file output.
    if (!m_profile->getDestination().empty())
        built = setupInputRecording() == 0;
    if (!built) {
        const int result = setupStreamerEngine(false);
        if (result != 0)
            return result;
    }
    if (isDebugLogEnabled())
        logDebug(L"-----------CBR--> StreamerEngine::start @ rate %f, position %u",
                 static_cast<double>(m_profile->encodingRate()), static_cast<unsigned>(m_startPosition));
    const int result = run(m_profile->encodingRate(), static_cast<uint64_t>(static_cast<int64_t>(m_startPosition)),
                           static_cast<uint64_t>(static_cast<int64_t>(m_stopPosition)));
    // A failed run() may leave the output and the adaptor started while the decoder is not, so
    // whatever did start is taken down here.
    if (result != 0) {
        logError(L"StreamerEngine::start : failed to run %d", result);
        stop();
    }
    return result;
}

// For a plain path such as /media/film.mkv with code 404 and no message, and if redactUrl() leaves
// the path as it is, the result is "Failed to open film.mkv: File or URL not found". An input with
// a scheme keeps its whole redacted URL as its name.
std::string StreamerEngineImpl::openFailureReason(MediumDescription* medium, int code, const std::string& message)
{
    // The reason goes to the player and the logs: no credentials or tokens,
    // and no path of this machine beyond the medium's own name.
    const std::string raw = medium && medium->getUrl() ? medium->getUrl() : "";
    std::string text = message.empty() ? textForCode(code) : redactUrlIn(message, raw);
    std::string name = redactUrl(raw);
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos && name.find("://") == std::string::npos)
        name = name.substr(slash + 1);
    // A plain path that redactUrl() did not change still stands in the message, and is cut to the
    // name here. Searching on behind the name matters when path and name are equal, as for
    // "film.mkv" without a folder: the loop would otherwise find its own replacement again without
    // end.
    if (!raw.empty() && raw.find("://") == std::string::npos)
        for (auto at = text.find(raw); at != std::string::npos; at = text.find(raw, at + name.size()))
            text.replace(at, raw.size(), name);
    if (text.empty())
        text = "error " + std::to_string(code);
    // The name is empty without a medium or URL, and also for a path that ends in a slash.
    return "Failed to open " + (name.empty() ? std::string("the medium") : name) + ": " + text;
}

// With noSkip false the decoder may choose to serve the input undecoded; true forces it through
// decoding and the adaptor. The chain is created from its far end, since the adaptor takes the
// output manager and the decoder takes the adaptor. Returns 0, 2 for a general failure,
// kMediumUnreadable for a medium that does not open, or the code of the output manager's init().
int StreamerEngineImpl::setupStreamerEngine(bool noSkip)
{
    m_running = true;
    // stop() leaves this text alone, so it can still be read after a failed start. It is cleared
    // here so that an old reason does not outlive a new attempt.
    m_startFailure.clear();
    logDebug(L"StreamerEngineImpl::setupStreamerEngine %d ", noSkip ? 1 : 0);
    // A single-instance decoder is kept from one set-up to the next. It is paused and unhooked
    // before the old output plug-ins close, so that it does not write into them.
    if (m_decoder && m_decoder->isSingleInstance()) {
        m_decoder->pause(true);
        m_decoder->setOutputStream(nullptr);
        stopOutputPlugins();
    }
    // A chain of an earlier set-up goes before the new one is built.
    if (m_decoder)
        m_decoder->setOutputStream(nullptr);
    m_adaptor.reset();
    m_outputManager = std::make_unique<OutputManager>(m_streamNumber, m_streamOptionNumber, this);
    m_adaptor.reset(StreamAdaptor::createInstance(m_outputManager.get()));
    if (!m_decoder)
        m_decoder.reset(StreamDecoder::createInstance(m_adaptor.get()));
    // Needed even though createInstance() was given the adaptor: a decoder kept from before was
    // unhooked above and has to be tied to the new one.
    m_decoder->setOutputStream(m_adaptor.get());
    m_adaptor->setDecoder(m_decoder.get());

    if (!noSkip && (m_startPosition > 0 || m_stopPosition > 0))
        noSkip = true;
    // An input served directly is read by an HTTP output itself; a
    // recording's file output only writes the packets the chain hands it, so a
    // recording always runs the input through the chain.
    if (!m_profile->getDestination().empty())
        noSkip = true;
    // The list stays empty when direct serving is ruled out, since the limits are passed only when
    // the decoder may skip decoding.
    std::list<AdditionalDeviceInfo*> limits;
    if (!noSkip)
        for (AdditionalDeviceInfo* info : m_profile->getDeviceLimits())
            limits.push_back(info);

    if (!m_decoder->openPlaylist(mediaList(), m_profile->audioOnly(), limits)) {
        Error* error = m_decoder->getError();
        if (!error) {
            stop();
            return 2;
        }
        // The error comes from the decoder, which stop() destroys, so code and message are copied
        // before that call.
        const int code = error->getCode();
        const std::string message = error->getMessage() ? error->getMessage() : "";
        // An index outside the playlist gives null, and the reason then speaks of "the medium".
        MediumDescription* failed =
            m_currentIndex >= 0 && static_cast<size_t>(m_currentIndex) < m_playlist.size()
                ? m_playlist[m_currentIndex].get()
                : nullptr;
        if (!m_profile->getDestination().empty()) {
            logError(L"StreamerEngine::setupStreamerEngine : decoder failed to open file %d - %s", code,
                     redactUrlIn(message, failed && failed->getUrl() ? failed->getUrl() : "").c_str());
            stop();
            return 2;
        }
        // A medium that does not open is the medium's fault, not the
        // system's: the start fails with the reason, which the player is
        // told, rather than sending a picture of the error that never ends.
        m_startFailure = openFailureReason(failed, code, message);
        logWarn(L"StreamerEngine::setupStreamerEngine : %s", m_startFailure.c_str());
        stop();
        return kiv::foundation::kMediumUnreadable;
    }
    if (m_totalDuration != 0)
        m_decoder->setDurationOverride(static_cast<unsigned>(m_totalDuration & 0xFFFFFFFFu));
    // A player reads about five seconds of a stream before its first
    // picture (FFmpeg's analysis of MPEG-TS): with the input held to 3 s
    // ahead of real time, each start and each seek waited for the rest in
    // real time. A profile's own lead still rules.
    if (const char* ahead = m_profile->getValue("aheadBufferTime"))
        m_decoder->setAheadBufferTime(std::atoi(ahead));
    else if (const char* method = m_profile->getValue("MpegTSMethod"); method && strcasecmp(method, "segmented") == 0)
        // Segments are files that a player fetches whole, and it shows no
        // picture before it holds the first ones: the engine writes a long
        // segment's time ahead rather than the first ones in real time.
        m_decoder->setAheadBufferTime(static_cast<int>(kiv::streamer::SegmentGrid::kLongestMs));
    else
        m_decoder->setAheadBufferTime(kDefaultAheadMs);

    OutputStreamDescription* decoded = m_decoder->getOutputStreamDescription();
    MediumDescription* medium = m_decoder->getMediumDescription();
    if (!decoded || !medium) {
        stop();
        return 2;
    }
    std::unique_ptr<InputStreamDescriptionInternal> input = std::make_unique<InputStreamDescriptionInternal>();
    // What the decoder puts out is what the adaptor takes in, so the fields move into a
    // description of the input type. static_cast makes no check at run time: a decoder has to
    // return an OutputStreamDescriptionInternal here.
    static_cast<OutputStreamDescriptionInternal*>(decoded)->store().copyContentTo(input->store());
    // Both are bare pointers that this method owns until the output manager's init() receives
    // them, which is why the catch block deletes them by hand.
    auto* outputMedium = new MediumDescriptionInternal(medium);
    auto* output = new OutputStreamDescriptionInternal();
    try {
        m_profile->prepareOutputDescription(output, outputMedium, input.get(), medium);
    } catch (const std::exception& e) {
        // A request whose settings make no output: a clear failure.
        logError(L"StreamerEngine::setupStreamerEngine : the profile cannot prepare the output: %s", e.what());
        delete output;
        delete outputMedium;
        stop();
        return 2;
    }

    const bool skipping = m_decoder->isSkippingDecoding();
    if (skipping) {
        outputMedium->setMetadata("streamDirectInput", medium->getUrl());
    } else {
        // The adaptor works on a copy of the request, so output keeps what the profile asked for.
        // Afterwards the input description is replaced by what the adaptor delivers, because the
        // output manager sits behind the adaptor and has to be told that format.
        std::unique_ptr<RequestedStreamDescriptionInternal> requested(output->clone());
        m_adaptor->init(input.get(), requested.get(), m_adaptation.get(), false);
        OutputStreamDescriptionInternal adapted;
        m_adaptor->getOutputStreamDescription(&adapted);
        input = std::make_unique<InputStreamDescriptionInternal>();
        adapted.store().copyContentTo(input->store());
    }
    m_outputMedium = outputMedium;
    const int result = m_outputManager->init(m_profile.get(), input.get(), medium, output, outputMedium);
    if (result != 0) {
        // Direct serving was tried and the output refused it, so the chain is built once more with
        // decoding. noSkip is then true, this branch cannot be taken again, and the recursion goes
        // one level deep.
        if (!noSkip && skipping) {
            logError(L"StreamerEngine::setupStreamerEngine : output failed to init %d with skip transcoding "
                     L"enabled, try again",
                     result);
            stop();
            return setupStreamerEngine(true);
        }
        logError(L"StreamerEngine::setupStreamerEngine : output failed to init %d!", result);
        return result;
    }
    logInfo(L"Stream plugin chain:");
    logInfo(L"%ls%ls%ls", m_decoder->getPluginChain().c_str(), m_adaptor->getChainDescription().c_str(),
            m_outputManager->getChainDescription().c_str());
    return 0;
}

// Lets the decoder write the input to the destination itself. No adaptor or output manager exists
// in this mode, and run(), getOutputDescription() and getOutputMedium() rely on those null
// pointers to tell it apart from the full chain. Returns 0, or 2 with the decoder gone.
int StreamerEngineImpl::setupInputRecording()
{
    m_running = true;
    m_decoder.reset();
    m_outputManager.reset();
    m_adaptor.reset();
    m_decoder.reset(StreamDecoder::createInstance(nullptr));
    m_decoder->setRecording(m_profile->getDestination().c_str());
    if (m_decoder->openPlaylist(mediaList(), m_profile->audioOnly(), {})) {
        // Here the medium is the one the decoder hands out, while the full chain stores one it
        // made itself. stop() clears the pointer in both cases.
        m_outputMedium = m_decoder->getMediumDescription();
        logInfo(L"Stream plugin chain:");
        logInfo(L"%ls", m_decoder->getPluginChain().c_str());
        return 0;
    }
    if (m_decoder->getError() && isDebugLogEnabled())
        logDebug(L"StreamerEngine::setupInputRecording : input failed to start direct recording");
    m_decoder.reset();
    return 2;
}

// Receivers start before the sender: output, then adaptor, then decoder, so that the first packet
// finds the rest of the chain ready. On -1 the parts already started are left running, and the
// caller has to call stop().
int StreamerEngineImpl::run(double rate, uint64_t startPosition, uint64_t stopPosition)
{
    // Set again although the set-up did so, because stopOutputPlugins() clears it when a kept
    // decoder is reused.
    m_running = true;
    if (m_outputManager && !m_outputManager->start()) {
        logError(L"StreamerEngine::run : output failed to start");
        return -1;
    }
    if (m_adaptor)
        m_adaptor->start();
    // The adaptor and the output manager have to count from the same time as the decoder. At
    // position 0 the new chain needs no reset.
    if (startPosition != 0) {
        if (m_adaptor)
            m_adaptor->resetPosition(startPosition);
        if (m_outputManager)
            m_outputManager->resetPosition(startPosition);
    }
    if (!m_decoder || !m_decoder->start(rate, startPosition, static_cast<int>(stopPosition))) {
        logError(L"StreamerEngine::run : input failed to start");
        return -1;
    }
    return 0;
}

// May be called repeatedly and on a half-built chain, since each part is tested before use.
// start() and the set-up call it while m_lock is held, so the code depends on a PMutex that its
// owner can lock again.
void StreamerEngineImpl::stop()
{
    ScopedLock lock(m_lock);
    m_running = false;
    logInfo(L"StreamerEngineImpl::stop");
    // The decoder's threads may wait for room in a full output buffer; they
    // must be free to end before the decoder is stopped.
    if (m_outputManager)
        m_outputManager->interruptWriters();
    if (m_decoder) {
        if (!m_decoder->stop())
            logError(L"StreamerEngine::run : input failed to stop");
        m_decoder->close();
        // The decoder's threads are told to stop, not yet joined: one may
        // still be handing a packet to the adaptor. Unhooking the output
        // waits for that hand-over, so that adaptor and output manager can
        // go below while the threads end.
        m_decoder->setOutputStream(nullptr);
    }
    logDebug(L"StreamerEngineImpl::stop input manager stopped");
    stopOutputPlugins();
    logDebug(L"StreamerEngineImpl::stop output plugins stopped");
    // In thumbnail use the decoder was created with m_grabber as its output, so the grabber has to
    // go after it.
    m_decoder.reset();
    m_outputMedium = nullptr;
    m_grabber.reset();
    logDebug(L"StreamerEngineImpl::stop done");
}

// finish() lets the output complete what it holds; if that fails, abort() gives it up. close()
// follows in both cases. Besides stop(), the set-up calls this while a single-instance decoder
// lives on.
void StreamerEngineImpl::stopOutputPlugins()
{
    if (m_outputManager) {
        if (!m_outputManager->finish()) {
            logError(L"StreamerEngine::stopOutputPlugins : output failed to stop");
            m_outputManager->abort();
        }
        if (!m_outputManager->close())
            logError(L"StreamerEngine::stopOutputPlugins : output failed to close");
        m_outputManager.reset();
        m_outputMedium = nullptr;
    }
    m_running = false;
    if (m_adaptor) {
        m_adaptor->close();
        m_adaptor.reset();
    }
}

// The flag falls before stop() waits for m_lock, so it changes even while another thread holds the
// lock.
int StreamerEngineImpl::stopStream()
{
    m_running = false;
    stop();
    return 0;
}

bool StreamerEngineImpl::cutToCard(const std::string& reason)
{
    ScopedLock lock(m_lock);
    // A recording's file gets no picture of why it ends.
    if (!m_running || !m_decoder || !m_outputManager || (m_profile && !m_profile->getDestination().empty()))
        return false;
    if (!m_decoder->cutTo((std::string(kErrorScheme) + reason).c_str()))
        return false;
    logInfo(L"StreamerEngineImpl::cutToCard : the stream shows why it ends: %s", reason.c_str());
    return true;
}

int StreamerEngineImpl::pause()
{
    if (!m_decoder || !m_decoder->pause(false)) {
        logError(L"StreamerEngine::pause : input failed to pause");
        return -1;
    }
    return 0;
}

int StreamerEngineImpl::resume()
{
    if (!m_decoder || !m_decoder->resume()) {
        logError(L"StreamerEngine::resume : input failed to resume");
        return -1;
    }
    return 0;
}

int StreamerEngineImpl::seek(uint64_t position)
{
    // Asked of the decoder under its lock: the medium it would hand out goes
    // when the next playlist entry opens, which its reader thread may do
    // while a seek comes from another thread.
    if (!m_decoder || !m_decoder->isSeekable())
        return 2;
    // Paused so that the decoder does not deliver while the time base changes. The adaptor and the
    // output manager move only if the decoder did; resume() follows either way, so a failed seek
    // does not leave the stream halted.
    m_decoder->pause(false);
    const int result = m_decoder->setTimePosition(position);
    if (result != 0) {
        logWarn(L"StreamerEngineImpl::seek : input seek returned error! %d", result);
    } else {
        if (m_adaptor)
            m_adaptor->resetPosition(position);
        if (m_outputManager)
            m_outputManager->resetPosition(position);
    }
    m_decoder->resume();
    return result;
}

// Works only for an input that is served undecoded. A byte offset says nothing about time, so the
// adaptor and the output manager restart from 0. Returns 2 if the input is not served directly.
int StreamerEngineImpl::seekBytes(uint64_t offset)
{
    if (!m_decoder || !m_decoder->isServingDirectly())
        return 2;
    m_decoder->pause(false);
    const int result = m_decoder->setBytePosition(offset);
    if (result != 0) {
        logWarn(L"StreamerEngineImpl::seek : input seek returned error! %d", result);
    } else {
        if (m_adaptor)
            m_adaptor->resetPosition(0);
        if (m_outputManager)
            m_outputManager->resetPosition(0);
    }
    m_decoder->resume();
    return result;
}

// Gives the adaptor and the output manager a new time without moving the decoder; seek() is the
// call that moves it. Without a decoder there is nothing to do, and that counts as success.
int StreamerEngineImpl::resetPosition(uint64_t position)
{
    if (!m_decoder)
        return 0;
    m_decoder->pause(false);
    if (m_adaptor)
        m_adaptor->resetPosition(position);
    if (m_outputManager)
        m_outputManager->resetPosition(position);
    m_decoder->resume();
    return 0;
}

int StreamerEngineImpl::setRate(double rate)
{
    if (m_decoder)
        m_decoder->setSpeed(rate);
    return 0;
}

int StreamerEngineImpl::getPosition(uint64_t& position)
{
    return m_decoder ? m_decoder->getPosition(position) : PLUGIN_NOT_AVAILABLE;
}

// With the full chain the answer comes from the output driver. In direct recording it comes from
// the decoder, with the recording's path added as stream text. Before a set-up it is null.
OutputStreamDescription* StreamerEngineImpl::getOutputDescription()
{
    if (m_outputManager)
        return m_outputManager->getOutputDriver() ? m_outputManager->getOutputDriver()->getOutputStreamDescription()
                                                  : nullptr;
    if (m_profile && !m_profile->getDestination().empty() && m_decoder) {
        OutputStreamDescription* description = m_decoder->getOutputStreamDescription();
        if (description && m_decoder->getRecording())
            description->setStreamText(m_decoder->getRecording());
        return description;
    }
    return nullptr;
}

MediumDescription* StreamerEngineImpl::getOutputMedium()
{
    // The output manager hands the medium on to its plug-in driver.
    if (m_outputManager)
        return m_outputManager->getOutputDriver() ? m_outputManager->getOutputDriver()->getOutputMedium() : nullptr;
    return m_outputMedium;
}

// medium and input are borrowed from m_decoder, which stays open for that reason; take them as
// gone once m_decoder is replaced or stopped. On failure neither is touched.
int StreamerEngineImpl::openMediumForInfo(const char* url, MediumDescription*& medium, InputStreamDescription*& input)
{
    m_decoder.reset(StreamDecoder::createInstance(nullptr));
    if (m_decoder->open(url, false, nullptr)) {
        medium = m_decoder->getMediumDescription();
        input = m_decoder->getInputStreamDescription();
        return 0;
    }
    logError(L"StreamerEngine::extractVideoThumbnailAndDescription : decoder failed to open file");
    return 1;
}

// Plays the input at ten times its rate into a grabber until that has a picture. Returns 0 with
// picture and header, 1 if the input does not open or has no video, 2 if it does not start or
// gives no picture in time, or the grabber's own error. given tells whether wantedMs is a time the
// caller asked for.
int StreamerEngineImpl::extractVideoThumbnailAndDescription(
    const char* url, uint32_t wantedMs, bool given, std::vector<uint8_t>& picture,
    std::array<uint8_t, ThumbnailProcessor::kHeaderSize>& header, MediumDescription*& medium,
    std::unique_ptr<InputStreamDescription>& input)
{
    ScopedLock lock(m_lock);
    // The grabber goes with the decoder that writes to it.
    m_decoder.reset();
    m_grabber = std::make_unique<ThumbnailProcessor>(given ? wantedMs : 0);
    m_decoder.reset(StreamDecoder::createInstance(m_grabber.get()));
    uint64_t start = wantedMs;
    // Decoding begins up to 2 s before the wanted time: 5000 gives 3000, and 1500 gives 0. The
    // comparison keeps the unsigned subtraction from wrapping.
    if (given)
        start = wantedMs <= 2000 ? 0 : wantedMs - 2000;

    if (!m_decoder->open(url, false, nullptr)) {
        logError(L"StreamerEngine::extractVideoThumbnailAndDescription : decoder failed to open file");
        return 1;
    }
    medium = m_decoder->getMediumDescription();
    // The caller gets its own copy of the input description, while medium still points into the
    // decoder.
    if (InputStreamDescription* opened = m_decoder->getInputStreamDescription())
        input.reset(opened->clone());
    OutputStreamDescription* decoded = m_decoder->getOutputStreamDescription();
    if (!medium || !decoded) {
        m_decoder->close();
        return 1;
    }
    InputStreamDescriptionInternal video;
    static_cast<OutputStreamDescriptionInternal*>(decoded)->store().copyContentTo(video.store());
    const int width = video.getVideoDescription()->getWidth();
    const int height = video.getVideoDescription()->getHeight();
    medium->setWidth(width);
    medium->setHeight(height);
    // medium and input are filled by now, so the caller has the description of an audio file even
    // though the result is 1.
    if (!decoded->hasVideo()) {
        logWarn(L"Could not extract thumbnail from video, because input plugin doesn't give video out %s",
                redactUrl(url ? url : "").c_str());
        return 1;
    }
    const int opened = m_grabber->open(&video);
    if (opened != 0) {
        logError(L"StreamerEngine::extractVideoThumbnailAndDescription : thumbnail processor failed to open! %d",
                 opened);
        m_decoder->close();
        return opened;
    }
    const uint64_t duration = medium->getDuration();
    const char* extension = medium->getExtension();
    // Too close to the end there may be no picture left: with a duration of 10000, a start of 9000
    // or later becomes 0. Testing duration >= 1000 first keeps the subtraction from wrapping for
    // very short media.
    if ((duration >= 1000 && start >= duration - 1000) || (extension && strcasecmp(extension, "vob") == 0) ||
        !medium->isSeekable())
        start = 0;
    bool started = m_decoder->start(10.0, start, 0);
    // An input that cannot start at the wanted place gets one more try from its beginning.
    if (!started && start > 0) {
        m_decoder->setTimePosition(0);
        started = m_decoder->start(10.0, 0, 0);
    }
    if (!started) {
        logWarn(L"StreamerEngine::extractVideoThumbnailAndDescription : input failed to start");
        m_decoder->stop();
        m_decoder->close();
        return 2;
    }
    if (medium->isLive()) {
        logDebug(L"StreamerEngine::extractVideoThumbnailAndDescription : live content -- wait");
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        // After the end no further picture will come, so the grabber is rearmed only while the
        // live stream still runs.
        if (!m_grabber->endSeen())
            m_grabber->rearm();
    }
    if (!m_grabber->waitFor(m_thumbnailTimeoutMs)) {
        m_decoder->stop();
        m_decoder->close();
        return 2;
    }
    m_decoder->stop();
    picture = m_grabber->picture();
    // A stream that ended before any picture gives no thumbnail.
    if (picture.empty())
        return 2;
    header = m_grabber->header(width, height);
    return 0;
}

// Runs a detection by opening its name as if it were a URL; a login travels as metadata. The entry
// stays in m_playlist because mediaList() hands the decoder bare pointers to it.
bool StreamerEngineImpl::detect(const char* name, const std::string& login)
{
    m_decoder.reset(StreamDecoder::createInstance(nullptr));
    auto medium = std::make_shared<MediumDescriptionInternal>(name);
    medium->setTitle(name);
    if (!login.empty())
        medium->setMetadata("login", login.c_str());
    m_playlist.push_back(medium);
    return m_decoder->openPlaylist(mediaList(), false, {});
}

bool StreamerEngineImpl::detectWebcams(const std::wstring& login) { return detect("WebcamDetection", wideToUtf8(login)); }

bool StreamerEngineImpl::detectTVTuners() { return detect("TVTunerDetection", ""); }

} // namespace kiv::streamerclient
