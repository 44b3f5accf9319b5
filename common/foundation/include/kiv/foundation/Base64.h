#pragma once
// Base64 (standard alphabet, "=" padding): RTSP requests tunnelled in HTTP
// bodies, binary values in session descriptions.

#include <cstddef>

class Base64 {
public:
    /// Bytes encode clears in out for length input bytes: the characters,
    /// a zero, and room for a line break every 76 characters (none is written).
    static std::size_t encodeBufferSize(std::size_t length);
    /// Writes the one-line encoding of length bytes into out, zero-terminated;
    /// out holds at least encodeBufferSize(length) bytes.
    static void encode(const unsigned char* data, std::size_t length, char* out);
    /// Writes the four characters of one group of count (1 to 3) bytes.
    static void encodeGroup(const unsigned char* bytes, int count, char* out);
    /// Decodes a zero-terminated text into out, skipping bytes outside the
    /// alphabet and an incomplete last group: the number of bytes written, or
    /// -1 (nothing written) when they would not fit in capacity.
    static int decode(const char* text, unsigned char* out, std::size_t capacity);
};
