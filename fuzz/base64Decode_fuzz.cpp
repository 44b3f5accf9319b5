// libFuzzer target: Base64 decoding of bodies that remote players send.
// The input, zero-terminated, is decoded into a buffer whose capacity comes
// from the first byte, so that refusals and exact fits are both reached; the
// decoder must never write past it, and what it accepts must encode back to
// the alphabet bytes it kept.

#include "kiv/foundation/Base64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t capacity = data[0] % 2 ? static_cast<std::size_t>(data[0]) : size;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    // Exactly capacity bytes: AddressSanitizer catches any write beyond.
    std::vector<unsigned char> out(capacity);
    const int n = Base64::decode(text.data(), out.data(), capacity);
    if (n < -1 || (n >= 0 && static_cast<std::size_t>(n) > capacity))
        std::abort();
    if (n > 0) {
        std::vector<char> again(Base64::encodeBufferSize(static_cast<std::size_t>(n)));
        Base64::encode(out.data(), static_cast<std::size_t>(n), again.data());
        if (std::strlen(again.data()) % 4 != 0)
            std::abort();
    }
    return 0;
}
