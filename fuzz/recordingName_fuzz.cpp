// The recorder's readers of file names found in a recording folder: its own
// names ("... Kiv.asf") with their time text, and Media Center names whose
// date fields are read from the end. Bytes are one file name.
#include "kiv/pvr/DVR.h"
#include "kiv/pvr/FileSystemMonitor.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/platform/Text.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring name =
        kiv::platform::fileNameToWide(std::string(reinterpret_cast<const char*>(data), size));
    std::wstring channel, program, timeText, extension;
    if (DVR::ParseRecordingFileName(name, channel, program, timeText, extension))
        GetTime(timeText);
    int64_t start = 0;
    ParseMediaCenterFilename(L"/nonexistent-kiv-fuzz", name, channel, program, start, extension);
    DVR::IsRecordingExtension(name);
    return 0;
}
