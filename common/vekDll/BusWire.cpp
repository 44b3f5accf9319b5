#include "kiv/vek/BusWire.h"

#include "kiv/platform/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Memory an element takes in the data block (what the budget counts).
std::size_t memorySize(VARTYPE vt)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_BOOL:
    case VT_UI2:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
        return 4;
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
        return 8;
    case VT_BSTR:
        return sizeof(BSTR);
    case VT_VARIANT:
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

bool isScalarType(VARTYPE vt) { return vt != VT_VARIANT && memorySize(vt) != 0; }

bool hasRefusedBits(VARTYPE vt) { return (vt & (VT_VECTOR | VT_RESERVED)) != 0; }

bool charge(BusReadLimits& limits, uint64_t bytes)
{
    if (bytes > limits.budget) return false;
    limits.budget -= bytes;
    return true;
}

// One element value of a scalar type, read into its data-block form.
bool readScalar(IVariantStream& s, VARTYPE vt, void* to, BusReadLimits& limits)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return readBusByte(s, *static_cast<uint8_t*>(to));
    case VT_I2:
    case VT_BOOL:
    case VT_UI2:
        return readBusUInt16(s, *static_cast<uint16_t*>(to));
    case VT_I4:
    case VT_UI4:
    case VT_R4:
        return readBusInt32(s, *static_cast<int32_t*>(to));
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
        return SocketReadInt64(s, *static_cast<uint64_t*>(to));
    case VT_BSTR:
        return readBusBSTR(s, *static_cast<BSTR*>(to), limits);
    default:
        return false;
    }
}

bool writeScalar(IVariantStream& s, VARTYPE vt, const void* from)
{
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return writeBusByte(s, *static_cast<const uint8_t*>(from));
    case VT_I2:
    case VT_BOOL:
    case VT_UI2:
        return writeBusUInt16(s, *static_cast<const uint16_t*>(from));
    case VT_I4:
    case VT_UI4:
        return writeBusInt32(s, *static_cast<const int32_t*>(from));
    case VT_R4:
        return writeBusFloat(s, *static_cast<const float*>(from));
    case VT_R8:
    case VT_DATE:
        return writeBusDouble(s, *static_cast<const double*>(from));
    case VT_I8:
    case VT_UI8:
        return writeBusInt64(s, *static_cast<const int64_t*>(from));
    case VT_BSTR:
        return writeBusBSTR(s, *static_cast<const BSTR*>(from));
    default:
        return false;
    }
}

