// libupnp serializes every SOAP answer and event with ixmlPrintNode, whose
// printer escapes one character at a time into a buffer that grows by a few
// bytes per realloc: a Browse answer of a few hundred items spends most of
// its time there. libKivUpnp.so links the archive with ixmlPrintNode wrapped
// (-Wl,--wrap), so libupnp's own calls come here; the exported ixmlPrintNode
// stays ixml's. This printer walks the DOM once into one buffer that grows
// geometrically, and writes each escaped value at once.
//
// The output is ixml's, byte for byte, as observed, but for the characters
// that XML may not hold:
// - In text and attribute values & < > " ' become &amp; &lt; &gt; &quot;
//   &apos;. Names are copied. In values and CDATA content every character
//   that XML 1.0 does not allow, and ill-formed UTF-8, becomes U+FFFD (the
//   system's one rule, kiv/foundation/XmlText.h), so a control character in
//   a title cannot make a player refuse a whole answer; ixml copies them.
// - An element prints as <name a="v" ...>, "\r\n" when its first child is an
//   element, the children, </name>, and "\r\n" unless its next sibling is a
//   text node. A text or CDATA node ends its list of siblings: nothing after
//   it is printed.
// - The node asked for prints without its siblings and, if an element,
//   always ends with "\r\n". A document prints its children; an attribute
//   prints as name="value". A missing text or attribute value is empty.
// - Empty output is NULL.
// Other node types, and nodes missing a name, are left to ixml's printer
// for the whole call, and its output then passes the same rule.

#include "kiv/foundation/XmlText.h"

