/*
 * Thin wrappers that drive a FilterGraph without owning it, logging failures and returning them as
 * an HRESULT; commands given a null graph fail with E_FAIL, while queries answer zero or not
 * seekable.
 */
#include "kiv/tunercapture/GraphOperations.h"

#include "kiv/foundation/CBBLog.h"

using namespace kiv::capture;

HRESULT runFilterGraph(FilterGraph* graph)
{
    if (!graph)
        return E_FAIL;
    const HRESULT hr = graph->run();
    if (FAILED(hr)) {
        logError(L"Failed to run the stream graph  %X", hr);
        // A failed run may leave the graph partly started, so it is stopped; hr still carries the
        // run error, not the result of stop().
        graph->stop();
    }
    return hr;
}

HRESULT pauseGraph(FilterGraph* graph)
{
    if (!graph)
        return E_FAIL;
    const HRESULT hr = graph->pause();
    if (FAILED(hr))
        logError(L"Failed to pause the stream graph  %X", hr);
    return hr;
}

HRESULT stopGraph(FilterGraph* graph)
{
    if (!graph)
        return E_FAIL;
    const HRESULT hr = graph->stop();
    if (FAILED(hr))
        logError(L"Failed to stop the stream graph  %X", hr);
    return hr;
}

HRESULT getGraphState(FilterGraph* graph, int32_t& state)
{
    state = 0;
    if (!graph)
        return S_OK;
    state = static_cast<int32_t>(graph->state());
    return S_OK;
}

HRESULT getGraphCurrentPosition(FilterGraph* graph, int64_t& position)
{
    position = 0;
    if (!graph)
        return S_OK;
    position = graph->currentPosition();
    return S_OK;
}

bool isGraphSeekable(FilterGraph* graph) { return graph && graph->canSeekAbsolute(); }
