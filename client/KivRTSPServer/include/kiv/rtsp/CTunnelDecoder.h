#pragma once
// The Base64 body of an HTTP-tunnelled RTSP connection, decoded as it
// arrives: only whole groups of four characters are decoded, and an
// incomplete group waits for the next read, so a group split across two
// reads loses nothing. Characters outside the alphabet are skipped.

#include <cstddef>

class CTunnelDecoder {
public:
    /// Decodes text (n characters) with what was kept before into out
    /// (capacity bytes); the bytes written, -1 when out is too small (then
    /// nothing is consumed).
    long Decode(const char* text, std::size_t n, char* out, std::size_t capacity);
    /// Characters of an incomplete group kept for the next call.
    std::size_t pending() const { return m_count; }
    void reset() { m_count = 0; }

private:
    char m_group[4]{};
    std::size_t m_count{0};
};
