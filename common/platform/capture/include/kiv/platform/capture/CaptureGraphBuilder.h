#pragma once
// Builds the common chains of a capture graph: from a source (a filter's
// first free output of a major type, or a given pin) through an optional
// intermediate filter into a sink.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/FilterGraph.h"

namespace kiv {
namespace capture {

class CaptureGraphBuilder {
public:
    explicit CaptureGraphBuilder(FilterGraph* graph) : m_graph(graph) {}

    /// The graph it builds on (null when none was given).
    FilterGraph* filterGraph() const { return m_graph; }
    /// majorType null: any. Fails with E_FAIL when the source has no free
    /// output of that type, else with the first failing connection.
    HRESULT renderStream(const Guid* majorType, BaseFilter* source, BaseFilter* intermediate, BaseFilter* sink);
    /// The same from one output pin.
    HRESULT renderStream(const Guid* majorType, Pin* source, BaseFilter* intermediate, BaseFilter* sink);

    /// The first pin of that direction that is free; null when none.
    static Pin* firstFreePin(BaseFilter* filter, PinDirection direction);

private:
    FilterGraph* m_graph;
};

} // namespace capture
} // namespace kiv