// Keeps the nesting count right on every exit.
struct DepthGuard {
    BusReadLimits& limits;
    explicit DepthGuard(BusReadLimits& l) : limits{l} { ++limits.depth; }
    ~DepthGuard() { --limits.depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Releases the data access and, unless kept, destroys the array.
struct ArrayGuard {
    SAFEARRAY* array{nullptr};
    bool accessed{false};
    ~ArrayGuard()
    {
        if (accessed) SafeArrayUnaccessData(array);
        if (array) SafeArrayDestroy(array);
    }
    SAFEARRAY* release()
    {
        if (accessed) SafeArrayUnaccessData(array);
        accessed = false;
        SAFEARRAY* a = array;
        array = nullptr;
        return a;
    }
};

// The elements of an array being read, in arrival order. What it still
// holds when it goes (a read that failed half-way) is freed.
class ArrivedElements {
public:
    ArrivedElements(VARTYPE type, std::size_t size) : m_type{type}, m_size{size} {}
    ~ArrivedElements()
    {
        for (uint64_t k = 0; k < m_count; ++k) {
            void* element = m_bytes.data() + k * m_size;
            if (m_type == VT_BSTR) SysFreeString(*static_cast<BSTR*>(element));
            if (m_type == VT_VARIANT) VariantClear(static_cast<VARIANT*>(element));
        }
    }
    ArrivedElements(const ArrivedElements&) = delete;
    ArrivedElements& operator=(const ArrivedElements&) = delete;

    uint64_t count() const { return m_count; }
    /// Room for up to count elements at once, but never more than 32: a
    /// large answer is thousands of short arrays (records of a dozen
    /// values), each otherwise grown from one element, while a claimed
    /// count reserves at most 768 bytes for each array being read.
    void reserve(uint64_t count)
    {
        const uint64_t kMostReserved = 32;
        m_bytes.reserve(static_cast<std::size_t>(std::min(count, kMostReserved)) * m_size);
    }
    /// Room for the next element, zeroed (VT_EMPTY, a null BSTR); valid until the next call.
    void* next()
    {
        m_bytes.resize((m_count + 1) * m_size);
        return m_bytes.data() + m_count * m_size;
    }
    /// The element that next() gave was read.
    void keep() { ++m_count; }
    /// Puts element k of the arrival order at position count-1-k of data;
    /// data then owns every element.
    void moveInto(char* data)
    {
        for (uint64_t k = 0; k < m_count; ++k) std::memcpy(data + (m_count - 1 - k) * m_size, m_bytes.data() + k * m_size, m_size);
        m_count = 0;
    }

private:
    VARTYPE m_type;
    std::size_t m_size;
    std::vector<unsigned char> m_bytes;
    uint64_t m_count{0};
};

} // namespace

bool writeBusUInt16(IVariantStream& s, uint16_t value)
{
    const unsigned char b[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    return writeBusBytes(s, b, sizeof(b));
}

bool readBusUInt16(IVariantStream& s, uint16_t& value)
{
    unsigned char b[2];
    if (!readBusBytes(s, b, sizeof(b))) return false;
    value = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

bool writeBusInt32(IVariantStream& s, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v)};
    return writeBusBytes(s, b, sizeof(b));
}

bool readBusInt32(IVariantStream& s, int32_t& value)
{
    unsigned char b[4];
    if (!readBusBytes(s, b, sizeof(b))) return false;
    value = static_cast<int32_t>((uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]});
    return true;
}

bool writeBusByte(IVariantStream& s, uint8_t value) { return writeBusBytes(s, &value, 1); }

bool readBusByte(IVariantStream& s, uint8_t& value) { return readBusBytes(s, &value, 1); }

