#pragma once
// The base of a capture device object: it owns the device's filter graph and
// the builder on it; the derived plug-in object creates them when it builds.

#include "kiv/platform/capture/CaptureGraphBuilder.h"
#include "kiv/platform/capture/FilterGraph.h"

#include <memory>

class Device {
public:
    Device() = default;
    /// Drops the builder, then the graph (which stops it).
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

protected:
    std::unique_ptr<kiv::capture::FilterGraph> m_filterGraph;
    std::unique_ptr<kiv::capture::CaptureGraphBuilder> m_captureGraphBuilder;
};
