#pragma once

#include "kiv/streamer/Descriptions.h"
#include "kiv/streamer/Error.h"
#include "kiv/streamer/InputStream.h"
#include "kiv/streamer/PluginEnums.h"

#include <cstdint>

namespace kiv::streamer {

/// The function through which an input reports its events, with the user
/// pointer it was registered with.
using InputEventCallback = void (*)(InputEvent::InputEvent event, int a, int b, void* user);

/// A source plug-in. The slot order is part of the contract: the four
/// operations of InputStream come first, then these.
class InputPluginInterface : public InputStream {
public:
    ~InputPluginInterface() override = default;
    /// Opens the medium; on failure fills error.
    virtual bool open(const MediumDescription* medium, Error* error) = 0;
    /// Takes a changed description of the medium already open.
    virtual bool updateMedium(const MediumDescription* medium, Error* error) = 0;
    virtual bool close() = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    /// Positions are milliseconds.
    virtual PluginErrorCodes getPosition(uint64_t& position) = 0;
    virtual PluginErrorCodes setTimePosition(uint64_t time) = 0;
    virtual PluginErrorCodes setBytePosition(uint64_t offset) = 0;
    virtual PluginErrorCodes resetPosition(uint64_t time) = 0;
    virtual bool isSingleInstance() = 0;
    /// Completes the caller's medium description with what the plug-in learned.
    virtual void getMediumDescription(MediumDescription* description) = 0;
    /// The streams of the medium as the plug-in reads them.
    virtual void getInputStreamDescription(OutputStreamDescription* description) = 0;
    /// Asks for audio without decoding; true when the plug-in will.
    virtual bool skipAudioDecoding() = 0;
    virtual bool skipVideoDecoding() = 0;
    virtual bool setVideoDecodingMode(DecodingMode::DecodingMode mode) = 0;
    /// Four figures of the plug-in's own input buffer; false when it has none.
    virtual bool getInputBufferStatus(unsigned& a, unsigned& b, unsigned& c, unsigned& d) = 0;
    virtual void setInputEventCallback(InputEventCallback callback, void* user) = 0;
};

} // namespace kiv::streamer
