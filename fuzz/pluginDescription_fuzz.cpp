// Plug-in descriptions ("plugin.xml") of arbitrary bytes: whatever the file
// holds, reading it gives records (or none) without a crash, a leak or an
// unbounded descent.
#include "kiv/streamer/PluginRegistry.h"

#include "kiv/platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

/// One private folder for the whole run.
const std::string& folder()
{
    static const std::string path = [] {
        char name[] = "/tmp/kiv-plugin-fuzz-XXXXXX";
        const char* made = mkdtemp(name);
        return std::string(made ? made : "/tmp");
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = folder() + "/plugin.xml";
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out)
        return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    for (kiv::streamer::PluginLibrary* record :
         kiv::streamer::loadPluginDescription(kiv::platform::fileNameToWide(folder())))
        delete record;
    return 0;
}