#include <upnp/ixml.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The five entities, each in an 8-byte slot so that one store writes it.
constexpr char kEntities[6][8] = {"", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

struct EntityTables {
    unsigned char index[256] = {};
    unsigned char length[256] = {}; // 0: copied as it is
    constexpr EntityTables()
    {
        index[static_cast<unsigned char>('&')] = 1;
        index[static_cast<unsigned char>('<')] = 2;
        index[static_cast<unsigned char>('>')] = 3;
        index[static_cast<unsigned char>('"')] = 4;
        index[static_cast<unsigned char>('\'')] = 5;
        length[static_cast<unsigned char>('&')] = 5;
        length[static_cast<unsigned char>('<')] = 4;
        length[static_cast<unsigned char>('>')] = 4;
        length[static_cast<unsigned char>('"')] = 6;
        length[static_cast<unsigned char>('\'')] = 6;
    }
};
constexpr EntityTables kTables;
constexpr const unsigned char* kEntityIndex = kTables.index;
constexpr const unsigned char* kEntityLength = kTables.length;
// What one block of 16 bytes may write: every byte an entity of 6, the
// last one stored with 8 bytes, or a 16-byte store after the block's end.
constexpr std::size_t kBlockRoom = 16 * 6 + 16;

class FastPrinter {
public:
    FastPrinter() = default;
    FastPrinter(const FastPrinter&) = delete;
    FastPrinter& operator=(const FastPrinter&) = delete;
    ~FastPrinter() { std::free(m_data); }

    /// Prints top; false when ixml's printer must be used instead. Running
    /// out of memory is not such a case: the result is then NULL.
    bool print(IXML_Node* top)
    {
        switch (top->nodeType) {
        case eDOCUMENT_NODE:
            return printList(top->firstChild, nullptr);
        case eELEMENT_NODE:
            return printList(top, top);
        case eTEXT_NODE:
        case eCDATA_SECTION_NODE:
            return printLeaf(top);
        case eATTRIBUTE_NODE:
            if (!top->nodeName)
                return false;
            appendAttribute(top);
            return true;
        default:
            return false;
        }
    }

    /// The output as ixml returns it (malloc'ed, NULL when empty); the
    /// printer gives it up.
    DOMString release()
    {
        if (m_failed || m_size == 0)
            return nullptr;
        m_data[m_size] = '\0';
        DOMString out = m_data;
        m_data = nullptr;
        return out;
    }

private:
    /// Prints a list of siblings from first. The top element's siblings are
    /// not part of it, and its end tag is always followed by a line break.
    /// The element nesting is kept on the heap, so depth is bounded by memory.
    bool printList(IXML_Node* first, IXML_Node* top)
    {
        std::vector<IXML_Node*> open;
        IXML_Node* node = first;
        for (;;) {
            while (node) {
                if (node->nodeType != eELEMENT_NODE) {
                    if (!printLeaf(node))
                        return false;
                    break;
                }
                if (!node->nodeName)
                    return false;
                append("<", 1);
                appendName(node);
                for (IXML_Node* attr = node->firstAttr; attr; attr = attr->nextSibling) {
                    if (attr->nodeType != eATTRIBUTE_NODE || !attr->nodeName)
                        return false;
                    append(" ", 1);
                    appendAttribute(attr);
                }
                append(">", 1);
                if (IXML_Node* child = node->firstChild) {
                    if (child->nodeType == eELEMENT_NODE)
                        append("\r\n", 2);
                    open.push_back(node);
                    node = child;
                } else {
                    node = close(node, top);
                }
            }
            if (open.empty())
                return true;
            node = close(open.back(), top);
            open.pop_back();
        }
    }

    /// Ends element; the sibling to print next.
    IXML_Node* close(IXML_Node* element, IXML_Node* top)
    {
        append("</", 2);
        appendName(element);
        append(">", 1);
        IXML_Node* next = element == top ? nullptr : element->nextSibling;
        if (!next || next->nodeType != eTEXT_NODE)
            append("\r\n", 2);
        return next;
    }

    bool printLeaf(IXML_Node* node)
    {
        if (node->nodeType == eTEXT_NODE) {
            if (node->nodeValue)
                appendEscaped(node->nodeValue);
            return true;
        }
        if (node->nodeType != eCDATA_SECTION_NODE || !node->nodeValue)
            return false;
        append("<![CDATA[", 9);
        const char* value = node->nodeValue;
        const char* const end = value + std::strlen(value);
        appendRuled(value, end, end, false);
        append("]]>", 3);
        return true;
    }

    void appendName(IXML_Node* node) { append(node->nodeName, std::strlen(node->nodeName)); }

    void appendAttribute(IXML_Node* attr)
    {
        appendName(attr);
        append("=\"", 2);
        if (attr->nodeValue)
            appendEscaped(attr->nodeValue);
        append("\"", 1);
    }

    /// Text with & < > " ' replaced by their entities, under the XML rule.
    /// An answer's long text (a page of DIDL-Lite) has a special character
    /// every few bytes: on x86 a block of 16 bytes is looked at once, and the
    /// runs between its special characters are copied with one 16-byte store
    /// each, the store of the next run or entity overwriting what lies past
    /// the run. A block that holds a control or non-ASCII byte goes the
    /// byte-wise way, where the rule sees whole sequences.
    void appendEscaped(const char* text)
    {
        const char* p = text;
        const std::size_t length = std::strlen(text);
        const char* const end = text + length;
        // Room for what a page of markup escapes to, in one step: growing by
        // doubling from a few kilobytes copies and touches twice the answer.
        if (!reserve(length + length / 2 + kBlockRoom))
            return;
#if defined(__SSE2__)
        // A run's store may read up to 16 bytes past its start, so the
        // block loop stops while 32 bytes are left.
        while (end - p >= 32) {
            if (!reserve(kBlockRoom))
                return;
            char* out = m_data + m_size;
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Signed bytes: below 0x20 are the C0 controls and 0x80..0xFF.
            if (_mm_movemask_epi8(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)))) {
                appendRuled(p, p + 16, end, true);
                continue;
            }
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(specials(block)));
            unsigned from = 0;
            while (mask) {
                const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
                out = putEntity(out + (at - from), static_cast<unsigned char>(p[at]));
                from = at + 1;
                mask &= mask - 1;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
            out += 16 - from;
            m_size = static_cast<std::size_t>(out - m_data);
            p += 16;
        }
#endif
        appendRuled(p, end, end, true);
    }

    /// The bytes from p until stop is reached (a sequence begun before stop
    /// is taken whole, up to end), under the XML rule, with entities when
    /// escaping; p is left after them.
    void appendRuled(const char*& p, const char* stop, const char* end, bool escaping)
    {
        while (p < stop) {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (!reserve(kBlockRoom))
                return;
            if (escaping && kEntityLength[c]) {
                m_size = static_cast<std::size_t>(putEntity(m_data + m_size, c) - m_data);
                ++p;
            } else if (kiv::foundation::isPlainXmlByte(c)) {
                m_data[m_size++] = static_cast<char>(c);
                ++p;
            } else {
                bool allowed = false;
                const std::size_t taken = kiv::foundation::xmlCharAt(p, static_cast<std::size_t>(end - p), allowed);
                if (allowed) {
                    std::memcpy(m_data + m_size, p, taken);
                    m_size += taken;
                } else {
                    std::memcpy(m_data + m_size, kiv::foundation::kXmlReplacement,
                                kiv::foundation::kXmlReplacementLength);
                    m_size += kiv::foundation::kXmlReplacementLength;
                }
                p += taken;
            }
        }
    }

    static char* putEntity(char* out, unsigned char c)
    {
        std::memcpy(out, kEntities[kEntityIndex[c]], 8);
        return out + kEntityLength[c];
    }

    /// Room for n more bytes and the terminating zero; false when out of memory.
    bool reserve(std::size_t n) { return m_size + n < m_capacity || grow(m_size + n + 1); }

