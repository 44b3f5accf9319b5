#pragma once
// The enumerations shared by the library and its plug-ins; their values are
// part of the contract between separately built modules.

#include <cstdint>

namespace kiv::streamer {

/// Result of positioning and init operations; callers treat every value but
/// PLUGIN_OK as failure.
enum PluginErrorCodes : int32_t {
    PLUGIN_OK = 0,
    /// The operation cannot be done here (no source, not supported, refused).
    PLUGIN_NOT_AVAILABLE = 2,
    /// The operation was tried and failed.
    PLUGIN_FAILED = -1,
};

namespace InputEvent {
/// What an input reports through its event callback.
enum InputEvent : int32_t {
    /// The whole medium has been received.
    END_OF_FILE_RECEIVED = 0,
    /// The input's connection broke.
    BROKEN_STREAM = 1,
};
} // namespace InputEvent

namespace DecodingMode {
/// Which video frames an input decodes.
enum DecodingMode : int32_t {
    DECODE_ALL = 0,
    DECODE_KEY_FRAMES = 1,
    DECODE_NONE = 2,
};
} // namespace DecodingMode

} // namespace kiv::streamer
