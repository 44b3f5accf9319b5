#include "kiv/dms/IXmlUtils.h"

#include "kiv/foundation/XmlText.h"

#include <memory>

namespace {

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
    // The system's one XML text rule, shared with the device description
    // and the SOAP printer, so no writer lets a character through that
    // another would refuse.
    kiv::foundation::appendXmlEscaped(out, text.data(), text.size());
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