bool writeBusBytes(IVariantStream& s, const void* bytes, std::size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    // write() takes an int length: very long blocks go in slices.
    const std::size_t kSlice = 1u << 30;
    while (length > 0) {
        const int n = static_cast<int>(length < kSlice ? length : kSlice);
        if (s.write(p, n, 0) != n) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readBusBytes(IVariantStream& s, void* bytes, std::size_t length)
{
    unsigned char* p = static_cast<unsigned char*>(bytes);
    while (length > 0) {
        const int want = static_cast<int>(length < (1u << 30) ? length : (1u << 30));
        const int n = s.read(p, want, 0);
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeBusFloat(IVariantStream& s, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return writeBusInt32(s, static_cast<int32_t>(bits));
}

bool writeBusDouble(IVariantStream& s, double value)
{
    int64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return writeBusInt64(s, bits);
}

bool writeBusInt64(IVariantStream& s, int64_t value)
{
    const uint64_t v = static_cast<uint64_t>(value);
    return writeBusInt32(s, static_cast<int32_t>(static_cast<uint32_t>(v >> 32))) && writeBusInt32(s, static_cast<int32_t>(static_cast<uint32_t>(v)));
}

bool SocketReadInt64(IVariantStream& s, uint64_t& value)
{
    int32_t high = 0, low = 0;
    if (!readBusInt32(s, high) || !readBusInt32(s, low)) return false;
    value = (uint64_t{static_cast<uint32_t>(high)} << 32) | uint64_t{static_cast<uint32_t>(low)};
    return true;
}

bool readBusInt64(IVariantStream& s, int64_t& value)
{
    uint64_t v = 0;
    if (!SocketReadInt64(s, v)) return false;
    value = static_cast<int64_t>(v);
    return true;
}

namespace {

/// The unit in wire order, for one 16-bit store.
inline uint16_t toBigEndian16(uint16_t unit)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap16(unit);
#else
    return unit;
#endif
}

bool writeText(IVariantStream& s, const OLECHAR* text, std::size_t length)
{
    // The unit count goes first: a character beyond the BMP takes two.
    uint64_t units = 0;
    uint32_t seen = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(text[i]);
        units += c >= 0x10000 && c <= 0x10FFFF ? 2 : 1;
        seen |= c;
    }
    if (units > std::numeric_limits<uint32_t>::max()) return false;
    if (!writeBusInt32(s, static_cast<int32_t>(static_cast<uint32_t>(units)))) return false;
    // Big-endian UTF-16, encoded straight from the text in slices that the
    // stream's buffer takes whole.
    unsigned char slice[4096];
    if (seen < 0x10000) {
        // Only BMP characters (the usual text): one unit each.
        for (std::size_t done = 0; done < length;) {
            const std::size_t n = std::min(length - done, sizeof slice / 2);
            for (std::size_t i = 0; i < n; ++i) {
                const uint16_t unit = toBigEndian16(static_cast<uint16_t>(text[done + i]));
                std::memcpy(slice + 2 * i, &unit, sizeof unit);
            }
            if (!writeBusBytes(s, slice, 2 * n)) return false;
            done += n;
        }
        return true;
    }
    std::size_t used = 0;
    const auto put = [&](uint32_t unit) {
        slice[used++] = static_cast<unsigned char>(unit >> 8);
        slice[used++] = static_cast<unsigned char>(unit);
    };
    for (std::size_t i = 0; i < length; ++i) {
        if (used + 4 > sizeof slice) {
            if (!writeBusBytes(s, slice, used)) return false;
            used = 0;
        }
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c > 0x10FFFF) c = static_cast<uint32_t>(kiv::platform::kReplacementChar);
        if (c >= 0x10000) {
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return used == 0 || writeBusBytes(s, slice, used);
}

} // namespace

bool writeBusBSTR(IVariantStream& s, BSTR text) { return writeText(s, text, SysStringLen(text)); }

bool readBusBSTR(IVariantStream& s, BSTR& out)
{
    BusReadLimits limits;
    return readBusBSTR(s, out, limits);
}

namespace {

/// Unit i of big-endian UTF-16 bytes.
inline uint32_t unitAt(const unsigned char* bytes, uint32_t i) { return (uint32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1]; }

bool hasSurrogates(const unsigned char* bytes, uint32_t units)
{
    bool found = false;
    for (uint32_t i = 0; i < units; ++i) found |= unitAt(bytes, i) - 0xD800 < 0x800;
    return found;
}

/// Turns big-endian UTF-16 into characters as the bytes arrive: a pair of
/// surrogates makes one character, a lone one stays (or is replaced).
class Utf16Decoder {
public:
    explicit Utf16Decoder(bool replaceLone) : m_replaceLone{replaceLone} {}

    template <typename Push> void decode(const unsigned char* bytes, uint32_t units, Push&& push)
    {
        if (m_high == 0 && !hasSurrogates(bytes, units)) {
            // No pairs to join: each unit is a character.
            for (uint32_t i = 0; i < units; ++i) push(static_cast<wchar_t>(unitAt(bytes, i)));
            return;
        }
        for (uint32_t i = 0; i < units; ++i) {
            const uint32_t u = unitAt(bytes, i);
            if (m_high != 0) {
                if (u >= 0xDC00 && u <= 0xDFFF) {
                    push(static_cast<wchar_t>(0x10000 + ((m_high - 0xD800) << 10) + (u - 0xDC00)));
                    m_high = 0;
                    continue;
                }
                push(lone(m_high));
                m_high = 0;
            }
            if (u >= 0xD800 && u <= 0xDBFF)
                m_high = u;
            else
                push(u >= 0xDC00 && u <= 0xDFFF ? lone(u) : static_cast<wchar_t>(u));
        }
    }

    template <typename Push> void finish(Push&& push)
    {
        if (m_high != 0) push(lone(m_high));
        m_high = 0;
    }

private:
    wchar_t lone(uint32_t u) const { return m_replaceLone ? kiv::platform::kReplacementChar : static_cast<wchar_t>(u); }

    bool m_replaceLone;
    uint32_t m_high{0};
};

} // namespace

bool readBusBSTR(IVariantStream& s, BSTR& out, BusReadLimits& limits)
{
    int32_t raw = 0;
    if (!readBusInt32(s, raw)) return false;
    const uint32_t count = static_cast<uint32_t>(raw);
    if (count > kBusMaxBstrUnits) return false;
    // The text grows as its bytes arrive, so a large count alone allocates
    // nothing; every unit is charged to the message's budget.
    if (!charge(limits, sizeof(uint32_t) + sizeof(OLECHAR))) return false;
    constexpr uint32_t kChunk = 4096;
    unsigned char bytes[kChunk * 2];
    Utf16Decoder decoder(limits.replaceLoneSurrogates);
    if (count <= kChunk) {
        // The usual short text: decoded on the stack, allocated once.
        if (!charge(limits, uint64_t{count} * sizeof(OLECHAR))) return false;
        if (count > 0 && !readBusBytes(s, bytes, std::size_t{count} * 2)) return false;
        if (!hasSurrogates(bytes, count)) {
            // One character per unit: straight into the text.
            BSTR b = SysAllocStringLen(nullptr, count);
            if (!b) return false;
            for (uint32_t i = 0; i < count; ++i) b[i] = static_cast<wchar_t>(unitAt(bytes, i));
            out = b;
            return true;
        }
        wchar_t text[kChunk];
        std::size_t length = 0;
        const auto push = [&](wchar_t c) { text[length++] = c; };
        decoder.decode(bytes, count, push);
        decoder.finish(push);
        BSTR b = SysAllocStringLen(text, static_cast<UINT>(length));
        if (!b) return false;
        out = b;
        return true;
    }
    std::wstring text;
    const auto push = [&](wchar_t c) { text.push_back(c); };
    uint32_t got = 0;
    while (got < count) {
        const uint32_t n = count - got < kChunk ? count - got : kChunk;
        if (!charge(limits, uint64_t{n} * sizeof(OLECHAR))) return false;
        if (!readBusBytes(s, bytes, std::size_t{n} * 2)) return false;
        decoder.decode(bytes, n, push);
        got += n;
    }
    decoder.finish(push);
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) return false;
    out = b;
    return true;
}

bool writeBusString(IVariantStream& s, const char* text)
{
    const std::size_t n = text ? std::strlen(text) : 0;
    if (n > 0xFFFF) return false;
    return writeBusUInt16(s, static_cast<uint16_t>(n)) && (n == 0 || writeBusBytes(s, text, n));
}

bool readBusString(IVariantStream& s, char*& out)
{
    uint16_t n = 0;
    if (!readBusUInt16(s, n)) return false;
    std::unique_ptr<char[]> text(new char[std::size_t{n} + 1]);
    if (n > 0 && !readBusBytes(s, text.get(), n)) return false;
    text[n] = 0;
    out = text.release();
    return true;
}

bool writeBusCString(IVariantStream& s, const char* text)
{
    if (!text) return writeBusByte(s, 0);
    return writeBusBytes(s, text, std::strlen(text) + 1);
}

bool SocketReadCString(IVariantStream& s, char*& out)
{
    BusReadLimits limits;
    return SocketReadCString(s, out, limits);
}

bool SocketReadCString(IVariantStream& s, char*& out, BusReadLimits& limits)
{
    std::vector<char> text;
    for (;;) {
        if (text.size() == text.capacity()) {
            if (!charge(limits, 512)) return false;
            text.reserve(text.capacity() + 512);
        }
        uint8_t c = 0;
        if (!readBusByte(s, c)) return false;
        text.push_back(static_cast<char>(c));
        if (c == 0) break;
    }
    std::unique_ptr<char[]> copy(new char[text.size()]);
    std::memcpy(copy.get(), text.data(), text.size());
    out = copy.release();
    return true;
}

bool writeBusVariant(IVariantStream& s, const VARIANT& value)
{
    const VARTYPE type = static_cast<VARTYPE>(value.vt & ~VT_BYREF);
    if (!writeBusUInt16(s, type)) return false;
    if ((value.vt & VT_BYREF) || hasRefusedBits(type)) return false;
    const VARTYPE base = static_cast<VARTYPE>(type & VT_TYPEMASK);
    if (type & VT_ARRAY) return writeBusArray(s, value.parray, base);
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_I2:
    case VT_BOOL:
    case VT_UI2:
        return writeBusUInt16(s, value.uiVal);
    case VT_I4:
    case VT_UI4:
        return writeBusInt32(s, value.lVal);
    case VT_R4:
        return writeBusFloat(s, value.fltVal);
    case VT_R8:
    case VT_DATE:
        return writeBusDouble(s, value.dblVal);
    case VT_BSTR:
        return writeBusBSTR(s, value.bstrVal);
    case VT_I1:
    case VT_UI1:
        return writeBusByte(s, value.bVal);
    case VT_I8:
    case VT_UI8:
        return writeBusInt64(s, value.llVal);
    default:
        return false;
    }
}

bool readBusVariant(IVariantStream& s, VARIANT& value)
{
    BusReadLimits limits;
    return readBusVariant(s, value, limits);
}

bool readBusVariant(IVariantStream& s, VARIANT& value, BusReadLimits& limits)
{
    if (value.vt != VT_EMPTY) VariantClear(&value);
    VariantInit(&value);
    uint16_t word = 0;
    if (!readBusUInt16(s, word)) return false;
    const VARTYPE type = static_cast<VARTYPE>(word & ~VT_BYREF);
    if (hasRefusedBits(type)) return false;
    const VARTYPE base = static_cast<VARTYPE>(type & VT_TYPEMASK);
    if (type & VT_ARRAY) {
        SAFEARRAY* a = nullptr;
        if (!readBusArray(s, base, a, limits)) return false;
        value.vt = type;
        value.parray = a;
        return true;
    }
    VARIANT v;
    VariantInit(&v);
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
        break;
    case VT_R4: {
        int32_t bits = 0;
        if (!readBusInt32(s, bits)) return false;
        std::memcpy(&v.fltVal, &bits, sizeof(bits));
        break;
    }
    default:
        if (!isScalarType(base) || !readScalar(s, base, &v.llVal, limits)) return false;
        break;
    }
    v.vt = type;
    value = v;
    return true;
}

