#pragma once
// Running, pausing, stopping and querying a filter graph, for every input
// plug-in with a capture graph. Failures are logged with their result.

#include "kiv/platform/capture/FilterGraph.h"

/// Runs the graph; on failure logs it and stops the graph. E_FAIL without one.
HRESULT runFilterGraph(kiv::capture::FilterGraph* graph);
/// Pauses the graph. E_FAIL without one.
HRESULT pauseGraph(kiv::capture::FilterGraph* graph);
/// Stops the graph. E_FAIL without one.
HRESULT stopGraph(kiv::capture::FilterGraph* graph);
/// The state (0 stopped, 1 paused, 2 running); without a graph 0 and state 0.
HRESULT getGraphState(kiv::capture::FilterGraph* graph, int32_t& state);
/// The position in 100-ns units; without a graph 0.
HRESULT getGraphCurrentPosition(kiv::capture::FilterGraph* graph, int64_t& position);
/// Whether the graph can seek to an absolute position; false without one.
bool isGraphSeekable(kiv::capture::FilterGraph* graph);
