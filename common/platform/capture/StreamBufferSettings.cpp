/*
 * Reads the ring's file count, seconds per file and folder from a registry key. A missing key or a
 * value outside its range leaves the default in place, and a folder that isn't an absolute path is
 * replaced by a private temporary one.
 */
#include "kiv/platform/capture/StreamBufferSettings.h"

#include "kiv/platform/Files.h"
#include "kiv/platform/Text.h"

namespace kiv {
namespace capture {

std::string StreamBufferSettings::defaultDirectory()
{
    std::string folder = kiv::platform::privateTemporarySubFolder("TempSBE");
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

StreamBufferSettings StreamBufferSettings::read(const RegistryKey* key)
{
    StreamBufferSettings settings;
    uint32_t value = 0;
    if (key && key->dword("BackingFileCount", value) && value >= 2 && value <= 100)
        settings.backingFileCount = value;
    if (key && key->dword("BackingFileSeconds", value) && value >= 1 && value <= 3600)
        settings.backingFileSeconds = value;
    std::wstring directory;
    if (key && key->string("Directory", directory) && !directory.empty() && directory[0] == L'/') {
        settings.directory = kiv::platform::wideToUtf8(directory);
        // Trailing slashes go because file paths are built by adding one; the root "/" stays.
        while (settings.directory.size() > 1 && settings.directory.back() == '/')
            settings.directory.pop_back();
    } else {
        settings.directory = defaultDirectory();
    }
    return settings;
}

} // namespace capture
} // namespace kiv