namespace {

/// Bytes written are read back in order; growth only, no socket.
class MemoryStream : public IVariantStream {
public:
    int32_t write(const void* buffer, int32_t length, int) override
    {
        if (length <= 0) return length;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        return length;
    }
    int32_t read(void* buffer, int32_t length, int) override
    {
        const std::size_t left = m_bytes.size() - m_read;
        const std::size_t n = std::min(left, static_cast<std::size_t>(std::max(length, 0)));
        if (n == 0) return 0;
        std::memcpy(buffer, m_bytes.data() + m_read, n);
        m_read += n;
        return static_cast<int32_t>(n);
    }

private:
    std::vector<unsigned char> m_bytes;
    std::size_t m_read{0};
};

} // namespace

namespace {

// A deep copy where the trip through the codec is known to give the value
// back as it is, and false wherever the codec itself must decide: a text
// with surrogates or beyond the BMP (pairs are joined, values beyond
// U+10FFFF replaced), arrays deeper than the reader allows, or more memory
// than half a message's budget. The rest is what the writer takes and the
// reader makes: the carried types, a null text as an empty one, the bounds.
bool plainCopy(const VARIANT& from, VARIANT& to, int depth, uint64_t& bytes);

bool plainText(BSTR text, BSTR& out, uint64_t& bytes)
{
    const UINT length = SysStringLen(text);
    for (UINT i = 0; i < length; ++i) {
        const uint32_t c = static_cast<uint32_t>(text[i]);
        if (c >= 0xD800 && (c < 0xE000 || c > 0xFFFF)) return false;
    }
    bytes += sizeof(uint32_t) + (uint64_t{length} + 1) * sizeof(OLECHAR);
    if (bytes > BusReadLimits::kDefaultBudget / 2) return false;
    out = SysAllocStringLen(text ? text : L"", length);
    return out != nullptr;
}

bool plainArray(SAFEARRAY* array, VARTYPE base, SAFEARRAY*& out, int depth, uint64_t& bytes)
{
    const std::size_t size = memorySize(base);
    if (!array || size == 0 || array->cbElements != size || depth + 1 > BusReadLimits::kMaxDepth) return false;
    const UINT dims = SafeArrayGetDim(array);
    if (dims == 0 || dims > kBusMaxDimensions) return false;
    SAFEARRAYBOUND bounds[kBusMaxDimensions];
    uint64_t total = 1;
    for (UINT d = 1; d <= dims; ++d) {
        LONG lower = 0, upper = 0;
        if (FAILED(SafeArrayGetLBound(array, d, &lower)) || FAILED(SafeArrayGetUBound(array, d, &upper))) return false;
        const int64_t count = int64_t{upper} - int64_t{lower} + 1;
        if (count < 0 || count > 0xFFFFFFFFll) return false;
        total *= static_cast<uint64_t>(count);
        if (total > 0xFFFFFFFFull) return false;
        bounds[d - 1].lLbound = lower;
        bounds[d - 1].cElements = static_cast<ULONG>(count);
    }
    bytes += total * size;
    if (bytes > BusReadLimits::kDefaultBudget / 2) return false;
    SAFEARRAY* copy = SafeArrayCreate(base, dims, bounds);
    if (!copy) return false;
    void* source = nullptr;
    void* target = nullptr;
    if (FAILED(SafeArrayAccessData(array, &source))) {
        SafeArrayDestroy(copy);
        return false;
    }
    const bool accessed = SUCCEEDED(SafeArrayAccessData(copy, &target));
    bool ok = accessed;
    if (ok && base == VT_BSTR) {
        for (uint64_t i = 0; ok && i < total; ++i)
            ok = plainText(static_cast<BSTR*>(source)[i], static_cast<BSTR*>(target)[i], bytes);
    } else if (ok && base == VT_VARIANT) {
        for (uint64_t i = 0; ok && i < total; ++i)
            ok = plainCopy(static_cast<VARIANT*>(source)[i], static_cast<VARIANT*>(target)[i], depth + 1, bytes);
    } else if (ok && total > 0) {
        std::memcpy(target, source, total * size);
    }
    // An empty array has no data block, but is locked all the same.
    if (accessed) SafeArrayUnaccessData(copy);
    SafeArrayUnaccessData(array);
    if (!ok) {
        SafeArrayDestroy(copy);
        return false;
    }
    out = copy;
    return true;
}

bool plainCopy(const VARIANT& from, VARIANT& to, int depth, uint64_t& bytes)
{
    VariantInit(&to);
    if ((from.vt & VT_BYREF) || hasRefusedBits(from.vt)) return false;
    const VARTYPE base = static_cast<VARTYPE>(from.vt & VT_TYPEMASK);
    if (from.vt & VT_ARRAY) {
        SAFEARRAY* copy = nullptr;
        if (!plainArray(from.parray, base, copy, depth, bytes)) return false;
        to.vt = from.vt;
        to.parray = copy;
        return true;
    }
    if (base == VT_BSTR) {
        if (!plainText(from.bstrVal, to.bstrVal, bytes)) return false;
        to.vt = VT_BSTR;
        return true;
    }
    if (base != VT_EMPTY && base != VT_NULL) {
        if (!isScalarType(base)) return false;
        std::memcpy(&to.llVal, &from.llVal, memorySize(base));
    }
    to.vt = from.vt;
    return true;
}

} // namespace

