#include "kiv/dms/IXmlUtils.h"


#include <memory>

namespace {

const char* entityOf(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    default: return nullptr;
    }
}

struct NodeListFree {
    void operator()(IXML_NodeList* list) const { ixmlNodeList_free(list); }
};

} // namespace

std::string IXmlUtils::escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    appendEscaped(out, text);
    return out;
}

void IXmlUtils::appendEscaped(std::string& out, const std::string& text)
{
    // One pass over the bytes: a page of answers escapes hundreds of values,
    // and find_first_of with a set searches the set once per character.
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p != end; ++p) {
        const char* entity = entityOf(*p);
        if (!entity) continue;
        out.append(run, static_cast<size_t>(p - run));
        out += entity;
        run = p + 1;
    }
    out.append(run, static_cast<size_t>(end - run));
}

std::string IXmlUtils::getDocumentNodeValue(IXML_Document* document, const std::string& tagName)
{
    std::unique_ptr<IXML_NodeList, NodeListFree> list(
        document ? ixmlDocument_getElementsByTagName(document, tagName.c_str()) : nullptr);
    if (!list) throw Exception("getDocumentNodeValue: failed to get " + tagName + " list");
    const unsigned long count = ixmlNodeList_length(list.get());
    if (count != 1)
        throw Exception("getDocumentNodeValue: invalid number of " + tagName + ": " + std::to_string(count));
    IXML_Node* element = ixmlNodeList_item(list.get(), 0);
    if (!element) throw Exception("getDocumentNodeValue: failed to get " + tagName + " node");
    IXML_Node* child = ixmlNode_getFirstChild(element);
    if (!child) return std::string();
    const unsigned short type = static_cast<unsigned short>(ixmlNode_getNodeType(child));
    if (type != eTEXT_NODE)
        throw Exception("getDocumentNodeValue: " + tagName + " child not a text node (" + std::to_string(type) + ")");
    const char* value = ixmlNode_getNodeValue(child);
    return value ? std::string(value) : std::string();
}
