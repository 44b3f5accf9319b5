/*
 * Turns JSON text into a VARIANT and a VARIANT back into JSON text. Parsing is recursive descent
 * over one string: a shared read position moves forward as each value is read, and the first error
 * message recorded is the one reported. Nested arrays and objects are collected element by element
 * and become bus arrays once their closing bracket is found. Formatting appends to one output
 * string, with the value, array and element writers calling each other for nested data. Both
 * directions carry a depth count and stop at the same limit.
 */
#include "VariantJson.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

/// Deeper nesting is refused rather than recursed into, so that hostile
/// input cannot exhaust the stack.
constexpr int kMaxDepth = 200;

// Holds a reference to the text, not a copy, so the text must outlive the parser. One instance
// serves one document, because the position and the error are not reset.
class Parser {
public:
    explicit Parser(const std::string& text) : m_text(text) {}

    bool document(VARIANT& out, std::string& error)
    {
        skipSpace();
        // Space after the value is skipped before the end is tested, so trailing blanks pass but
        // other text does not. For "[] x" the value ends at 2, the skip moves to 3, the size is 4,
        // and the message is "unexpected text at offset 3".
        if (!value(out, 0) || (skipSpace(), m_pos != m_text.size())) {
            if (m_error.empty()) m_error = "unexpected text";
            error = m_error + " at offset " + std::to_string(m_pos);
            // An outer value may already have been stored when trailing text is found, so the
            // result is cleared here to keep a failure from leaving a half-valid answer.
            VariantClear(&out);
            return false;
        }
        return true;
    }

private:
    // Returns false so that callers can write return fail(...). The first message wins, which
    // keeps the innermost cause when outer levels fail in turn.
    bool fail(const char* why)
    {
        if (m_error.empty()) m_error = why;
        return false;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }

    bool literal(const char* word)
    {
        const std::string w(word);
        if (m_text.compare(m_pos, w.size(), w) != 0) return fail("unknown word");
        m_pos += w.size();
        return true;
    }

    // Chooses the reader by the first character, so the caller must already have skipped any
    // space. The readers leave the position just after what they consumed.
    bool value(VARIANT& out, int depth)
    {
        // The outermost value has depth 0 and each nesting adds one, so depth 200 is still read
        // and 201 is refused.
        if (depth > kMaxDepth) return fail("nested too deeply");
        if (m_pos >= m_text.size()) return fail("value expected");
        switch (m_text[m_pos]) {
        case 'n':
            // Nothing is stored for null: the result stays VT_EMPTY because out is expected to
            // arrive empty.
            return literal("null");
        case 't':
            if (!literal("true")) return false;
            out.vt = VT_BOOL;
            out.boolVal = VARIANT_TRUE;
            return true;
        case 'f':
            if (!literal("false")) return false;
            out.vt = VT_BOOL;
            out.boolVal = VARIANT_FALSE;
            return true;
        case '"': {
            std::wstring s;
            if (!string(s)) return false;
            out.vt = VT_BSTR;
            out.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
            return true;
        }
        case '[':
            return array(out, depth);
        case '{':
            return object(out, depth);
        default:
            return number(out);
        }
    }