bool copyThroughBus(const VARIANT& from, VARIANT& to)
{
    if (to.vt != VT_EMPTY) VariantClear(&to);
    uint64_t bytes = 0;
    if (plainCopy(from, to, 0, bytes)) return true;
    VariantClear(&to);
    VariantInit(&to);
    MemoryStream stream;
    return writeBusVariant(stream, from) && readBusVariant(stream, to);
}

bool writeBusArray(IVariantStream& s, SAFEARRAY* array, VARTYPE elementType)
{
    const std::size_t size = memorySize(elementType);
    if (!array || size == 0 || array->cbElements != size) return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    struct Unaccess {
        SAFEARRAY* a;
        ~Unaccess() { SafeArrayUnaccessData(a); }
    } unaccess{array};

    const UINT dims = SafeArrayGetDim(array);
    if (!writeBusInt32(s, static_cast<int32_t>(dims))) return false;
    if (dims > kBusMaxDimensions || dims == 0) return false;
    uint32_t total = 1;
    for (UINT d = dims; d >= 1; --d) {
        LONG lower = 0, upper = 0;
        if (FAILED(SafeArrayGetLBound(array, d, &lower)) || FAILED(SafeArrayGetUBound(array, d, &upper))) return false;
        const int64_t wide = int64_t{upper} - int64_t{lower} + 1;
        if (wide < 0 || wide > 0xFFFFFFFFll) return false;
        const uint32_t count = static_cast<uint32_t>(wide);
        if (total != 0 && 0xFFFFFFFFu / total < count) return false;
        total *= count;
        if (!writeBusInt32(s, lower) || !writeBusInt32(s, static_cast<int32_t>(count))) return false;
    }
    if (total == 0) return true;
    if (elementType == VT_UI1) return writeBusBytes(s, data, total);
    const char* base = static_cast<const char*>(data);
    for (uint64_t i = total; i-- > 0;) {
        const void* element = base + i * size;
        const bool ok = elementType == VT_VARIANT ? writeBusVariant(s, *static_cast<const VARIANT*>(element)) : writeScalar(s, elementType, element);
        if (!ok) return false;
    }
    return true;
}

