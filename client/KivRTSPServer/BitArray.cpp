/*
 * Keeps bits in 32-bit words, inside the object while they fit and on the heap beyond that;
 * m_count bounds what test reads, and fromBytes replaces the whole content.
 */
#include "kiv/rtsp/BitArray.h"

#include <algorithm>
#include <cstring>

BitArray::~BitArray()
{
    if (m_words != m_inner)
        delete[] m_words;
}

bool BitArray::test(std::size_t n) const
{
    const std::size_t index = n / 32;
    return index < m_count && (m_words[index] >> (n % 32)) & 1u;
}

// Growth keeps the old words and zeroes the new ones. A count at or below the present one changes
// nothing, so the array never shrinks here.
void BitArray::grow(std::size_t words)
{
    if (words <= m_count)
        return;
    if (words > kInnerWords && words > (m_words == m_inner ? kInnerWords : m_count)) {
        uint32_t* larger = new uint32_t[words]();
        std::copy(m_words, m_words + m_count, larger);
        if (m_words != m_inner)
            delete[] m_words;
        m_words = larger;
    } else if (m_count == 0) {
        std::fill(m_inner, m_inner + kInnerWords, 0u);
    } else {
        std::fill(m_words + m_count, m_words + words, 0u);
    }
    m_count = words;
}

void BitArray::fromBytes(const uint8_t* data, long length)
{
    if (m_words != m_inner) {
        delete[] m_words;
        m_words = m_inner;
    }
    m_count = 0;
    if (length < 1 || !data)
        return;
    const std::size_t bytes = static_cast<std::size_t>(length);
    // The count is one more than the whole words: 5 bytes give 2 words, and the lone byte of the
    // second lands in bits 24 to 31, so its lowest bit is test(56).
    const std::size_t words = bytes / 4 + 1;
    grow(words);
    std::fill(m_words, m_words + words, 0u);
    for (std::size_t i = 0; i < words; ++i) {
        const std::size_t first = i * 4;
        const std::size_t present = first >= bytes ? 0 : std::min<std::size_t>(4, bytes - first);
        uint32_t value = 0;
        // Byte k of the word's present bytes sits at bit 8 * (k + 4 - present).
        for (std::size_t k = 0; k < present; ++k)
            value |= uint32_t{data[first + k]} << (8 * (k + 4 - present));
        m_words[i] = value;
    }
}
