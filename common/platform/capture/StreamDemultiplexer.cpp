/*
 * Splits a channel's MPEG-2 stream into output pins, each carrying one elementary stream chosen by
 * its id. Outputs are created and mapped to ids, and run() then picks one of two ways to feed
 * them. If the upstream filter is a channel provider, each connected and mapped output gets a
 * thread in play() that reads the channel file itself. Otherwise the upstream filter pushes
 * samples into receive(), which routes them by stream id.
 */
#include "kiv/platform/capture/StreamDemultiplexer.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/ChannelReader.h"
#include "kiv/platform/capture/ChannelProvider.h"

namespace kiv {
namespace capture {

StreamDemultiplexer::StreamDemultiplexer()
    : BaseFilter(L"MPEG-2 Demultiplexer"), m_input(&addPin(L"MPEG-2 Stream", PinDirection::Input))
{
}

// The threads use the pins and members of this object, so they must end before it is taken apart.
StreamDemultiplexer::~StreamDemultiplexer() { m_threads.stop(); }

HRESULT StreamDemultiplexer::createOutputPin(const std::wstring& name, const MediaType& type, Pin** pin)
{
    if (name.empty())
        return E_INVALIDARG;
    // Names are unique over all pins, the input included, because mapStreamId() finds an output by
    // name.
    for (Pin* existing : pins())
        if (existing->name() == name)
            return E_INVALIDARG;
    if (state() != FilterState::Stopped)
        return kNotStopped;
    Output output;
    output.pin = &addPin(name, PinDirection::Output);
    output.type = type;
    m_outputs.push_back(output);
    if (pin)
        *pin = output.pin;
    return S_OK;
}

// Replaces an earlier mapping. A thread already in play() works on its own copy of the output and
// keeps the old id until the next run().
HRESULT StreamDemultiplexer::mapStreamId(const std::wstring& pinName, uint32_t streamId)
{
    for (auto& output : m_outputs) {
        if (output.pin->name() == pinName) {
            output.streamId = static_cast<int>(streamId);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

std::vector<MediaType> StreamDemultiplexer::mediaTypes(const Pin& pin) const
{
    for (const auto& output : m_outputs)
        if (output.pin == &pin)
            return {output.type};
    return {};
}

HRESULT StreamDemultiplexer::checkMediaType(const Pin& pin, const MediaType& type)
{
    if (&pin == m_input)
        return type.majorType == guids::kMediaStream &&
                       (type.subtype == guids::kSubMpeg2Program || type.subtype == guids::kSubMpeg2Transport)
                   ? S_OK
                   : kTypeNotAccepted;
    // An output accepts exactly the type it was created with.
    for (const auto& output : m_outputs)
        if (output.pin == &pin)
            return type == output.type ? S_OK : kTypeNotAccepted;
    return E_UNEXPECTED;
}

HRESULT StreamDemultiplexer::run()
{
    if (state() == FilterState::Running)
        return S_OK;
    // Clears the stop flag left by an earlier stop(); without this the new threads would quit at
    // their first wait.
    m_threads.restart();
    const std::string file = upstreamChannelFile(*m_input);
    // An upstream that is no channel provider pushes its packets: no threads.
    const Pin* upstream = m_input->connectedTo();
    const bool pushed = upstream && !dynamic_cast<const ChannelProvider*>(&upstream->filter());
    // One start time shared by all threads keeps sound and picture in step.
    const auto start = std::chrono::steady_clock::now();
    for (const auto& output : m_outputs)
        if (!pushed && output.pin->connectedTo() && output.streamId >= 0)
            m_threads.start(&StreamDemultiplexer::play, this, output, file, start);
    setState(FilterState::Running);
    return S_OK;
}

HRESULT StreamDemultiplexer::stop()
{
    // Joins the threads first, so that none of them delivers into a filter that has already
    // stopped.
    m_threads.stop();
    return BaseFilter::stop();
}

// Hands the sample to the first connected output mapped to its id. Samples that match no output
// are dropped with S_OK, so the sender carries on.
HRESULT StreamDemultiplexer::receive(Pin&, MediaSample& sample)
{
    if (state() == FilterState::Stopped)
        return S_OK;
    for (const auto& output : m_outputs)
        if (output.streamId >= 0 && output.streamId == sample.streamId && output.pin->connectedTo()) {
            // The id is cleared on a copy, which leaves the caller's sample unchanged.
            MediaSample elementary = sample;
            elementary.streamId = -1;
            return output.pin->deliver(elementary);
        }
    return S_OK;
}

void StreamDemultiplexer::endOfStream(Pin&)
{
    for (const auto& output : m_outputs)
        if (output.pin->connectedTo())
            output.pin->deliverEndOfStream();
}

// Thread body for one output. Samples are held until they are due, counted from start. A file that
// can't be opened leads straight to the end of stream, while a stop ends the thread without one.
void StreamDemultiplexer::play(Output output, std::string file, std::chrono::steady_clock::time_point start)
{
    ChannelReader reader;
    const auto kind = output.type.majorType == guids::kMediaAudio ? ChannelReader::Select::Audio
                                                                  : ChannelReader::Select::Video;
    if (reader.open(file, output.streamId, kind)) {
        MediaSample sample;
        while (reader.next(sample)) {
            if (m_threads.waitUntil(ChannelReader::dueTime(start, sample)))
                return;
            output.pin->deliver(sample);
        }
    }
    if (!m_threads.stopping())
        output.pin->deliverEndOfStream();
}

} // namespace capture
} // namespace kiv