bool readBusArray(IVariantStream& s, VARTYPE elementType, SAFEARRAY*& out, BusReadLimits& limits)
{
    const std::size_t size = memorySize(elementType);
    if (size == 0) return false;
    DepthGuard depth(limits);
    if (limits.depth > limits.maxDepth) return false;

    int32_t rawDims = 0;
    if (!readBusInt32(s, rawDims)) return false;
    const uint32_t dims = static_cast<uint32_t>(rawDims);
    if (dims == 0 || dims > kBusMaxDimensions) return false;

    SAFEARRAYBOUND bounds[kBusMaxDimensions];
    uint32_t total = 1;
    for (uint32_t k = dims; k-- > 0;) {
        int32_t lower = 0, count = 0;
        if (!readBusInt32(s, lower) || !readBusInt32(s, count)) return false;
        const uint32_t c = static_cast<uint32_t>(count);
        if (total != 0 && 0xFFFFFFFFu / total < c) return false;
        // The upper bound must be a 32-bit bound too, or the array could
        // never be written again (an empty dimension allows such counts).
        const int64_t upper = int64_t{lower} + int64_t{c} - 1;
        if (upper > std::numeric_limits<int32_t>::max() || upper < std::numeric_limits<int32_t>::min()) return false;
        total *= c;
        bounds[k].lLbound = lower;
        bounds[k].cElements = c;
    }
    // Checked before anything is allocated: a few bytes must not make the
    // reader claim gigabytes.
    if (!charge(limits, uint64_t{total} * size)) return false;

    if (elementType == VT_UI1) {
        // The block grows as its bytes arrive.
        std::vector<unsigned char> block;
        const std::size_t kChunk = 64 * 1024;
        while (block.size() < total) {
            const std::size_t n = std::min<std::size_t>(total - block.size(), kChunk);
            const std::size_t at = block.size();
            block.resize(at + n);
            if (!readBusBytes(s, block.data() + at, n)) return false;
        }
        SAFEARRAY* a = SafeArrayCreate(VT_UI1, dims, bounds);
        if (!a) return false;
        if (total > 0) std::memcpy(a->pvData, block.data(), total);
        out = a;
        return true;
    }

    // The elements arrive last first. They are kept in arrival order until
    // the last one came and only then put in place, so that the memory held
    // follows the bytes that arrived rather than the count they claim.
    ArrivedElements arrived(elementType, size);
    arrived.reserve(total);
    while (arrived.count() < total) {
        void* element = arrived.next();
        const bool ok = elementType == VT_VARIANT ? readBusVariant(s, *static_cast<VARIANT*>(element), limits)
                                                  : readScalar(s, elementType, element, limits);
        if (!ok) return false;
        arrived.keep();
    }

    ArrayGuard guard;
    guard.array = SafeArrayCreate(elementType, dims, bounds);
    if (!guard.array) return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(guard.array, &data))) return false;
    guard.accessed = true;
    arrived.moveInto(static_cast<char*>(data));
    out = guard.release();
    return true;
}

