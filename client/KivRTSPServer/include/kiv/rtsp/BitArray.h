#pragma once
// A growable array of 32-bit words read bit by bit (the RDT rule masks): up
// to 8 words live inside the object, more on the heap.

#include <cstddef>
#include <cstdint>

class BitArray {
public:
    static constexpr std::size_t kInnerWords = 8;

    BitArray() = default;
    ~BitArray();
    BitArray(const BitArray&) = delete;
    BitArray& operator=(const BitArray&) = delete;

    /// Bit n mod 32 of word n / 32; false beyond the words held.
    bool test(std::size_t n) const;
    /// Grows to words words (new words zero); shrinking does nothing.
    void grow(std::size_t words);
    /// Replaces the words with length / 4 + 1 words built from the bytes
    /// (little-endian; a short last word holds its bytes at its high end);
    /// a length below 1 empties the array.
    void fromBytes(const uint8_t* data, long length);

    std::size_t wordCount() const { return m_count; }
    /// Word i (0 beyond the words held).
    uint32_t word(std::size_t i) const { return i < m_count ? m_words[i] : 0; }

private:
    std::size_t m_count{0};
    uint32_t m_inner[kInnerWords]{};
    uint32_t* m_words{m_inner};
};
