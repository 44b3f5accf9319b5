/*
 * Holds a set of filters, joins their pins by agreeing on a media type, and runs or stops them
 * together. Filters and connections may change only while the graph is stopped, which each
 * changing method checks under the lock. That lock is recursive because these methods call one
 * another, as removeFilter does with disconnect. A typical course is addFilter, connect or render,
 * run, stop.
 */
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/DecoderFilter.h"
#include "kiv/platform/capture/Guid.h"
#include "kiv/platform/capture/NullRenderer.h"

#include <algorithm>

namespace kiv {
namespace capture {

// connect() asks this factory for a decoder when two pins share no type; with an empty one it
// makes direct connections only.
FilterGraph::FilterGraph() : m_decoders(&DecoderFilter::forType) {}

FilterGraph::~FilterGraph()
{
    // Must come first: disconnect() refuses to work unless the graph is stopped.
    stop();
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const auto& filter : m_filters) {
        for (Pin* pin : filter->pins())
            disconnect(pin);
        // Others may still hold references to the filter, so its link to this graph is cleared
        // before the graph is gone.
        filter->joinGraph(nullptr, std::wstring());
    }
    m_filters.clear();
}

HRESULT FilterGraph::addFilter(const FilterRef& filter, const std::wstring& name)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state != FilterState::Stopped)
        return kNotStopped;
    if (find(filter.get()))
        return E_INVALIDARG;
    filter->joinGraph(this, name);
    m_filters.push_back(filter);
    return S_OK;
}

HRESULT FilterGraph::removeFilter(const FilterRef& filter) { return removeFilter(filter.get()); }

HRESULT FilterGraph::removeFilter(BaseFilter* filter)
{
    if (!filter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state != FilterState::Stopped)
        return kNotStopped;
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const FilterRef& f) { return f.get() == filter; });
    if (it == m_filters.end())
        return E_INVALIDARG;
    // Pins are parted while the filter is still a member, so no remaining filter keeps a
    // connection to a removed one.
    for (Pin* pin : filter->pins())
        disconnect(pin);
    const FilterRef keep = *it; // the caller may hold the last other reference
    m_filters.erase(it);
    keep->joinGraph(nullptr, std::wstring());
    return S_OK;
}

std::vector<FilterRef> FilterGraph::filters() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_filters;
}

FilterRef FilterGraph::find(const BaseFilter* filter) const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const auto& f : m_filters)
        if (f.get() == filter)
            return f;
    return nullptr;
}

HRESULT FilterGraph::connectDirect(Pin* output, Pin* input)
{
    if (!output || !input)
        return E_POINTER;
    if (output->direction() != PinDirection::Output || input->direction() != PinDirection::Input)
        return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state != FilterState::Stopped)
        return kNotStopped;
    if (output->connectedTo() || input->connectedTo())
        return kAlreadyConnected;
    // The output's types are tried before the input's, and the first one that both filters accept
    // wins, so the order of preference decides the result.
    std::vector<MediaType> candidates = output->preferredTypes();
    for (const auto& type : input->preferredTypes())
        candidates.push_back(type);
    // If the output turns down every candidate this value is returned; otherwise it is the input's
    // answer to the last type the output accepted.
    HRESULT refusal = kCannotConnect;
    for (const auto& type : candidates) {
        if (FAILED(output->filter().checkMediaType(*output, type)))
            continue;
        const HRESULT hr = input->filter().checkMediaType(*input, type);
        if (FAILED(hr)) {
            refusal = hr;
            continue;
        }
        // Both pins are attached before either filter is told, so a connected() handler finds the
        // connection complete on both sides.
        output->attach(input, type);
        input->attach(output, type);
        output->filter().connected(*output, type);
        input->filter().connected(*input, type);
        return S_OK;
    }
    return refusal;
}