    /// Elements or members up to the closing bracket, each read by item.
    template <typename Item>
    bool sequence(char close, Item item)
    {
        // Steps over the opening bracket, which the caller has seen but not consumed.
        ++m_pos;
        skipSpace();
        // The empty form is accepted only here, before the loop. After a comma another item is
        // required, so "[1,]" fails with "value expected" at the closing bracket.
        if (m_pos < m_text.size() && m_text[m_pos] == close) {
            ++m_pos;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!item()) return false;
            skipSpace();
            if (m_pos >= m_text.size()) return fail("unterminated array or object");
            if (m_text[m_pos] == close) {
                ++m_pos;
                return true;
            }
            if (m_text[m_pos] != ',') return fail("',' expected");
            ++m_pos;
        }
    }

    static void fill(VARIANT& out, std::vector<std::unique_ptr<HeldVariant>>& items)
    {
        // The array is created at its final size, so this can run only after the last item has
        // been read. An empty list gives an array of length 0, not VT_EMPTY.
        VUtil::CreateVariantArray(out, static_cast<LONG>(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i) VUtil::PutElement_VARIANT(out, static_cast<LONG>(i), items[i]->v);
    }

    bool array(VARIANT& out, int depth)
    {
        std::vector<std::unique_ptr<HeldVariant>> items;
        const bool ok = sequence(']', [&] {
            items.push_back(std::make_unique<HeldVariant>());
            // Each element is read into its own holder, and out is not touched until the whole
            // sequence has succeeded.
            return value(items.back()->v, depth + 1);
        });
        if (ok) fill(out, items);
        return ok;
    }

    // Builds a list of [name, value] pairs, keeping the written order and repeated names:
    // {"a":1,"a":2} gives two pairs. An object whose sole member is a non-empty string called date
    // becomes a VT_DATE instead.
    bool object(VARIANT& out, int depth)
    {
        std::vector<std::unique_ptr<HeldVariant>> pairs;
        std::wstring only;
        const bool ok = sequence('}', [&] {
            std::wstring name;
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') return fail("member name expected");
            if (!string(name)) return false;
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':') return fail("':' expected");
            ++m_pos;
            skipSpace();
            HeldVariant member;
            if (!value(member.v, depth + 1)) return false;
            // This test must come before the push below, since pairs.empty() means that this is
            // the first member. The size test after the loop then rules out objects with further
            // members.
            if (pairs.empty() && name == L"date" && member.v.vt == VT_BSTR && member.v.bstrVal)
                only.assign(member.v.bstrVal, SysStringLen(member.v.bstrVal));
            pairs.push_back(std::make_unique<HeldVariant>());
            VUtil::CreateVariantArray(pairs.back()->v, 2);
            VUtil::PutElement_wstring(pairs.back()->v, 0, name);
            VUtil::PutElement_VARIANT(pairs.back()->v, 1, member.v);
            return true;
        });
        if (!ok) return false;
        // {"date": "YYYY-MM-DDTHH:MM:SS"} alone is a bus date, which holds the
        // local wall clock as it reads (no zone).
        if (pairs.size() == 1 && !only.empty()) {
            int64_t seconds = 0;
            // Once the object has the date form, a malformed date is an error and does not fall
            // back to a pair list. An empty string or a non-string value under the same name does
            // stay a pair list.
            if (!wallClock(only, seconds)) return fail("a date is \"YYYY-MM-DDTHH:MM:SS\"");
            out.vt = VT_DATE;
            out.date = VUtil::UnixTimeToDate(seconds);
            return true;
        }
        fill(out, pairs);
        return true;
    }

    /// "YYYY-MM-DDTHH:MM:SS" as seconds of its fields (no zone), or false
    /// when the text has another form or names no real time.
    static bool wallClock(const std::wstring& text, int64_t& seconds)
    {
        // In the pattern, d stands for a digit and other characters must match exactly, so the
        // text has to be 19 characters with a capital T. This check also guarantees that the
        // std::stoi calls below see digits only.
        static const char shape[] = "dddd-dd-ddTdd:dd:dd";
        if (text.size() != sizeof shape - 1) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool digit = text[i] >= L'0' && text[i] <= L'9';
            if (shape[i] == 'd' ? !digit : text[i] != static_cast<wchar_t>(shape[i])) return false;
        }
        const auto field = [&](std::size_t at, std::size_t length) {
            return std::stoi(std::wstring(text, at, length));
        };
        std::tm fields{};
        // std::tm counts years from 1900 and months from 0, so 2026-02-03 is stored as 126, 1, 3.
        fields.tm_year = field(0, 4) - 1900;
        fields.tm_mon = field(5, 2) - 1;
        fields.tm_mday = field(8, 2);
        fields.tm_hour = field(11, 2);
        fields.tm_min = field(14, 2);
        fields.tm_sec = field(17, 2);
        // The copy must be taken before timegm, which rewrites its argument in normalized form.
        // The comparison below also refuses an hour of 24 or a second of 60, since both carry into
        // the next field.
        const std::tm asked = fields;
        // The result -1 is not treated as an error, because it is also the valid time
        // 1969-12-31T23:59:59. timegm applies no time zone, so the fields keep their wall clock
        // reading.
        const std::time_t t = timegm(&fields);
        // timegm carries 2026-02-30 into March; a field that moved was not real.
        if (fields.tm_year != asked.tm_year || fields.tm_mon != asked.tm_mon || fields.tm_mday != asked.tm_mday ||
            fields.tm_hour != asked.tm_hour || fields.tm_min != asked.tm_min || fields.tm_sec != asked.tm_sec)
            return false;
        seconds = static_cast<int64_t>(t);
        return true;
    }

    // Checks the JSON number grammar by hand before converting, because strtoll and strtod accept
    // more, such as a leading plus sign or hexadecimal. It is also the fallback for unknown first
    // characters, which therefore give "value expected".
    bool number(VARIANT& out)
    {
        const std::size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
        const std::size_t digits = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
        if (m_pos == digits) return fail("value expected");
        // A lone 0 or -0 passes, as does 0.5, while 01 is refused. The digits are counted after
        // the sign.
        if (m_text[digits] == '0' && m_pos - digits > 1) return fail("leading zero");
        bool real = false;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            real = true;
            const std::size_t fraction = ++m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
            if (m_pos == fraction) return fail("digits expected after '.'");
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            real = true;
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
            const std::size_t exponent = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
            if (m_pos == exponent) return fail("digits expected in the exponent");
        }
        const std::string token = m_text.substr(start, m_pos - start);
        // strtoll reports overflow only through errno and does not reset it on success, so an old
        // ERANGE would otherwise reject a good number.
        errno = 0;
        if (!real) {
            const long long n = std::strtoll(token.c_str(), nullptr, 10);
            if (errno == ERANGE) return fail("integer out of range");
            // The smallest fitting type is chosen: 2147483647 becomes VT_I4 and 2147483648 becomes
            // VT_I8. A fraction or an exponent makes the value VT_R8 even when it is whole, as in
            // 1.0 or 1e3.
            if (n >= std::numeric_limits<LONG>::min() && n <= std::numeric_limits<LONG>::max()) {
                out.vt = VT_I4;
                out.lVal = static_cast<LONG>(n);
            } else {
                out.vt = VT_I8;
                out.llVal = n;
            }
            return true;
        }
        const double d = std::strtod(token.c_str(), nullptr);
        // strtod returns infinity on overflow, so 1e400 is refused here. A value too small to
        // represent, such as 1e-400, becomes zero or nearly so and is accepted.
        if (!std::isfinite(d)) return fail("number out of range");
        out.vt = VT_R8;
        out.dblVal = d;
        return true;
    }

    // Reads exactly four digits, shifting the result left by four bits for each one: 00e9 goes
    // through 0, 0, 0xe and ends as 0xe9.
    bool hex4(unsigned& out)
    {
        if (m_pos + 4 > m_text.size()) return fail("four hex digits expected");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            out <<= 4;
            if (c >= '0' && c <= '9') out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') out |= static_cast<unsigned>(c - 'A' + 10);
            else return fail("four hex digits expected");
        }
        return true;
    }

    // Appends to out, so callers pass an empty string. Plain bytes gather in a UTF-8 buffer and
    // are converted in runs, because a multi-byte character cannot be converted one byte at a
    // time.
    bool string(std::wstring& out)
    {
        ++m_pos;
        std::string utf8;
        while (m_pos < m_text.size()) {
            const char c = m_text[m_pos++];
            if (c == '"') {
                out += kiv::platform::utf8ToWide(utf8);
                return true;
            }
            // The cast matters where char is signed: without it, UTF-8 bytes from 0x80 up would be
            // negative and be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in a string");
            if (c != '\\') {
                utf8.push_back(c);
                continue;
            }
            // Text that ends right after a backslash leaves the loop and is reported as
            // unterminated.
            if (m_pos >= m_text.size()) break;
            const char e = m_text[m_pos++];
            switch (e) {
            case '"': utf8.push_back('"'); break;
            case '\\': utf8.push_back('\\'); break;
            case '/': utf8.push_back('/'); break;
            case 'b': utf8.push_back('\b'); break;
            case 'f': utf8.push_back('\f'); break;
            case 'n': utf8.push_back('\n'); break;
            case 'r': utf8.push_back('\r'); break;
            case 't': utf8.push_back('\t'); break;
            case 'u': {
                unsigned unit = 0;
                if (!hex4(unit)) return false;
                unsigned code = unit;
                if (unit >= 0xD800 && unit < 0xDC00) {
                    unsigned low = 0;
                    if (m_text.compare(m_pos, 2, "\\u") != 0) return fail("unpaired surrogate");
                    m_pos += 2;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired surrogate");
                    code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    return fail("unpaired surrogate");
                }
                // The pending bytes are flushed before the escaped character is added, otherwise
                // it would land ahead of the text that precedes it.
                out += kiv::platform::utf8ToWide(utf8);
                utf8.clear();
                // One wchar_t takes the whole code point, which relies on the 32-bit wchar_t of
                // Linux.
                out.push_back(static_cast<wchar_t>(code));
                break;
            }
            default:
                return fail("unknown escape");
            }
        }
        return fail("unterminated string");
    }

    const std::string& m_text;
    std::size_t m_pos{0};
    std::string m_error;
};

