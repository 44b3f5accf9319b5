/*
 * Holds what filters share: a name, a run state, the graph joined and the list of pins. The
 * defaults accept every media type and offer none, and run, pause and stop just record the new
 * state.
 */
#include "kiv/platform/capture/BaseFilter.h"

namespace kiv {
namespace capture {

BaseFilter::BaseFilter(std::wstring name) : m_name(std::move(name)) {}

BaseFilter::~BaseFilter() = default;

std::vector<Pin*> BaseFilter::pins() const
{
    std::vector<Pin*> out;
    for (const auto& pin : m_pins)
        out.push_back(pin.get());
    return out;
}

HRESULT BaseFilter::checkMediaType(const Pin& pin, const MediaType& type) { return S_OK; }

std::vector<MediaType> BaseFilter::mediaTypes(const Pin& pin) const { return {}; }

HRESULT BaseFilter::run()
{
    m_state = FilterState::Running;
    return S_OK;
}

HRESULT BaseFilter::pause()
{
    m_state = FilterState::Paused;
    return S_OK;
}

HRESULT BaseFilter::stop()
{
    m_state = FilterState::Stopped;
    return S_OK;
}

void BaseFilter::joinGraph(FilterGraph* graph, const std::wstring& name)
{
    m_graph = graph;
    if (graph && !name.empty())
        m_name = name;
}

Pin& BaseFilter::addPin(const std::wstring& name, PinDirection direction)
{
    // Each pin has its own allocation, so references returned here and pointers from pins() stay
    // valid when the vector grows.
    m_pins.push_back(std::make_unique<Pin>(*this, name, direction));
    return *m_pins.back();
}

} // namespace capture
} // namespace kiv
