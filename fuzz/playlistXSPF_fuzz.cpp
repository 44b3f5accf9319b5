// libFuzzer target: the .xspf reader over a playlist file's bytes.
#include "PlaylistFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzzPlaylist(data, size, true,
                        [](const std::wstring& text, PlaylistEntries& entries) { parseXSPF(text, L"/fuzz/list.xspf", entries); });
}
