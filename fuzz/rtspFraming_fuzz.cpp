// The framing of an RTSP connection's bytes on arbitrary input: the input is
// cut into reads (the first byte of each piece gives its length and whether
// it comes from a tunnel's POST side as Base64 text), then requests are cut,
// interleaved frames skipped and tunnel text decoded as the session does.
#include "kiv/rtsp/CRequestBuffer.h"
#include "kiv/rtsp/CTunnelDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {
void drain(CRequestBuffer& b)
{
    for (int guard = 0; guard < 100000; ++guard) {
        b.DropInterleavedData();
        const int cut = b.CutRequest();
        if (cut <= 0) {
            if (cut < 0)
                b.clear();
            return;
        }
        // Text and body stay inside their buffers and the text is terminated.
        if (b.requestLength() > CRequestBuffer::kBytes || b.bodyLength() > CRequestBuffer::kBytes ||
            std::strlen(b.requestText()) > b.requestLength())
            __builtin_trap();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static auto plain = std::make_unique<CRequestBuffer>();
    static auto text = std::make_unique<CRequestBuffer>();
    plain->clear();
    text->clear();
    CTunnelDecoder decoder;
    std::size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        const bool tunnel = control & 0x80;
        std::size_t n = (control & 0x7F) * 64 + 1;
        if (n > size - at)
            n = size - at;
        const char* piece = reinterpret_cast<const char*>(data + at);
        at += n;
        if (tunnel) {
            const long decoded = decoder.Decode(piece, n, text->freeSpace(), text->freeBytes());
            if (decoded < 0) {
                text->clear();
                continue;
            }
            text->commit(static_cast<std::size_t>(decoded));
            drain(*text);
        } else {
            if (!plain->append(piece, n))
                plain->clear();
            drain(*plain);
        }
    }
    return 0;
}
