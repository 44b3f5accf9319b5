// libFuzzer target: the VARIANT decoder of the bus reading what a peer sent.
// The input goes through a real socket pair (the in-memory stream of the
// kernel); the writing end is closed after it, so a cut-off value ends the
// read at once. The decoder must neither crash, leak nor allocate beyond
// its budget, whatever the bytes say.

#include "kiv/vek/BusWire.h"
#include "kiv/vek/CBusSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    // The whole input fits the socket buffer (-max_len keeps it small), so
    // it is written before the reader starts.
    size_t at = 0;
    while (at < size) {
        const ssize_t n = send(pair[0], data + at, size - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    close(pair[0]);
    {
        CBusSocket stream(pair[1], CBusSocket::kBufferSize);
        BusReadLimits limits;
        // Below the fuzzer's malloc limit; the default budget is for real peers.
        limits.budget = 16u << 20;
        VARIANT value;
        VariantInit(&value);
        if (readBusVariant(stream, value, limits)) {
            // A value that was read whole must be one the encoder can write.
            if (value.vt & VT_BYREF) __builtin_trap();
        } else if (value.vt != VT_EMPTY) {
            __builtin_trap();
        }
        VariantClear(&value);
    }
    return 0;
}
