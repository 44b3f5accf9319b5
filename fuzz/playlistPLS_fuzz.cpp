// libFuzzer target: the .pls reader over a playlist file's bytes.
#include "PlaylistFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzPlaylist(data, size, false,
                        [](const std::wstring& text, PlaylistEntries& entries) { parsePLS(text, entries); });
}
