// libupnp serializes every SOAP answer and event with ixmlPrintNode, whose
// printer escapes one character at a time into a buffer that grows by a few
// bytes per realloc: a Browse answer of a few hundred items spends most of
// its time there. libKivUpnp.so links the archive with ixmlPrintNode wrapped
// (-Wl,--wrap), so libupnp's own calls come here; the exported ixmlPrintNode
// stays ixml's. This printer walks the DOM once into one buffer that grows
// geometrically and copies the runs between special characters at once.
//
// The output is ixml's, byte for byte, as observed:
// - In text and attribute values & < > " ' become &amp; &lt; &gt; &quot;
//   &apos;; every other byte is copied. Names and CDATA content are copied.
// - An element prints as <name a="v" ...>, "\r\n" when its first child is an
//   element, the children, </name>, and "\r\n" unless its next sibling is a
//   text node. A text or CDATA node ends its list of siblings: nothing after
//   it is printed.
// - The node asked for prints without its siblings and, if an element,
//   always ends with "\r\n". A document prints its children; an attribute
//   prints as name="value". A missing text or attribute value is empty.
// - Empty output is NULL.
// Other node types, and nodes missing a name, are left to ixml's printer
// for the whole call.

#include <upnp/ixml.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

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
        append(node->nodeValue, std::strlen(node->nodeValue));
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

    void appendEscaped(const char* text)
    {
        for (;;) {
            const std::size_t run = std::strcspn(text, "&<>\"'");
            append(text, run);
            text += run;
            switch (*text) {
            case '\0': return;
            case '&': append("&amp;", 5); break;
            case '<': append("&lt;", 4); break;
            case '>': append("&gt;", 4); break;
            case '"': append("&quot;", 6); break;
            default: append("&apos;", 6); break;
            }
            ++text;
        }
    }

    void append(const char* bytes, std::size_t n)
    {
        if (m_size + n >= m_capacity && !grow(m_size + n + 1))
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
    return __real_ixmlPrintNode(node);
}

} // extern "C"
