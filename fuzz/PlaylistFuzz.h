#pragma once
// The body of the playlist readers' fuzz targets: the input stands for a
// playlist file's bytes. Bytes past the read limit are poisoned, so that a
// reader that looks beyond the first 64 KiB stops the run; whatever the
// bytes, decoding and parsing neither crash nor leak.

#include "kiv/indexing/PlaylistParsers.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

template <typename Parser>
int fuzzPlaylist(const uint8_t* data, size_t size, bool utf8Only, Parser parse)
{
    std::unique_ptr<char[]> bytes(new char[size + 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    const size_t beyond = size > kPlaylistReadLimit ? size - kPlaylistReadLimit : 0;
    if (beyond) ASAN_POISON_MEMORY_REGION(bytes.get() + kPlaylistReadLimit, beyond);
    const std::wstring text = decodePlaylistBytes(bytes.get(), size, utf8Only);
    if (beyond) ASAN_UNPOISON_MEMORY_REGION(bytes.get() + kPlaylistReadLimit, beyond);
    if (text.size() > kPlaylistReadLimit) __builtin_trap();
    PlaylistEntries entries;
    parse(text, entries);
    // An entry is made of the text: it can never hold more than all of it.
    for (const PlaylistEntry& e : entries)
        if (e.path.size() + e.title.size() + e.artist.size() > 3 * text.size() + 64) __builtin_trap();
    return 0;
}
