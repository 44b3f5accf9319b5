#pragma once
// A graph of filters: adding, removing and listing them, connecting pins
// (directly, or through a decoder the layer inserts where a raw type is
// needed), and running, pausing and stopping all of them together. Live
// graphs report the time since they started running as their position and
// are never seekable.

#include "kiv/platform/OleAuto.h"
#include "kiv/platform/capture/BaseFilter.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kiv {
namespace capture {

class FilterGraph {
public:
    /// Makes a filter that converts from a type to something else, or null.
    using DecoderFactory = std::function<FilterRef(const MediaType& from)>;

    FilterGraph();
    ~FilterGraph();
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    /// Adds filter under name (its own name when empty); kNotStopped while running.
    HRESULT addFilter(const FilterRef& filter, const std::wstring& name);
    /// Disconnects every pin of filter and drops it; kNotStopped while running.
    HRESULT removeFilter(const FilterRef& filter);
    HRESULT removeFilter(BaseFilter* filter);
    /// The filters, in the order they were added.
    std::vector<FilterRef> filters() const;
    /// The shared reference of a filter of this graph, or null.
    FilterRef find(const BaseFilter* filter) const;

    /// Connects an output to an input with a type both accept, proposing the
    /// output's types first; with no common type a decoder from the layer's
    /// factory is put between them. The input's refusal is returned on failure.
    HRESULT connect(Pin* output, Pin* input);
    /// Connects the two pins with no intermediate filter.
    HRESULT connectDirect(Pin* output, Pin* input);
    /// Ends an unconnected output in a null renderer of its own.
    HRESULT render(Pin* output);
    /// Breaks the connection of pin (both sides).
    HRESULT disconnect(Pin* pin);

    HRESULT run();
    HRESULT pause();
    HRESULT stop();
    FilterState state() const;
    /// 100-ns units since the graph was last started; 0 while stopped.
    int64_t currentPosition() const;
    /// Live graphs cannot seek.
    bool canSeekAbsolute() const { return false; }

    /// The factory of intermediate decoders (FFmpeg's by default; null: none).
    void setDecoderFactory(DecoderFactory factory) { m_decoders = std::move(factory); }

private:
    mutable std::recursive_mutex m_lock;
    std::vector<FilterRef> m_filters;
    FilterState m_state{FilterState::Stopped};
    std::chrono::steady_clock::time_point m_started;
    DecoderFactory m_decoders;
};

} // namespace capture
} // namespace kiv