#if defined(__SSE2__)
    static __m128i specials(__m128i block)
    {
        const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('&')),
                                       _mm_cmpeq_epi8(block, _mm_set1_epi8('<')));
        const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('>')),
                                       _mm_cmpeq_epi8(block, _mm_set1_epi8('"')));
        return _mm_or_si128(_mm_or_si128(a, b), _mm_cmpeq_epi8(block, _mm_set1_epi8('\'')));
    }
#endif

    void append(const char* bytes, std::size_t n)
    {
        if (!reserve(n))
            return;
        std::memcpy(m_data + m_size, bytes, n);
        m_size += n;
    }

    bool grow(std::size_t needed)
    {
        if (m_failed)
            return false;
        std::size_t capacity = m_capacity ? m_capacity : 4096;
        while (capacity < needed)
            capacity *= 2;
        char* data = static_cast<char*>(std::realloc(m_data, capacity));
        if (!data) {
            m_failed = true;
            return false;
        }
        m_data = data;
        m_capacity = capacity;
        return true;
    }

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    bool m_failed = false; // out of memory: the result is NULL
};

/// ixml's own output under the XML rule; printed is given up. NULL when
/// out of memory.
DOMString underXmlRule(DOMString printed)
{
    if (!printed)
        return nullptr;
    const std::size_t length = std::strlen(printed);
    char* out = nullptr;
    try {
        std::string ruled;
        kiv::foundation::appendXmlChars(ruled, printed, length);
        if (ruled.size() == length && std::memcmp(ruled.data(), printed, length) == 0)
            return printed;
        out = static_cast<char*>(std::malloc(ruled.size() + 1));
        if (out)
            std::memcpy(out, ruled.c_str(), ruled.size() + 1);
    } catch (const std::bad_alloc&) {
    }
    std::free(printed);
    return out;
}

} // namespace

extern "C" {

DOMString __real_ixmlPrintNode(IXML_Node* node);

__attribute__((visibility("default"))) DOMString __wrap_ixmlPrintNode(IXML_Node* node)
{
    if (!node)
        return nullptr;
    try {
        FastPrinter printer;
        if (printer.print(node))
            return printer.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return underXmlRule(__real_ixmlPrintNode(node));
}

} // extern "C"