void quote(const std::wstring& text, std::string& out)
{
    out.push_back('"');
    for (char c : kiv::platform::wideToUtf8(text)) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

void real(double d, std::string& out)
{
    // JSON has no form for infinity or NaN, so they are written as null.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char text[32];
    // Seventeen significant digits are enough to read the same double back, at the price of output
    // such as 0.10000000000000001 for 0.1. A whole value prints without a point, so 2.0 appears as
    // 2 and would parse as an integer.
    std::snprintf(text, sizeof text, "%.17g", d);
    out += text;
}

// Uses gmtime_r so that no time zone shifts the stored clock reading, matching timegm in the
// parser. A date that cannot be broken down, or whose text does not fit the buffer, is written as
// its raw number.
void date(DATE d, std::string& out)
{
    const std::time_t seconds = static_cast<std::time_t>(VUtil::DateToUnixTime(d));
    std::tm parts{};
    char text[32];
    if (gmtime_r(&seconds, &parts) && std::strftime(text, sizeof text, "{\"date\":\"%Y-%m-%dT%H:%M:%S\"}", &parts))
        out += text;
    else
        real(d, out);
}

// Declared ahead because element and write call each other through array.
void write(const VARIANT& v, std::string& out, int depth);

/// One element of an array of type, read from its raw storage.
void element(VARTYPE type, const void* data, std::string& out, int depth)
{
    // Simple types are copied into a temporary VARIANT so that write formats them just as it does
    // single values. The temporary owns nothing and needs no clearing, since strings and nested
    // variants return earlier.
    VARIANT item;
    VariantInit(&item);
    switch (type) {
    case VT_VARIANT:
        write(*static_cast<const VARIANT*>(data), out, depth);
        return;
    case VT_BSTR: {
        const BSTR s = *static_cast<const BSTR*>(data);
        quote(s ? std::wstring(s, SysStringLen(s)) : std::wstring(), out);
        return;
    }
    case VT_I1: item.cVal = *static_cast<const CHAR*>(data); break;
    case VT_UI1: item.bVal = *static_cast<const BYTE*>(data); break;
    case VT_I2: item.iVal = *static_cast<const SHORT*>(data); break;
    case VT_UI2: item.uiVal = *static_cast<const USHORT*>(data); break;
    case VT_I4: case VT_INT: case VT_ERROR: item.lVal = *static_cast<const LONG*>(data); break;
    case VT_UI4: case VT_UINT: item.ulVal = *static_cast<const ULONG*>(data); break;
    case VT_I8: item.llVal = *static_cast<const LONGLONG*>(data); break;
    case VT_UI8: item.ullVal = *static_cast<const ULONGLONG*>(data); break;
    case VT_R4: item.fltVal = *static_cast<const FLOAT*>(data); break;
    case VT_R8: item.dblVal = *static_cast<const DOUBLE*>(data); break;
    case VT_DATE: item.date = *static_cast<const DATE*>(data); break;
    case VT_BOOL: item.boolVal = *static_cast<const VARIANT_BOOL*>(data); break;
    // A type not listed here has no payload copied, only its tag set below, and write then prints
    // it as its type number.
    default: break;
    }
    item.vt = type;
    write(item, out, depth);
}

void array(const VARIANT& v, std::string& out, int depth)
{
    SAFEARRAY* a = v.parray;
    // A missing array is written as an empty one, while an array of several dimensions becomes a
    // placeholder string, so the output stays valid JSON.
    if (!a || SafeArrayGetDim(a) != 1) {
        out += a ? "\"<array of several dimensions>\"" : "[]";
        return;
    }
    const VARTYPE type = static_cast<VARTYPE>(v.vt & VT_TYPEMASK);
    // These starting values describe an empty range, so the loop does not run if the bounds are
    // not filled in.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(a, 1, &low);
    SafeArrayGetUBound(a, 1, &high);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(a, &data))) {
        out += "\"<locked array>\"";
        return;
    }
    const ULONG size = SafeArrayGetElemsize(a);
    out.push_back('[');
    // Counts from 0 whatever the lower bound is, because the data pointer addresses the first
    // element. Bounds 1 to 3 give i = 0, 1, 2, and with 4-byte elements the last is read at byte
    // 8.
    for (LONG i = 0; i <= high - low; ++i) {
        if (i) out.push_back(',');
        element(type, static_cast<const char*>(data) + static_cast<std::size_t>(i) * size, out, depth + 1);
    }
    out.push_back(']');
    // Pairs with the successful SafeArrayAccessData above, which keeps the array locked until this
    // call.
    SafeArrayUnaccessData(a);
}

