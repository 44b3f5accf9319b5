#pragma once

#include "kiv/streamer/Descriptions.h"
#include "kiv/streamer/OutputStream.h"
#include "kiv/streamer/PluginEnums.h"

namespace kiv::streamer {

/// The engine of the engine host, as its output plug-ins see it.
class StreamerEngine;

/// A sink plug-in. The slot order is part of the contract: the three
/// operations of OutputStream come first, then these.
class OutputPluginInterface : public OutputStream {
public:
    ~OutputPluginInterface() override = default;
    /// Prepares the sink; PLUGIN_OK when it accepts the stream.
    virtual PluginErrorCodes init(int clientId, StreamerEngine* engine, const MediumDescription* medium,
                                  const InputStreamDescription* input, const RequestedStreamDescription* requested,
                                  const MapGeneric* options) = 0;
    virtual bool close() = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool abort() = 0;
    /// The network port the plug-in serves on, where it serves one.
    virtual int getPort() = 0;
};

} // namespace kiv::streamer
