/*
 * Simulates a capture card, webcam or sound card by playing a file in real time. A raw filter runs
 * one thread per connected output, which reads packets, waits until each is due, decodes it and
 * delivers the frames. A card takes its file from whatever is upstream of its video input and
 * follows changes while running; a webcam or sound card repeats one fixed file. A program stream
 * output starts no threads here.
 */
#include "kiv/platform/capture/SimulatedCaptureFilter.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/ChannelReader.h"
#include "kiv/platform/capture/FormatBlocks.h"
#include "kiv/platform/capture/StreamDecoder.h"

namespace kiv {
namespace capture {

namespace {

/// The compressed type whose raw forms are the card's fixed formats.
MediaType nominalCompressed(bool audio)
{
    // Just the fields set here differ from the defaults; the result serves as input to
    // StreamDecoder::rawTypes, which derives the offered raw formats from it.
    MediaType type;
    if (audio) {
        Mpeg1WaveFormat info;
        info.wave.formatTag = kWaveFormatMpeg;
        info.wave.channels = SimulatedCaptureFilter::kChannels;
        info.wave.samplesPerSec = SimulatedCaptureFilter::kRate;
        type.majorType = guids::kMediaAudio;
        type.subtype = guids::kSubMpeg1Payload;
        type.formatType = guids::kFormatWaveFormatEx;
        type.format = info.toBytes();
    } else {
        Mpeg2VideoInfo info;
        info.header.bitmap.width = SimulatedCaptureFilter::kWidth;
        info.header.bitmap.height = SimulatedCaptureFilter::kHeight;
        type.majorType = guids::kMediaVideo;
        type.subtype = guids::kSubMpeg2Video;
        type.formatType = guids::kFormatMpeg2Video;
        type.format = info.toBytes();
    }
    return type;
}

} // namespace

SimulatedCaptureFilter::SimulatedCaptureFilter(std::wstring name, Output output)
    : BaseFilter(std::move(name)), m_output(output)
{
    m_videoIn = &addPin(L"Analog Video In", PinDirection::Input);
    addPin(L"Analog Audio In", PinDirection::Input);
    if (output == Output::ProgramStream) {
        m_videoOut = &addPin(L"MPEG-2 Program", PinDirection::Output);
    } else {
        m_videoOut = &addPin(L"Video Capture", PinDirection::Output);
        m_audioOut = &addPin(L"Audio Capture", PinDirection::Output);
    }
}

SimulatedCaptureFilter::SimulatedCaptureFilter(std::wstring name, std::string loopFile, bool sound)
    : BaseFilter(std::move(name)), m_output(Output::Raw), m_loopFile(std::move(loopFile))
{
    // This form adds one output and no inputs. The loop file must not be empty, because
    // currentFile takes an empty name to mean a card and then uses the video input.
    if (sound)
        m_audioOut = &addPin(L"Audio Capture", PinDirection::Output);
    else
        m_videoOut = &addPin(L"Capture", PinDirection::Output);
}

std::shared_ptr<SimulatedCaptureFilter> SimulatedCaptureFilter::webcam(std::wstring name, std::string file)
{
    return std::shared_ptr<SimulatedCaptureFilter>(new SimulatedCaptureFilter(std::move(name), std::move(file), false));
}

std::shared_ptr<SimulatedCaptureFilter> SimulatedCaptureFilter::soundCard(std::wstring name, std::string file)
{
    return std::shared_ptr<SimulatedCaptureFilter>(new SimulatedCaptureFilter(std::move(name), std::move(file), true));
}

// The threads use this object and its pins, so they must end before the members are destroyed.
SimulatedCaptureFilter::~SimulatedCaptureFilter() { m_threads.stop(); }

std::vector<MediaType> SimulatedCaptureFilter::mediaTypes(const Pin& pin) const
{
    if (pin.direction() == PinDirection::Input)
        return {};
    if (m_output == Output::ProgramStream) {
        MediaType type;
        type.majorType = guids::kMediaStream;
        type.subtype = guids::kSubMpeg2Program;
        return {type};
    }
    return rawTypes(&pin == m_audioOut);
}

std::vector<MediaType> SimulatedCaptureFilter::rawTypes(bool audio)
{
    return StreamDecoder::rawTypes(nominalCompressed(audio));
}

HRESULT SimulatedCaptureFilter::checkMediaType(const Pin& pin, const MediaType& type)
{
    // An input is judged by major type alone, while an output accepts just a type equal in every
    // compared field to one it offers.
    if (pin.direction() == PinDirection::Input)
        return type.majorType == (&pin == m_videoIn ? guids::kMediaAnalogVideo : guids::kMediaAnalogAudio)
                   ? S_OK
                   : kTypeNotAccepted;
    for (const auto& offered : mediaTypes(pin))
        if (offered == type)
            return S_OK;
    return kTypeNotAccepted;
}

std::string SimulatedCaptureFilter::currentFile() const
{
    // Sound follows the video input too, so both outputs of a card play from the same file.
    return m_loopFile.empty() ? upstreamChannelFile(*m_videoIn) : m_loopFile;
}

std::string SimulatedCaptureFilter::channelFileFor(const Pin& output) const { return currentFile(); }

HRESULT SimulatedCaptureFilter::run()
{
    // Running again while already running must not start a second set of threads on the same pins.
    if (m_output != Output::Raw || state() == FilterState::Running) {
        setState(FilterState::Running);
        return S_OK;
    }
    m_threads.restart();
    // One start time for both threads keeps sound and picture on the same clock.
    const auto start = std::chrono::steady_clock::now();
    for (Pin* pin : {m_videoOut, m_audioOut}) {
        MediaType raw;
        // An unconnected pin has no media type, so it gets no thread.
        if (pin && SUCCEEDED(pin->connectionMediaType(raw)))
            m_threads.start(&SimulatedCaptureFilter::play, this, pin, raw, start);
    }
    setState(FilterState::Running);
    return S_OK;
}

HRESULT SimulatedCaptureFilter::stop()
{
    m_threads.stop();
    return BaseFilter::stop();
}

// Polls until the file changes and returns true, or returns false once the threads are told to
// stop.
bool SimulatedCaptureFilter::waitForAnotherFile(const std::string& file)
{
    for (;;) {
        if (m_threads.waitFor(kRetuneCheck))
            return false;
        if (currentFile() != file)
            return !m_threads.stopping();
    }
}

void SimulatedCaptureFilter::play(Pin* pin, MediaType raw, std::chrono::steady_clock::time_point start)
{
    const bool audio = pin == m_audioOut;
    const bool loop = !m_loopFile.empty();
    // Media time where the current file begins: the rounds before, for a
    // looping webcam; the moment of the switch, for a card whose tuning or
    // routing changed while it ran, so its time stamps go on rising.
    int64_t offset = 0;
    // Time since the start in units of 100 ns: one second is 1,000,000,000 ns, giving 10,000,000.
    auto now = [start] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
               100;
    };
    for (;;) {
        const std::string file = currentFile();
        // Reader and decoder are made anew for each round, so nothing is carried over from the
        // previous file or pass.
        ChannelReader reader;
        StreamDecoder decoder;
        if (!reader.open(file, audio ? 0xC0 : 0xE0, audio ? ChannelReader::Select::Audio : ChannelReader::Select::Video) ||
            !decoder.open(reader.compressedType(), raw)) {
            if (loop)
                break;
            // A card whose routed input has no signal goes on running, as a
            // real card does: the set-up tries one input after another on the
            // running card, and the picture comes with the first that has one.
            if (!waitForAnotherFile(file))
                return;
            // Time spent waiting counts, so the first packet of the new file is due now and not in
            // the past.
            offset = now();
            continue;
        }
        MediaSample packet;
        int64_t roundEnd = offset;
        bool switched = false;
        std::vector<MediaSample> frames;
        while (reader.next(packet)) {
            if (packet.hasTime) {
                packet.start += offset;
                packet.end += offset;
                // A packet without a length counts as 400000 units, or 40 ms: start 2,000,000
                // gives an end of 2,400,000. Taking the maximum keeps an earlier-stamped packet
                // from moving the end back.
                roundEnd = std::max(roundEnd, packet.end > packet.start ? packet.end : packet.start + 400000);
            }
            // The wait uses the shifted times, so later rounds are paced like the first. A true
            // result means stop, and the thread leaves without sending end of stream.
            if (m_threads.waitUntil(ChannelReader::dueTime(start, packet)))
                return;
            // Checked after the wait, so the packet in hand is dropped if the channel changed
            // meanwhile.
            if (!loop && currentFile() != file) {
                switched = true;
                break;
            }
            frames.clear();
            // One packet may yield no frame or several, hence the list.
            decoder.decode(packet, frames);
            for (auto& frame : frames)
                pin->deliver(frame);
        }
        if (switched) {
            offset = now();
            continue;
        }
        // A card ends with its file. A looping file in which no packet carried a time ends as
        // well, since repeating it would spin without any pacing.
        if (!loop || roundEnd == offset)
            break;
        // If the first round ends at 50,000,000 (5 s), a packet stamped 0 in the second starts
        // there.
        offset = roundEnd;
    }
    if (!m_threads.stopping())
        pin->deliverEndOfStream();
}

} // namespace capture
} // namespace kiv
