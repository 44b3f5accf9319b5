#pragma once
// The settings of the time-shift buffer, read from the key handed to
// SetHKEY: BackingFileCount (DWORD, 2-100, default 6), BackingFileSeconds
// (DWORD, 1-3600, default 300) and Directory (string, default the user's
// private temporary sub-folder "TempSBE"). A value that is missing, of
// another type or out of range gets its default.

#include "kiv/platform/capture/RegistryKey.h"

#include <string>

namespace kiv {
namespace capture {

struct StreamBufferSettings {
    uint32_t backingFileCount{6};
    uint32_t backingFileSeconds{300};
    std::string directory; ///< without a trailing '/'

    /// The settings of key; without a key, every default.
    static StreamBufferSettings read(const RegistryKey* key);
    /// The private "TempSBE" folder (made when missing); empty when it is not ours alone.
    static std::string defaultDirectory();
};

} // namespace capture
} // namespace kiv
