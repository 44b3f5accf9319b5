#pragma once
// A named input or output of a filter. Connections are made and broken by
// the graph while it is stopped; samples flow from an output pin to the input
// pin it is connected to on the streaming thread of the source.

#include "kiv/platform/OleAuto.h"
#include "kiv/platform/capture/MediaSample.h"
#include "kiv/platform/capture/MediaType.h"

#include <atomic>
#include <string>
#include <vector>

namespace kiv {
namespace capture {

class BaseFilter;

enum class PinDirection { Input = 0, Output = 1 };

class Pin {
public:
    Pin(BaseFilter& owner, std::wstring name, PinDirection direction);
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    const std::wstring& name() const { return m_name; }
    PinDirection direction() const { return m_direction; }
    BaseFilter& filter() const { return m_owner; }
    /// The pin at the other end, or null.
    Pin* connectedTo() const { return m_peer.load(); }
    /// The type of the connection; kNotConnected without one.
    HRESULT connectionMediaType(MediaType& out) const;
    /// The types this pin proposes, best first.
    std::vector<MediaType> preferredTypes() const;

    /// Output pins: hands a sample to the connected input (S_FALSE unconnected).
    HRESULT deliver(MediaSample& sample);
    /// Output pins: tells the connected input that no more samples come.
    void deliverEndOfStream();

    /// Records a connection on this side; for the graph.
    void attach(Pin* peer, const MediaType& type);
    /// Forgets the connection on this side; for the graph.
    void detach();

private:
    BaseFilter& m_owner;
    const std::wstring m_name;
    const PinDirection m_direction;
    std::atomic<Pin*> m_peer{nullptr};
    MediaType m_type;
};

} // namespace capture
} // namespace kiv
