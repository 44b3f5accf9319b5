/*
 * Converts the packets of a stream to the requested format on their way to an OutputStream. init()
 * compares the input with the request and builds the transcoder stages, start() starts the video
 * stages, and write() sends each packet through them: video through m_chain and then the overlay,
 * audio through m_resampler. m_outputDescription follows the format behind the stage added last,
 * so stages must be added in the order in which packets pass them. A STREAM_CHANGED packet takes
 * the stages down and rebuilds them for the new input, aiming at the format delivered so far.
 */
#include "kiv/streamer/StreamAdaptorInternal.h"

#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/SampleFormats.h"
#include "kiv/streamer/SamplePacketInternal.h"
#include "kiv/streamer/StreamDecoder.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Tick.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace kiv::streamer {

namespace {

// Holds the mutex for the length of a scope, early returns included. Locks nest here: write()
// calls adapt(), which calls close() and start(), and each takes m_lock again, so PMutex has to
// let the thread that holds it lock it once more.
class ScopedLock {
public:
    explicit ScopedLock(PMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~ScopedLock() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    PMutex& m_mutex;
};

/// Nearest integer, halves away from zero.
int roundHalfAway(double value) { return static_cast<int>(std::lround(value)); }

/// Whether pictures of this format bound for this codec need even sizes: the
/// YUV layouts share one chroma sample between two pixels, and the encoder
/// codes every compressed stream in 4:2:0. Raw RGB goes out at any size.
bool needsEvenSize(const char* codec, int pixelFormat)
{
    // Raw RGB24 may stay 853 wide; RGB24 for a compressed codec or YUV420P for any codec may not.
    // A null codec counts as compressed.
    return pixelFormat == PIXEL_YUV420P || pixelFormat == PIXEL_YUV422 || !codec || strcasecmp(codec, "raw") != 0;
}

/// The size made even, where needsEvenSize says so, by dropping the odd pixel.
void fitSize(const char* codec, int pixelFormat, int& w, int& h)
{
    // 853x481 becomes 852x480; even sizes stay as they are.
    if (needsEvenSize(codec, pixelFormat)) {
        w -= w % 2;
        h -= h % 2;
    }
}

} // namespace

StreamAdaptor* StreamAdaptor::createInstance(OutputStream* output) { return new StreamAdaptorInternal(output); }

// The clock is kept as a callable member; addOverlay() and write() both read the time through it,
// so the two readings can be compared.
StreamAdaptorInternal::StreamAdaptorInternal(OutputStream* output) : m_output(output), m_clock(kiv::platform::GetTickCount)
{
}

// close() leaves the overlay alone, so it has to be removed separately.
StreamAdaptorInternal::~StreamAdaptorInternal()
{
    close();
    removeOverlay();
}

// A copy that a stage can own, independent of the caller's description. The cast relies on input
// being the internal class.
std::unique_ptr<InputStreamDescriptionInternal> StreamAdaptorInternal::copyOfInput(InputStreamDescription* input)
{
    std::unique_ptr<InputStreamDescriptionInternal> copy(
        static_cast<InputStreamDescriptionInternal*>(input->clone()));
    return copy;
}

// The format behind the stages added so far, recast as an input description: this is how the next
// stage learns what it will receive. m_outputDescription must be set.
std::unique_ptr<InputStreamDescriptionInternal> StreamAdaptorInternal::inputFromOutput()
{
    auto in = std::make_unique<InputStreamDescriptionInternal>();
    static_cast<OutputStreamDescriptionInternal*>(m_outputDescription.get())->store().copyContentTo(in->store());
    return in;
}

// A separate copy, so that later updates of m_outputDescription do not change what the stage was
// asked for.
std::unique_ptr<RequestedStreamDescription> StreamAdaptorInternal::requestedFrom(OutputStreamDescription* output)
{
    return std::unique_ptr<RequestedStreamDescription>(static_cast<OutputStreamDescriptionInternal*>(output)->clone());
}

// Sends packet through one stage and returns the stage's result, or null if it has none yet. The
// given packet is handed to the driver, so callers go on with the returned one only. One read
// follows each write, so a packet in gives at most one packet out.
SamplePacket* StreamAdaptorInternal::passThrough(Stage& stage, SamplePacket* packet)
{
    stage.driver->write(packet);
    auto* next = new SamplePacketInternal(nullptr);
    if (!stage.driver->readFrame(next)) {
        // A stage that holds frames back (or drops one) delivers nothing
        // now: that is no end of the stream.
        next->release();
        return nullptr;
    }
    return next;
}

// Builds the stages but does not start those in m_chain; start() does that. A result of -1 is no
// sure sign of failure, since it also means that no rescale or no crop was needed.
int StreamAdaptorInternal::init(InputStreamDescription* input, RequestedStreamDescription* requested,
                                StreamAdaptorProfile* profile, bool convertRawFormats)
{
    ScopedLock lock(m_lock);
    m_target.reset(requested->toOutputStreamDescription());
    // The raw formats of the request are replaced by those of the input, so the comparisons in
    // addAudioResampler() and addRescale() find no difference in them. Size changes are still
    // made.
    if (!convertRawFormats) {
        m_target->getVideoDescription()->setPixelFormat(input->getVideoDescription()->getPixelFormat());
        AudioPacketDescription* audioIn = input->getAudioDescription();
        AudioPacketDescription* audioOut = m_target->getAudioDescription();
        audioOut->setCompression(audioIn->getCompression());
        audioOut->setSampleRate(audioIn->getSampleRate());
        audioOut->setBitsPerSample(audioIn->getBitsPerSample());
        audioOut->setChannels(audioIn->getChannels());
    }
    // Must be set before adaptCore(), which takes the crop values and plugin options from it.
    m_profile = profile;
    return adaptCore(input, false);
}

// Rebuilds the stages for a new input while the stream runs. The old ones have to be closed first,
// because adaptCore() appends to m_chain and would otherwise put the new stages behind them.
int StreamAdaptorInternal::adapt(InputStreamDescription* input)
{
    ScopedLock lock(m_lock);
    close();
    adaptCore(input, true);
    start();
    logDebug(L"StreamAdaptorInternal adapted to new input stream");
    return 0;
}

int StreamAdaptorInternal::adaptCore(InputStreamDescription* input, bool reAdapt)
{
    // On a re-adapt the target becomes what the receiver already gets, so the new input is
    // converted to the old output format. The crop is computed first, while m_outputDescription
    // still holds that format. On the first run the output starts as a copy of the input, and each
    // stage then updates it.
    if (reAdapt && m_outputDescription) {
        if (m_profile) {
            m_profile->setReadaptModes();
            m_profile->computeCrop(m_outputDescription.get(), input);
        }
        m_outputDescription->copyTo(m_target.get());
    } else {
        m_outputDescription.reset(input->toOutputStreamDescription());
    }

    if (input->hasAudio()) {
        AudioPacketDescription* in = input->getAudioDescription();
        logDebug(L"StreamAdaptorInternal audio in: %s(%d) %dbitsPerSample @ %dHz %d channels", in->getCodec(),
                 in->getCompression(), in->getBitsPerSample(), in->getSampleRate(), in->getChannels());
        addAudioResampler(input);
        AudioPacketDescription* out = m_outputDescription->getAudioDescription();
        logDebug(L"StreamAdaptorInternal audio out: %s(%d) %dbitsPerSample @ %dHz %d channels", out->getCodec(),
                 out->getCompression(), out->getBitsPerSample(), out->getSampleRate(), out->getChannels());
    }

    int rescaleResult = 0;
    int cropResult = 0;
    if (input->hasVideo()) {
        VideoPacketDescription* in = input->getVideoDescription();
        logDebug(L"StreamAdaptorInternal video in: %dx%d (%d)", in->getWidth(), in->getHeight(), in->getPixelFormat());
        // This check also protects addRescale(), which divides by the input height.
        if (in->getWidth() <= 0 || in->getHeight() <= 0) {
            // No aspect ratio to keep and nothing to cut: the picture passes
            // as it comes.
            logWarn(L"StreamAdaptorInternal : input picture of %dx%d, no rescale and no crop", in->getWidth(),
                    in->getHeight());
            return -1;
        }
        rescaleResult = addRescale(copyOfInput(input));
        // Crop works on what the rescale stage delivers. If none was added, because it was not
        // needed or no plugin was found, crop gets the original picture.
        std::unique_ptr<InputStreamDescriptionInternal> next =
            rescaleResult == 0 ? inputFromOutput() : copyOfInput(input);
        VideoPacketDescription* resized = next->getVideoDescription();
        logDebug(L"StreamAdaptorInternal video resized: %dx%d (%d)", resized->getWidth(), resized->getHeight(),
                 resized->getPixelFormat());
        cropResult = addCrop(std::move(next));
        VideoPacketDescription* out = m_outputDescription->getVideoDescription();
        logDebug(L"StreamAdaptorInternal video out: %dx%d (%d)", out->getWidth(), out->getHeight(),
                 out->getPixelFormat());
    }
    // Each part gives 0 when it added its stage and -1 when there was nothing to do, so a picture
    // that is rescaled but not cropped gives 0 | -1 = -1.
    return rescaleResult | cropResult;
}

// Sets up m_resampler if the audio has to change. A target of 0 channels or 0 Hz means that the
// input's value is kept: for 2 channels at 48000 Hz, a target of 0 channels and 44100 Hz asks for
// 2 channels at 44100 Hz. Compression has no such value in the comparison, where 0 is an ordinary
// format number.
void StreamAdaptorInternal::addAudioResampler(InputStreamDescription* input)
{
    AudioPacketDescription* target = m_target->getAudioDescription();
    AudioPacketDescription* in = input->getAudioDescription();
    const int ch = target->getChannels();
    const int rate = target->getSampleRate();
    const int comp = target->getCompression();
    if ((ch == 0 || ch == in->getChannels()) && (rate == 0 || rate == in->getSampleRate()) &&
        comp == in->getCompression()) {
        logDebug(L"StreamAdaptorInternal::addAudioResampler : no need to convert audio");
        return;
    }
    logDebug(L"StreamAdaptorInternal::addAudioResampler : adding resampler because input!=requested: channels "
             L"%d/%d - sampleRate %d/%d - compression %d/%d",
             in->getChannels(), ch, in->getSampleRate(), rate, in->getCompression(), comp);
    m_resampler.reset();
    AudioPacketDescription* out = m_outputDescription->getAudioDescription();
    if (ch != 0)
        out->setChannels(ch);
    if (rate != 0)
        out->setSampleRate(rate);
    if (comp != 0)
        out->setCompression(comp);

    // The stage owns the descriptions whose plain pointers go to the driver, so they are kept
    // together with it.
    auto stage = std::make_unique<Stage>();
    stage->input = copyOfInput(input);
    stage->requested = requestedFrom(m_outputDescription.get());
    stage->medium = std::make_unique<MediumDescriptionInternal>();
    stage->driver = std::make_unique<TranscoderPluginDriver>();
    const int result = stage->driver->init(L"audioResampler", m_profile ? m_profile->options() : nullptr,
                                           stage->medium.get(), stage->input.get(), stage->requested.get());
    // m_resampler stays empty, and write() then passes audio packets on without a conversion.
    if (result != 0) {
        logWarn(L"StreamAdaptorInternal::addAudioResampler : couldn't find any audio resampler %d", result);
        return;
    }
    // The driver has the last word on the format it delivers, which may differ from the one asked
    // for.
    stage->driver->getOutputStreamDescription(m_outputDescription.get());
    // Started at once, because start() only goes through m_chain.
    stage->driver->start();
    m_resampler = std::move(stage);
}

// Adds a stage that scales the picture into the target size, keeping its aspect ratio, and changes
// the pixel format if needed. Returns 0 if the stage was added, -1 if none is needed, or the
// driver's error.
int StreamAdaptorInternal::addRescale(std::unique_ptr<InputStreamDescriptionInternal> in)
{
    VideoPacketDescription* target = m_target->getVideoDescription();
    VideoPacketDescription* video = in->getVideoDescription();
    int w = target->getWidth();
    int h = target->getHeight();
    const int p = target->getPixelFormat();
    const int wi = video->getWidth();
    const int hi = video->getHeight();
    const bool pixelChange = p != video->getPixelFormat();

    // A negative sum enlarges the size to scale to, leaving pixels for the crop to cut. With a
    // 1440x720 input, a 640x480 target and a sum of -320 across, w becomes 960; the picture is
    // scaled to 960x480 and addCrop() can cut it to 640.
    const int cropH = m_profile ? m_profile->getCropLeft() + m_profile->getCropRight() : 0;
    const int cropV = m_profile ? m_profile->getCropTop() + m_profile->getCropBottom() : 0;
    const unsigned absH = static_cast<unsigned>(std::abs(cropH));
    const unsigned absV = static_cast<unsigned>(std::abs(cropV));
    // Crop values larger than the target cannot be applied. If the pixel format stays the same
    // there is no stage; if it changes, the stage is still needed and the crop values are ignored.
    if (!pixelChange && absH > static_cast<unsigned>(w))
        return -1;
    if (absH < static_cast<unsigned>(w))
        w -= cropH;
    if (!pixelChange && absV > static_cast<unsigned>(h))
        return -1;
    if (absV < static_cast<unsigned>(h))
        h -= cropV;

    // The side that would overflow decides. 1920x1080 into 640x480: 1.78 is not below 1.33, so the
    // width stays and the height becomes 360. 1440x1080 into 640x360: 1.33 is below 1.78, so the
    // width becomes 480. A target height of 0 is derived from the width.
    const double aspect = static_cast<double>(wi) / hi;
    if (h != 0 && aspect < static_cast<double>(w) / h)
        w = roundHalfAway(aspect * h);
    else
        h = roundHalfAway(w / aspect);
    // The asked size, made even only where the picture's way out needs it: a
    // cut to a multiple of 4 sent an 854-wide picture 852 wide.
    fitSize(target->getCodec(), p, w, h);
    // Compared only after rounding and fitting, so a picture that already has the final size gets
    // no stage.
    if (!pixelChange && w == wi && h == hi)
        return -1;
    const int result = addStage(L"rescale", std::move(in), w, h, p);
    if (result != 0)
        logWarn(L"StreamAdaptorInternal::addRescaleTranscoder : couldn't find any rescale transcoder %d", result);
    return result;
}

// Appends a video stage whose output is the input with another size and pixel format. On success
// m_outputDescription moves on to the stage's output; on failure it and m_chain stay unchanged.
// The input description is used up either way. The stage is not started here.
int StreamAdaptorInternal::addStage(const wchar_t* role, std::unique_ptr<InputStreamDescriptionInternal> in, int w,
                                    int h, int pixelFormat)
{
    std::unique_ptr<OutputStreamDescription> wanted(in->toOutputStreamDescription());
    wanted->getVideoDescription()->setWidth(w);
    wanted->getVideoDescription()->setHeight(h);
    wanted->getVideoDescription()->setPixelFormat(pixelFormat);
    auto stage = std::make_unique<Stage>();
    stage->input = std::move(in);
    stage->requested = requestedFrom(wanted.get());
    stage->driver = std::make_unique<TranscoderPluginDriver>();
    const int result = stage->driver->init(role, m_profile ? m_profile->options() : nullptr, nullptr,
                                           stage->input.get(), stage->requested.get());
    if (result != 0)
        return result;
    stage->driver->getOutputStreamDescription(m_outputDescription.get());
    m_chain.push_back(std::move(stage));
    return 0;
}

// Adds a stage that brings the picture to exactly the target size, cutting or padding what the
// rescale left over. Returns 0 if the stage was added, -1 if none is needed, or the driver's
// error.
int StreamAdaptorInternal::addCrop(std::unique_ptr<InputStreamDescriptionInternal> in)
{
    VideoPacketDescription* target = m_target->getVideoDescription();
    int w = target->getWidth();
    int h = target->getHeight();
    const int wi = in->getVideoDescription()->getWidth();
    const int hi = in->getVideoDescription()->getHeight();
    int p = in->getVideoDescription()->getPixelFormat();
    // The size the rescale aims at, exactly: no two pixels are let go, and
    // none are added, so the pictures are as wide as the stream says.
    fitSize(target->getCodec(), p, w, h);
    if (w == wi && h == hi)
        return -1;
    // Unless the profile asks for the exact resolution or a crop mode, the picture keeps its
    // scaled size, for example 640x360 for a 640x480 target.
    if (!m_profile || (m_profile->exactResolution() == 0 && m_profile->cropMode() == 0))
        return -1;

    // The crop cuts 4:2:0 pictures only between widths of a multiple of 4:
    // any other even width is reached through 4:2:2 (repacked at the same
    // size) rather than missed by two pixels.
    if (p == PIXEL_YUV420P && (w % 4 != 0 || wi % 4 != 0)) {
        // For a target width of 854, 854 % 4 is 2, so the picture goes through this extra stage,
        // which keeps wi and hi and changes only the pixel layout.
        const int result = addStage(L"rescale", std::move(in), wi, hi, PIXEL_YUV422);
        if (result != 0) {
            logWarn(L"StreamAdaptorInternal::addRescaleTranscoder : couldn't find any rescale transcoder %d", result);
            return result;
        }
        in = inputFromOutput();
        // Read back from the stage's own output, so that the crop is set up for the format it will
        // really receive.
        p = in->getVideoDescription()->getPixelFormat();
    }
    const int result = addStage(L"crop", std::move(in), w, h, p);
    if (result != 0)
        logWarn(L"StreamAdaptorInternal::addCropTranscoder : couldn't find any crop transcoder %d", result);
    return result;
}

// Shows a "Resuming at" text over the video for a while, with position in milliseconds. Takes no
// lock itself; resetPosition() holds it. Before init() there is no output format to draw on, so
// nothing happens.
int StreamAdaptorInternal::addOverlay(uint64_t position)
{
    if (!m_outputDescription)
        return 0;
    // A second jump replaces the text of the first instead of leaving two overlays.
    removeOverlay();
    auto stage = std::make_unique<Stage>();
    stage->input = inputFromOutput();
    stage->requested = requestedFrom(m_outputDescription.get());
    stage->medium = std::make_unique<MediumDescriptionInternal>();
    stage->medium->setUrl("text://Resuming");
    char title[64];
    // 3725000 gives "Resuming at 1:02:05": one full hour, 125000 ms left for 2 minutes, 5000 ms
    // left for 5 seconds.
    std::snprintf(title, sizeof title, "Resuming at %d:%02d:%02d", static_cast<int>(position / 3600000),
                  static_cast<int>((position % 3600000) / 60000), static_cast<int>((position % 60000) / 1000));
    stage->medium->setTitle(title);
    stage->driver = std::make_unique<TranscoderPluginDriver>();
    const int result =
        stage->driver->init(L"overlay", nullptr, stage->medium.get(), stage->input.get(), stage->requested.get());
    if (result != 0) {
        logWarn(L"StreamAdaptorInternal : couldn't find any overlay transcoder %d", result);
        m_overlayActive = false;
        return result;
    }
    stage->driver->getOutputStreamDescription(m_outputDescription.get());
    stage->driver->start();
    m_overlay = std::move(stage);
    // The display time counts from here; write() compares it with kOverlayMs.
    m_overlayStart = m_clock();
    m_overlayActive = true;
    return 0;
}

// The driver is stopped and closed before it is destroyed. Without an overlay only the flag is
// cleared, so repeated calls do no harm.
void StreamAdaptorInternal::removeOverlay()
{
    if (m_overlay) {
        m_overlay->driver->stop();
        m_overlay->driver->close();
        m_overlay.reset();
    }
    m_overlayActive = false;
}

// Takes over the packet: it ends in a stage, in the output, or is released here. The lock is held
// throughout, so the stages cannot be rebuilt while a packet is passing through them.
void StreamAdaptorInternal::write(SamplePacket* packet)
{
    ScopedLock lock(m_lock);
    switch (packet->getType()) {
    // The packet is only a signal and is not passed on. The new format comes from the decoder;
    // without a decoder or a description the stages stay as they are.
    case STREAM_CHANGED: {
        OutputStreamDescription* now = m_decoder ? m_decoder->getOutputStreamDescription() : nullptr;
        if (now) {
            auto in = std::make_unique<InputStreamDescriptionInternal>();
            static_cast<OutputStreamDescriptionInternal*>(now)->store().copyContentTo(in->store());
            adapt(in.get());
        }
        packet->release();
        return;
    }
    case VIDEO:
        // Each stage gets the packet the one before it delivered. If a stage holds its frame back,
        // there is nothing to send on this time.
        for (auto& stage : m_chain) {
            packet = passThrough(*stage, packet);
            if (!packet)
                return;
        }
        if (m_overlayActive) {
            // Unsigned 32-bit subtraction stays right when the tick counter wraps: from 0xFFFFFFF0
            // to 0x10 gives 32 ms.
            if (static_cast<uint32_t>(m_clock() - m_overlayStart) <= kOverlayMs) {
                packet = passThrough(*m_overlay, packet);
                if (!packet)
                    return;
            } else {
                // The first video packet after the display time removes the overlay and goes out
                // without the text.
                removeOverlay();
            }
        }
        break;
    case AUDIO:
        if (m_resampler) {
            packet = passThrough(*m_resampler, packet);
            if (!packet)
                return;
        }
        break;
    case END:
        logDebug(L"END packet received");
        break;
    default:
        break;
    }
    // Without an output nobody else would drop the reference, so it is released here.
    if (m_output)
        m_output->write(packet);
    else
        packet->release();
}

// Tells the video stages about the jump, then puts up the overlay for the new position.
void StreamAdaptorInternal::resetPosition(uint64_t position)
{
    ScopedLock lock(m_lock);
    for (auto& stage : m_chain)
        stage->driver->resetPosition(position);
    addOverlay(position);
}

// A stage that fails to start is logged and the remaining ones are still started; the result is
// true in either case.
bool StreamAdaptorInternal::start()
{
    ScopedLock lock(m_lock);
    logDebug(L"StreamAdaptorInternal start with chain: %ls", getChainDescription().c_str());
    for (auto& stage : m_chain) {
        if (!stage->driver->start())
            logError(L"StreamAdaptorInternal::start : transcoder %ls failed to start",
                     stage->driver->getDriverPluginName().c_str());
    }
    return true;
}

// Takes the video stages down from last to first, then the resampler. Each stage leaves m_chain
// before it is stopped and is destroyed at the end of its round. A second call finds nothing to
// do. The overlay stays, as removeOverlay() is in charge of it.
void StreamAdaptorInternal::close()
{
    ScopedLock lock(m_lock);
    while (!m_chain.empty()) {
        std::unique_ptr<Stage> stage = std::move(m_chain.back());
        m_chain.pop_back();
        // Fetched before the driver is stopped and closed, so that the messages below can still
        // name it.
        const std::wstring name = stage->driver->getDriverPluginName();
        if (!stage->driver->stop())
            logError(L"StreamAdaptorInternal::close : transcoder %ls failed to stop", name.c_str());
        if (!stage->driver->close())
            logError(L"StreamAdaptorInternal::close : transcoder %ls failed to close", name.c_str());
    }
    if (m_resampler) {
        m_resampler->driver->stop();
        m_resampler->driver->close();
        m_resampler.reset();
    }
}

// write() asks this decoder for the new format at each STREAM_CHANGED packet, so it must still
// exist then. Null makes such packets leave the stages alone.
StreamDecoder* StreamAdaptorInternal::setDecoder(StreamDecoder* decoder)
{
    m_decoder = decoder;
    return decoder;
}

// Copies the format behind the last stage; before init() out is left untouched.
void StreamAdaptorInternal::getOutputStreamDescription(OutputStreamDescription* out)
{
    if (m_outputDescription && out)
        m_outputDescription->copyTo(out);
}

// Plugin names in the form "->[resampler]->[first video stage]", without the overlay. An empty
// text means that no such stage is in use.
std::wstring StreamAdaptorInternal::getChainDescription()
{
    ScopedLock lock(m_lock);
    std::wstring text;
    if (m_resampler)
        text += L"->[" + m_resampler->driver->getDriverPluginName() + L"]";
    for (auto& stage : m_chain)
        text += L"->[" + stage->driver->getDriverPluginName() + L"]";
    return text;
}

// The qualified name is needed: a plain call would find this method again and recurse without end.
// The folder applies to the whole process, not just to this adaptor.
void StreamAdaptorInternal::setPluginsFolder(const char* folder) { kiv::streamer::setPluginsFolder(folder); }

} // namespace kiv::streamer
