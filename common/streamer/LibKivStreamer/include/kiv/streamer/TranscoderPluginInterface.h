#pragma once

#include "kiv/streamer/Descriptions.h"
#include "kiv/streamer/InputStream.h"
#include "kiv/streamer/OutputStream.h"

namespace kiv::streamer {

/// A transcoder stage: packets go in through OutputStream and come out
/// through InputStream.
class TranscoderPluginInterface : public InputStream, public OutputStream {
public:
    ~TranscoderPluginInterface() override = default;
    /// Prepares the stage; 0 on success.
    virtual PluginErrorCodes init(const MediumDescription* medium, const InputStreamDescription* input,
                                  const RequestedStreamDescription* requested, const MapGeneric* options) = 0;
    virtual bool close() = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
};

} // namespace kiv::streamer
