// Turns a fuzz target's bytes into a VARIANT tree for the bus handlers it
// feeds. Each target says which kinds of value its selector byte picks (the
// byte modulo the number of kinds), the words a text may be drawn from, and
// how large and deep its arrays grow, so that its seeds keep their meaning.
// Past the end of the input every byte reads as 0.
#pragma once

#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class VariantFuzzReader {
public:
    enum class Kind {
        Empty,       ///< VT_EMPTY
        Null,        ///< VT_NULL
        Int32,       ///< VT_I4 from four bytes, low byte first
        Int32Of64,   ///< VT_I4 from the low half of eight bytes, high byte first
        UInt32Of64,  ///< VT_UI4 the same way
        Int64,       ///< VT_I8 from eight bytes, high byte first
        UInt64,      ///< VT_UI8 the same way
        Text,        ///< VT_BSTR: a listed word, or up to 63 UTF-16 units
        ByteText,    ///< VT_BSTR: up to 39 characters of one byte each
        Bool,        ///< VT_BOOL from the low bit of a byte
        ByteDouble,  ///< VT_R8: a byte's value
        HugeDouble,  ///< VT_R8: a signed byte times 1e300, divided by 1 + a byte
        Date,        ///< VT_DATE: a signed byte times 1e5 days
        Array,       ///< array of VARIANT elements, each read the same way
        WordArray,   ///< array of up to three listed words
        LongArray,   ///< array of up to three small signed VT_I4
    };

    struct Layout {
        std::vector<Kind> kinds;
        std::vector<const wchar_t*> words;
        /// Element count of an Array is a byte modulo this.
        LONG arrayLength;
        /// An Array deeper than this is left empty.
        int maxDepth;
    };

    VariantFuzzReader(const Layout& layout, const uint8_t* data, size_t size)
        : m_layout(layout), m_data(data), m_size(size)
    {
    }

    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }

    uint64_t word64()
    {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return value;
    }

    uint32_t word32()
    {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8)
            value |= static_cast<uint32_t>(byte()) << shift;
        return value;
    }

    void read(VARIANT& out, int depth)
    {
        VariantInit(&out);
        switch (m_layout.kinds[byte() % m_layout.kinds.size()]) {
        case Kind::Empty:
            break;
        case Kind::Null:
            out.vt = VT_NULL;
            break;
        case Kind::Int32:
            out.vt = VT_I4;
            out.lVal = static_cast<LONG>(word32());
            break;
        case Kind::Int32Of64:
            out.vt = VT_I4;
            out.lVal = static_cast<LONG>(word64());
            break;
        case Kind::UInt32Of64:
            out.vt = VT_UI4;
            out.ulVal = static_cast<ULONG>(word64());
            break;
        case Kind::Int64:
            out.vt = VT_I8;
            out.llVal = static_cast<int64_t>(word64());
            break;
        case Kind::UInt64:
            out.vt = VT_UI8;
            out.ullVal = word64();
            break;
        case Kind::Text:
            putText(out, readText());
            break;
        case Kind::ByteText:
            putText(out, readByteText());
            break;
        case Kind::Bool:
            out.vt = VT_BOOL;
            out.boolVal = byte() & 1 ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case Kind::ByteDouble:
            out.vt = VT_R8;
            out.dblVal = static_cast<double>(byte());
            break;
        case Kind::HugeDouble: {
            const double scaled = static_cast<double>(static_cast<int8_t>(byte())) * 1e300;
            out.vt = VT_R8;
            out.dblVal = scaled / (1 + byte());
            break;
        }
        case Kind::Date:
            out.vt = VT_DATE;
            out.date = static_cast<double>(static_cast<int8_t>(byte())) * 1e5;
            break;
        case Kind::Array:
            readArray(out, depth);
            break;
        case Kind::WordArray: {
            const LONG n = byte() % 4;
            VUtil::CreateArray(out, VT_BSTR, n);
            for (LONG i = 0; i < n; ++i)
                VUtil::PutElement_wstring(out, i, word(byte()));
            break;
        }
        case Kind::LongArray: {
            const LONG n = byte() % 4;
            VUtil::CreateArray(out, VT_I4, n);
            for (LONG i = 0; i < n; ++i)
                VUtil::PutElement_long(out, i, static_cast<int8_t>(byte()));
            break;
        }
        }
    }

private:
    const wchar_t* word(uint8_t pick) const { return m_layout.words[pick % m_layout.words.size()]; }

    static void putText(VARIANT& out, const std::wstring& text)
    {
        out.vt = VT_BSTR;
        out.bstrVal = SysAllocString(text.c_str());
    }

    /// The high bit picks a listed word; otherwise the low six bits count
    /// UTF-16 units of two bytes, low byte first.
    std::wstring readText()
    {
        const uint8_t n = byte();
        if (n & 0x80)
            return word(n);
        std::wstring text;
        for (uint8_t i = 0; i < (n & 0x3f) && m_pos < m_size; ++i) {
            const unsigned low = byte();
            text += static_cast<wchar_t>(low | static_cast<unsigned>(byte()) << 8);
        }
        return text;
    }

    std::wstring readByteText()
    {
        std::wstring text;
        for (uint8_t i = 0, n = byte() % 40; i < n && m_pos < m_size; ++i)
            text += static_cast<wchar_t>(byte());
        return text;
    }

    void readArray(VARIANT& out, int depth)
    {
        if (depth > m_layout.maxDepth)
            return;
        const LONG n = byte() % m_layout.arrayLength;
        VUtil::CreateArray(out, VT_VARIANT, n);
        for (LONG i = 0; i < n; ++i) {
            HeldVariant element;
            read(element.v, depth + 1);
            VUtil::PutElement_VARIANT(out, i, element.v);
        }
    }

    const Layout& m_layout;
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos{0};
};
