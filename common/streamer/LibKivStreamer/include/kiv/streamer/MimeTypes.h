#pragma once

#include "kiv/streamer/Export.h"

#include <string>

namespace kiv::streamer {

/// The extension that a MIME type stands for: "asf", "flv", "mov", "mp3" or
/// "mpeg", by the first rule whose word occurs at a position of 1 or more
/// (one at position 0 does not count); empty when none applies.
KIV_STREAMER_API std::string extensionFromMimeType(const std::string& mimeType);

} // namespace kiv::streamer
