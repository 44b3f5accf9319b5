// The server-side playlist of a stream request from arbitrary bytes: the
// bytes, read as UTF-8, follow "serverstream://" in the first pair of a
// single medium map and go through the expansion, then the media array that
// results through the log dump. Nothing may crash, overflow or leak;
// malformed fields end in the bus's exception.

#include "kiv/streamerclient/StreamerClient.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/Utf8.h"
#include "kiv/platform/HeldVariant.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    HeldVariant media, map;
    VUtil::CreateVariantArray(map.v, 2);
    VUtil::PutPair(map.v, 0, L"path", L"serverstream://" + utf8ToWide(text));
    VUtil::PutPair(map.v, 1, L"title", L"fuzz");
    VUtil::CreateVariantArray(media.v, 1);
    VUtil::PutElement_VARIANT(media.v, 0, map.v);
    int32_t start = 0, stop = 0, duration = 0;
    try {
        if (kiv::streamerclient::StreamerClient::preprocessUrl(media.v, start, stop, duration)) {
            if (VUtil::GetArrayLength(media.v) > 7)
                __builtin_trap(); // at most ten fields, three of them positions
            kiv::streamerclient::StreamerClient::redactedDump(L"", media.v);
        }
    } catch (const VekException&) {
    }
    return 0;
}
