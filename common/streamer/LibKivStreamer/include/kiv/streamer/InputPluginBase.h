#pragma once
// The answers of an input plug-in that does not take part in an operation.
// Header only: the plug-ins build against the interface headers and link no
// library of the streamer, and each keeps its own copy of these bodies.

#include "kiv/streamer/InputPluginInterface.h"

namespace kiv::streamer {

/// An input plug-in with the interface's optional operations answered as a
/// live source without seeking, pausing or decoding choices answers them: a
/// plug-in overrides only what it does. Opening and reading frames stay
/// abstract. The engine decides on these answers (a false updateMedium
/// opens the medium afresh, PLUGIN_NOT_AVAILABLE refuses a seek), and the
/// plug-ins have always given them: they stay as they are.
class InputPluginBase : public InputPluginInterface {
public:
    ~InputPluginBase() override = default;
    /// No change of medium in place: the engine opens the new one afresh.
    bool updateMedium(const MediumDescription*, Error*) override { return false; }
    /// Nothing to release, start or stop.
    bool close() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
    /// A live source has nothing to hold back: pausing and resuming succeed.
    bool pause() override { return true; }
    bool resume() override { return true; }
    /// No position and no seeking; position is left as the caller set it.
    PluginErrorCodes getPosition(uint64_t&) override { return PLUGIN_NOT_AVAILABLE; }
    PluginErrorCodes setTimePosition(uint64_t) override { return PLUGIN_NOT_AVAILABLE; }
    PluginErrorCodes setBytePosition(uint64_t) override { return PLUGIN_NOT_AVAILABLE; }
    PluginErrorCodes resetPosition(uint64_t) override { return PLUGIN_NOT_AVAILABLE; }
    bool isSingleInstance() override { return false; }
    /// Nothing learned beyond what the caller's description holds.
    void getMediumDescription(MediumDescription*) override {}
    void getInputStreamDescription(OutputStreamDescription*) override {}
    /// The plug-in decodes nothing itself, so it cannot skip or choose frames.
    bool skipAudioDecoding() override { return false; }
    bool skipVideoDecoding() override { return false; }
    bool setVideoDecodingMode(DecodingMode::DecodingMode) override { return false; }
    /// No buffer of its own to report.
    bool getInputBufferStatus(unsigned&, unsigned&, unsigned&, unsigned&) override { return false; }
    /// The plug-in reports no events.
    void setInputEventCallback(InputEventCallback, void*) override {}
};

} // namespace kiv::streamer
