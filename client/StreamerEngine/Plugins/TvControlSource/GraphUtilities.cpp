/*
 * Helpers that search and complete a capture filter graph: they find filters by parts of their
 * names, test how their pins are connected, render loose outputs and remove filters. Functions
 * that go through the graph use a walk over a copy of its filter list, which ends when the graph
 * changes, so code that alters the graph must start a new walk to go on. Filters and pins are
 * handed out through out parameters, and the HRESULT functions answer missing arguments with
 * E_POINTER.
 */
#include "kiv/tvcontrolsource/GraphUtilities.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/DeviceCatalogue.h"

#include <algorithm>
#include <cwctype>

using namespace kiv::capture;

namespace {

/// Walks a snapshot of the graph's filters, like an enumerator: next() fails
/// with kEnumOutOfSync once the graph has changed under it.
class FilterWalk {
public:
    explicit FilterWalk(FilterGraph* graph) : m_graph(graph), m_filters(graph->filters()) {}
    HRESULT next(FilterRef& out)
    {
        // The whole list is compared at each step, so a filter added, removed or moved is noticed
        // before the next one is handed out.
        if (m_graph->filters() != m_filters)
            return kEnumOutOfSync;
        if (m_index >= m_filters.size())
            return S_FALSE;
        out = m_filters[m_index++];
        return S_OK;
    }

private:
    FilterGraph* m_graph;
    std::vector<FilterRef> m_filters;
    size_t m_index{0};
};

// The match respects case, and an empty part is found in every text.
bool contains(const std::wstring& text, const wchar_t* part)
{
    return kiv::platform::wideToUtf8(text).find(kiv::platform::wideToUtf8(part)) != std::string::npos;
}

} // namespace

HRESULT FindFilter(FilterGraph* graph, const wchar_t* name, const wchar_t* name2, FilterRef* out, bool onlyConnected)
{
    if (!graph || !out || !name)
        return E_POINTER;
    FilterWalk walk(graph);
    FilterRef filter;
    // Both name parts must occur when name2 is given. kMaxFilters bounds the search, and a graph
    // that changes during it ends in E_FAIL like a missing filter.
    for (int i = 0; i < kMaxFilters && walk.next(filter) == S_OK; ++i) {
        logInfo(L"comparing with filter %ls", filter->name().c_str());
        if (!contains(filter->name(), name) || (name2 && !contains(filter->name(), name2)))
            continue;
        *out = filter;
        if (onlyConnected && !IsFilterConnected(filter.get()))
            continue;
        logInfo(L"Found filter %ls", filter->name().c_str());
        return S_OK;
    }
    return E_FAIL;
}

bool IsFilterConnected(BaseFilter* filter)
{
    if (!filter) {
        logError(L"IsFilterConnected (): EnumPins () failed %X", E_POINTER);
        return false;
    }
    bool inputs = false, inputConnected = false, outputs = false, outputConnected = false;
    for (Pin* pin : filter->pins()) {
        const bool input = pin->direction() == PinDirection::Input;
        (input ? inputs : outputs) = true;
        if (pin->connectedTo())
            (input ? inputConnected : outputConnected) = true;
    }
    // One connected pin per side is enough, and a side without pins doesn't count: a filter with
    // two inputs, one of them connected, and no outputs is connected. So is a filter without pins.
    return (!inputs || inputConnected) && (!outputs || outputConnected);
}

// Inputs play no part. A single connected output makes it false, and so does having no outputs,
// since there would be nothing to render.
bool HasOnlyUnconnectedOutputs(BaseFilter* filter)
{
    if (!filter) {
        logError(L"IsFilterConnected (): EnumPins () failed %X", E_POINTER);
        return false;
    }
    bool outputs = false;
    for (Pin* pin : filter->pins()) {
        if (pin->direction() != PinDirection::Output)
            continue;
        if (pin->connectedTo())
            return false;
        outputs = true;
    }
    return outputs;
}

bool RenderUnconnectedOutputs(FilterGraph* graph, BaseFilter* filter)
{
    if (!filter || !graph) {
        logError(L"IsFilterConnected (): EnumPins () failed %X", E_POINTER);
        return false;
    }
    // The results of render are not looked at; true only means that both arguments were given.
    for (Pin* pin : filter->pins())
        if (pin->direction() == PinDirection::Output && !pin->connectedTo())
            graph->render(pin);
    return true;
}

HRESULT GetFilterPin(BaseFilter* filter, PinDirection direction, Pin** out, bool onlyUnconnected)
{
    if (!filter || !out)
        return E_POINTER;
    *out = nullptr;
    for (Pin* pin : filter->pins()) {
        if (pin->direction() == direction && (!onlyUnconnected || !pin->connectedTo())) {
            *out = pin;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT GetVideoCaptureDeviceNames(std::vector<std::wstring>& out)
{
    // Names are added to what out already holds, leaving out devices with "VFW" in their name.
    for (const DeviceMoniker& device : DeviceCatalogue::devices(guids::kCategoryVideoInput))
        if (device.friendlyName.find(L"VFW") == std::wstring::npos)
            out.push_back(device.friendlyName);
    return S_OK;
}

HRESULT GraphRenderOutputFilters(FilterGraph* graph)
{
    if (!graph)
        return E_POINTER;
    FilterWalk walk(graph);
    FilterRef filter;
    bool demuxFound = false;
    for (int i = 0; i < kMaxFilters && walk.next(filter) == S_OK; ++i) {
        std::wstring name = filter->name();
        std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
        const bool onlyUnconnected = HasOnlyUnconnectedOutputs(filter.get());
        bool firstDemux = false;
        // The first demultiplexer has its free outputs rendered even if others are connected.
        // Later ones are treated like other filters and need all outputs free.
        if (!demuxFound && (name.find(L"demultiplexer") != std::wstring::npos || name.find(L"demux") != std::wstring::npos))
            firstDemux = demuxFound = true;
        if (onlyUnconnected || firstDemux)
            RenderUnconnectedOutputs(graph, filter.get());
    }
    return S_OK;
}

HRESULT RemoveFiltersByName(FilterGraph* graph, const std::wstring& text)
{
    if (!graph)
        return E_POINTER;
    // Removing a filter puts the walk out of sync, so each pass removes at most one and the next
    // begins with a fresh walk. The first pass that removes nothing ends the search.
    for (int pass = 0; pass < kMaxFilters; ++pass) {
        FilterWalk walk(graph);
        FilterRef filter;
        bool removed = false;
        for (int i = 0; i < kMaxFilters && !removed && walk.next(filter) == S_OK; ++i) {
            if (filter->graph() && filter->name().find(text) != std::wstring::npos)
                removed = SUCCEEDED(graph->removeFilter(filter));
        }
        if (!removed)
            break;
    }
    // The callers always go on to their next name.
    return E_FAIL;
}
