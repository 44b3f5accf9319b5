#pragma once
// The byte stream that the VARIANT serialisation writes to and reads from.

#include <cstdint>

class IVariantStream {
public:
    virtual ~IVariantStream() = default;
    /// Writes length bytes; the count taken, or below 1 on failure. flags is not read.
    virtual int32_t write(const void* buffer, int32_t length, int flags) = 0;
    /// Reads up to length bytes; the count delivered, or below 1 at the end or on failure. flags is not read.
    virtual int32_t read(void* buffer, int32_t length, int flags) = 0;
};
