#pragma once
// The graph utilities of the TV control input: finding filters by name and
// pins by direction, testing and rendering unconnected outputs, removing
// filters by name and listing the video capture devices. Walks over a
// graph's filters look at kMaxFilters of them at most.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/FilterGraph.h"

#include <string>
#include <vector>

constexpr int kMaxFilters = 31;

/// The first filter whose UTF-8 name contains name (and name2 when given),
/// with its case; with onlyConnected an unconnected match is passed over.
/// E_POINTER without a graph, E_FAIL when none matched.
HRESULT FindFilter(kiv::capture::FilterGraph* graph, const wchar_t* name, const wchar_t* name2,
                   kiv::capture::FilterRef* out, bool onlyConnected);
/// No input or a connected one, and no output or a connected one.
bool IsFilterConnected(kiv::capture::BaseFilter* filter);
/// At least one output and none of them connected.
bool HasOnlyUnconnectedOutputs(kiv::capture::BaseFilter* filter);
/// Renders every free output of filter; false without a filter.
bool RenderUnconnectedOutputs(kiv::capture::FilterGraph* graph, kiv::capture::BaseFilter* filter);
/// The first pin of the direction (and free, with onlyUnconnected).
HRESULT GetFilterPin(kiv::capture::BaseFilter* filter, kiv::capture::PinDirection direction, kiv::capture::Pin** out,
                     bool onlyUnconnected);
/// The friendly names of the video input devices, without "VFW" ones.
HRESULT GetVideoCaptureDeviceNames(std::vector<std::wstring>& out);
/// Renders the filters with only free outputs and the first demultiplexer.
HRESULT GraphRenderOutputFilters(kiv::capture::FilterGraph* graph);
/// Removes every filter whose name contains text, one per pass; E_POINTER
/// without a graph, else E_FAIL, also when filters were removed.
HRESULT RemoveFiltersByName(kiv::capture::FilterGraph* graph, const std::wstring& text);
