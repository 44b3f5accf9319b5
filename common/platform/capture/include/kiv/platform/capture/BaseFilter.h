#pragma once
// The base of every filter of a graph: ordered named pins, the media types
// they propose and accept, and the run/pause/stop state. Filters are shared
// objects; the graph holds one reference for each filter added to it.
// Sources override run() and stop() to start and join their streaming threads.

#include "kiv/platform/OleAuto.h"
#include "kiv/platform/capture/MediaSample.h"
#include "kiv/platform/capture/MediaType.h"
#include "kiv/platform/capture/Pin.h"

#include <memory>
#include <string>
#include <vector>

namespace kiv {
namespace capture {

class FilterGraph;

enum class FilterState { Stopped = 0, Paused = 1, Running = 2 };

class BaseFilter : public std::enable_shared_from_this<BaseFilter> {
public:
    explicit BaseFilter(std::wstring name);
    virtual ~BaseFilter();
    BaseFilter(const BaseFilter&) = delete;
    BaseFilter& operator=(const BaseFilter&) = delete;

    /// The name given when the filter was added to a graph, else its own.
    const std::wstring& name() const { return m_name; }
    /// Every pin, in order.
    std::vector<Pin*> pins() const;
    /// The graph it belongs to, or null.
    FilterGraph* graph() const { return m_graph; }
    FilterState state() const { return m_state; }

    /// Whether pin may connect with type (S_OK), else the refusal.
    virtual HRESULT checkMediaType(const Pin& pin, const MediaType& type);
    /// The types pin proposes, best first; none by default.
    virtual std::vector<MediaType> mediaTypes(const Pin& pin) const;
    /// A connection of pin with type is made.
    virtual void connected(Pin& pin, const MediaType& type) {}
    /// A sample arrives on an input pin, on the streaming thread.
    virtual HRESULT receive(Pin& input, MediaSample& sample) { return S_OK; }
    /// No more samples come to input.
    virtual void endOfStream(Pin& input) {}
    /// True for filters that make samples (they start after the others).
    virtual bool isSource() const { return false; }

    virtual HRESULT run();
    virtual HRESULT pause();
    virtual HRESULT stop();

    /// For the graph: joins or leaves it under a name.
    void joinGraph(FilterGraph* graph, const std::wstring& name);

protected:
    Pin& addPin(const std::wstring& name, PinDirection direction);
    /// The state, for derived run/stop overrides.
    void setState(FilterState state) { m_state = state; }

private:
    std::wstring m_name;
    FilterGraph* m_graph{nullptr};
    FilterState m_state{FilterState::Stopped};
    std::vector<std::unique_ptr<Pin>> m_pins;
};

using FilterRef = std::shared_ptr<BaseFilter>;

} // namespace capture
} // namespace kiv