void write(const VARIANT& v, std::string& out, int depth)
{
    if (depth > kMaxDepth) {
        out += "\"<nested too deeply>\"";
        return;
    }
    // Tested before the switch, because an array's tag combines VT_ARRAY with the element type and
    // matches none of the cases.
    if (v.vt & VT_ARRAY) {
        array(v, out, depth);
        return;
    }
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.byref) {
        // Following a reference counts as a level of depth, so a chain of variants that refers
        // back to itself still ends at the limit.
        write(*static_cast<const VARIANT*>(v.byref), out, depth + 1);
        return;
    }
    switch (v.vt) {
    case VT_EMPTY: case VT_NULL: out += "null"; return;
    case VT_BOOL: out += v.boolVal ? "true" : "false"; return;
    case VT_BSTR: quote(v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : std::wstring(), out); return;
    case VT_I1: out += std::to_string(static_cast<int>(v.cVal)); return;
    case VT_UI1: out += std::to_string(static_cast<unsigned>(v.bVal)); return;
    case VT_I2: out += std::to_string(v.iVal); return;
    case VT_UI2: out += std::to_string(v.uiVal); return;
    case VT_I4: case VT_INT: case VT_ERROR: out += std::to_string(v.lVal); return;
    case VT_UI4: case VT_UINT: out += std::to_string(v.ulVal); return;
    case VT_I8: out += std::to_string(v.llVal); return;
    case VT_UI8: out += std::to_string(v.ullVal); return;
    case VT_R4: real(v.fltVal, out); return;
    case VT_R8: real(v.dblVal, out); return;
    case VT_DATE: date(v.date, out); return;
    default: {
        char text[24];
        // Other types, including references to simple values, become a string with the tag in hex:
        // VT_BYREF | VT_I4 prints as "<vt 0x4003>".
        std::snprintf(text, sizeof text, "\"<vt 0x%x>\"", static_cast<unsigned>(v.vt));
        out += text;
    }
    }
}

} // namespace

bool VariantJson::parse(const std::string& text, VARIANT& out, std::string& error)
{
    // Clearing requires out to be an initialized VARIANT. The parser depends on it too, since null
    // is represented by leaving out empty.
    VariantClear(&out);
    try {
        return Parser(text).document(out, error);
    } catch (const VekException& e) {
        // The exception skips the cleanup in document, so out is cleared again here. The message
        // is the exception's own text and has no offset added.
        VariantClear(&out);
        error = kiv::platform::wideToUtf8(e.getMessage());
        return false;
    }
}

std::string VariantJson::format(const VARIANT& value)
{
    std::string out;
    write(value, out, 0);
    return out;
}
