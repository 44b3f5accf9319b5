// libFuzzer target: the media library reading a serialised VARIANT (its
// search cache file) with the default limits. The first byte sets how many
// bytes each read delivers, so that values split anywhere across reads are
// tried as well. The reader must neither crash, leak nor hold more than the
// input justifies, whatever the bytes claim.

#include "kiv/store/VariantSerialization.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class InputStream : public IVariantStream {
public:
    InputStream(const uint8_t* data, size_t size, size_t chunk) : m_data{data}, m_size{size}, m_chunk{chunk} {}
    int32_t write(const void*, int32_t, int) override { return -1; }
    int32_t read(void* buffer, int32_t length, int) override
    {
        const size_t n = std::min({static_cast<size_t>(length), m_chunk, m_size - m_pos});
        std::memcpy(buffer, m_data + m_pos, n);
        m_pos += n;
        return static_cast<int32_t>(n);
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_chunk;
    size_t m_pos{0};
};

// Bytes written back: only counted.
class CountingStream : public IVariantStream {
public:
    int32_t write(const void*, int32_t length, int) override { return length; }
    int32_t read(void*, int32_t, int) override { return -1; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const size_t chunk = data[0] < 128 ? size_t{1} + data[0] : size;
    InputStream stream(data + 1, size - 1, chunk);
    VARIANT value;
    VariantInit(&value);
    if (readVariant(stream, value)) {
        // A value that was read whole can be written again.
        CountingStream out;
        if (!writeVariant(out, value)) __builtin_trap();
    } else if (value.vt != VT_EMPTY) {
        __builtin_trap();
    }
    VariantClear(&value);
    return 0;
}