// Tries a direct connection, then one with a decoder in between. Each preferred type of the output
// gets its own decoder, and one that doesn't fit is taken out again before the next try.
HRESULT FilterGraph::connect(Pin* output, Pin* input)
{
    const HRESULT direct = connectDirect(output, input);
    // A decoder can't help when a pin is already taken or the graph isn't stopped, so these
    // results go straight back.
    if (SUCCEEDED(direct) || direct == kAlreadyConnected || direct == kNotStopped || !m_decoders)
        return direct;
    for (const auto& type : output->preferredTypes()) {
        FilterRef decoder = m_decoders(type);
        if (!decoder)
            continue;
        if (FAILED(addFilter(decoder, std::wstring())))
            continue;
        Pin* decoderIn = nullptr;
        Pin* decoderOut = nullptr;
        for (Pin* pin : decoder->pins()) {
            if (!decoderIn && pin->direction() == PinDirection::Input)
                decoderIn = pin;
            if (!decoderOut && pin->direction() == PinDirection::Output)
                decoderOut = pin;
        }
        // The decoder's input goes first, since DecoderFilter has no output types to offer before
        // that.
        if (decoderIn && decoderOut && SUCCEEDED(connectDirect(output, decoderIn)) &&
            SUCCEEDED(connectDirect(decoderOut, input)))
            return S_OK;
        // This also parts the output from the decoder if only the first half succeeded, leaving it
        // free for the next type.
        removeFilter(decoder);
    }
    // The caller gets the reason the direct attempt failed, not that of the last decoder.
    return direct;
}

// Ends a stream in a null renderer, with a decoder in between if connect() needs one. On failure
// the renderer is removed again, so the graph keeps no stray filter.
HRESULT FilterGraph::render(Pin* output)
{
    if (!output)
        return E_POINTER;
    auto renderer = std::make_shared<NullRenderer>();
    HRESULT hr = addFilter(renderer, L"Null Renderer");
    if (FAILED(hr))
        return hr;
    hr = connect(output, renderer->pins().front());
    if (FAILED(hr))
        removeFilter(renderer);
    return hr;
}

HRESULT FilterGraph::disconnect(Pin* pin)
{
    if (!pin)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state != FilterState::Stopped)
        return kNotStopped;
    Pin* peer = pin->connectedTo();
    // S_FALSE is a success code: removeFilter can call this for each pin without checking which
    // are connected.
    if (!peer)
        return S_FALSE;
    peer->detach();
    pin->detach();
    return S_OK;
}

HRESULT FilterGraph::run()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == FilterState::Running)
        return S_OK;
    // Sinks and transforms first, so the first sample of a source finds them running.
    for (bool sources : {false, true}) {
        for (const auto& filter : m_filters) {
            if (filter->isSource() != sources)
                continue;
            const HRESULT hr = filter->run();
            // The filters started so far keep running and m_state keeps its old value; stop()
            // reaches them all the same, as it doesn't look at the state.
            if (FAILED(hr))
                return hr;
        }
    }
    // The clock starts on leaving Stopped only, so going from Paused to Running doesn't set the
    // position back, and time spent paused counts towards it.
    if (m_state == FilterState::Stopped)
        m_started = std::chrono::steady_clock::now();
    m_state = FilterState::Running;
    return S_OK;
}

HRESULT FilterGraph::pause()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    for (const auto& filter : m_filters)
        filter->pause();
    if (m_state == FilterState::Stopped)
        m_started = std::chrono::steady_clock::now();
    m_state = FilterState::Paused;
    return S_OK;
}

HRESULT FilterGraph::stop()
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    // Sources first: their streaming threads end before anything behind them stops.
    for (bool sources : {true, false})
        for (const auto& filter : m_filters)
            if (filter->isSource() == sources)
                filter->stop();
    m_state = FilterState::Stopped;
    return S_OK;
}

FilterState FilterGraph::state() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_state;
}

// Time since the start in units of 100 ns, or 0 when stopped: after 1.5 seconds 1,500,000,000 ns /
// 100 gives 15,000,000.
int64_t FilterGraph::currentPosition() const
{
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (m_state == FilterState::Stopped)
        return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_started).count() /
           100;
}

} // namespace capture
} // namespace kiv
