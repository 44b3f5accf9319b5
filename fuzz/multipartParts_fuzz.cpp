// libFuzzer target: the camera input's multipart parser on bytes a camera
// sends. The first byte picks the carry bound and the chunk size, so that
// overflows, split boundaries and split headers are all reached; every part
// handed on must lie within what was fed and within the bound.

#include "kiv/mjpegsource/MultipartParser.h"

#include <cstdint>
#include <cstdlib>

// The parser's one log line goes nowhere here.
void logWarn(const wchar_t*, ...) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t bound = 64 + static_cast<size_t>(data[0] & 0x0f) * 256;
    const size_t chunk = 1 + (data[0] >> 4) * 37;
    size_t fed = 0;
    kiv::mjpegsource::MultipartParser parser(
        [&fed, bound](const uint8_t* body, size_t length) {
            if (length == 0 || length > bound || length > fed)
                std::abort();
            volatile uint8_t touch = body[0] ^ body[length - 1];
            (void)touch;
            return true;
        },
        bound);
    parser.setBoundary(data[1] % 2 ? "--cam" : "cam");
    for (size_t at = 2; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        fed += n;
        parser.feed(data + at, n);
        if (parser.carried() > bound)
            std::abort();
    }
    return 0;
}
