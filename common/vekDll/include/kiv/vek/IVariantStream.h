#pragma once
// The byte stream that the VARIANT codec writes to and reads from: a bus
// connection, a file, or anything else that moves bytes. The codec passes
// flags 0 and treats a short write as a failure; it repeats reads until a
// field is complete.

#include <cstdint>

class IVariantStream {
public:
    virtual ~IVariantStream() = default;
    /// Writes length bytes; the count taken, or below 1 on failure. flags is not read.
    virtual int32_t write(const void* buffer, int32_t length, int flags) = 0;
    /// Reads up to length bytes; the count delivered, or below 1 at the end or on failure. flags is not read.
    virtual int32_t read(void* buffer, int32_t length, int flags) = 0;
};
