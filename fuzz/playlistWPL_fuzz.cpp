// libFuzzer target: the .wpl reader over a playlist file's bytes.
#include "PlaylistFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzPlaylist(data, size, true,
                        [](const std::wstring& text, PlaylistEntries& entries) { parseWPL(text, L"/fuzz/list.wpl", entries); });
}