bool writeBusRequest(IVariantStream& s, const std::wstring& source, const std::wstring& service, const VARIANT& parameters)
{
    if (source.size() > std::numeric_limits<UINT>::max() || service.size() > std::numeric_limits<UINT>::max()) return false;
    return writeBusUInt16(s, kBusRequest) && writeText(s, source.data(), source.size()) &&
           writeText(s, service.data(), service.size()) && writeBusVariant(s, parameters);
}

bool readBusRequestBody(IVariantStream& s, std::wstring& source, std::wstring& service, VARIANT& parameters, BusReadLimits& limits)
{
    BSTR a = nullptr, b = nullptr;
    if (!readBusBSTR(s, a, limits)) return false;
    std::unique_ptr<OLECHAR, void (*)(BSTR)> heldA(a, SysFreeString);
    if (!readBusBSTR(s, b, limits)) return false;
    std::unique_ptr<OLECHAR, void (*)(BSTR)> heldB(b, SysFreeString);
    if (!readBusVariant(s, parameters, limits)) return false;
    source.assign(a, SysStringLen(a));
    service.assign(b, SysStringLen(b));
    return true;
}

bool writeBusReply(IVariantStream& s, HRESULT result, int32_t returnCode, const VARIANT& value)
{
    if (!writeBusInt32(s, result)) return false;
    if (result < 0) return true;
    return writeBusInt32(s, returnCode) && writeBusVariant(s, value);
}

bool readBusReply(IVariantStream& s, HRESULT& result, int32_t& returnCode, VARIANT& value)
{
    if (!readBusInt32(s, result)) return false;
    if (result < 0) return true;
    return readBusInt32(s, returnCode) && readBusVariant(s, value);
}

bool writeBusPing(IVariantStream& s, int32_t satelliteId) { return writeBusUInt16(s, kBusPing) && writeBusInt32(s, satelliteId); }

bool writeBusPingReply(IVariantStream& s, int32_t status) { return writeBusInt32(s, 0) && writeBusInt32(s, status); }

bool readBusPingReply(IVariantStream& s, HRESULT& result, int32_t& status)
{
    if (!readBusInt32(s, result)) return false;
    if (result < 0) return true;
    return readBusInt32(s, status);
}

bool writeBusErrorReply(IVariantStream& s, HRESULT code) { return writeBusInt32(s, code); }
