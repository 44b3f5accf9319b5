#include "kiv/streamerproxy/GatewayDescription.h"

#include <upnp/ixml.h>
#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace kiv::streamerproxy {

namespace {

const char kWanIp[] = "urn:schemas-upnp-org:service:WANIPConnection:1";
const char kWanPpp[] = "urn:schemas-upnp-org:service:WANPPPConnection:1";
const char kWmfPrefix[] = "Windows Media Format SDK";

IXML_Element* childElement(IXML_Node* parent, const char* name)
{
    for (IXML_Node* node = parent ? ixmlNode_getFirstChild(parent) : nullptr; node;
         node = ixmlNode_getNextSibling(node))
        if (ixmlNode_getNodeType(node) == eELEMENT_NODE && std::strcmp(ixmlNode_getNodeName(node), name) == 0)
            return reinterpret_cast<IXML_Element*>(node);
    return nullptr;
}

std::string elementText(IXML_Element* element)
{
    IXML_Node* text = element ? ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(element)) : nullptr;
    const char* value = text ? ixmlNode_getNodeValue(text) : nullptr;
    return value ? value : "";
}

std::string childText(IXML_Node* parent, const char* name) { return elementText(childElement(parent, name)); }

// The control URL of the service of that type that device lists; empty when none.
std::string controlUrlOf(IXML_Node* device, const char* type)
{
    IXML_Element* list = childElement(device, "serviceList");
    for (IXML_Node* node = list ? ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(list)) : nullptr; node;
         node = ixmlNode_getNextSibling(node)) {
        if (ixmlNode_getNodeType(node) != eELEMENT_NODE || std::strcmp(ixmlNode_getNodeName(node), "service") != 0)
            continue;
        if (childText(node, "serviceType") == type)
            return childText(node, "controlURL");
    }
    return std::string();
}

// The text of the first element of that name in an action's answer.
std::string answerText(IXML_Document* answer, const char* name)
{
    std::string text;
    IXML_NodeList* nodes = answer ? ixmlDocument_getElementsByTagName(answer, name) : nullptr;
    if (IXML_Node* node = nodes ? ixmlNodeList_item(nodes, 0) : nullptr)
        text = elementText(reinterpret_cast<IXML_Element*>(node));
    if (nodes)
        ixmlNodeList_free(nodes);
    return text;
}

bool hasElement(IXML_Document* answer, const char* name)
{
    IXML_NodeList* nodes = answer ? ixmlDocument_getElementsByTagName(answer, name) : nullptr;
    const bool found = nodes && ixmlNodeList_length(nodes) > 0;
    if (nodes)
        ixmlNodeList_free(nodes);
    return found;
}

} // namespace

MappingState mappingStateOf(int error, const char* description, uint16_t internalPort, const std::string& hostName)
{
    if (!description)
        return kNoMapping;
    const std::size_t length = std::strlen(description);
    auto startsWith = [&](const std::string& prefix) {
        return !prefix.empty() && length >= prefix.size() && strncasecmp(description, prefix.c_str(), prefix.size()) == 0;
    };
    if (error == 0 && startsWith(kWmfPrefix))
        return kWmfMapping;
    if (error == 0 && !startsWith(hostName) && !startsWith(std::to_string(internalPort)))
        return kOtherComputer;
    return kOwnMapping;
}

std::string urlHost(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const std::size_t start = scheme + 3;
    const std::size_t end = url.find_first_of(":/", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool findGatewayService(IXML_Document* description, const std::string& location, GatewayService& service)
{
    if (!description)
        return false;
    IXML_NodeList* devices = ixmlDocument_getElementsByTagName(description, "device");
    if (!devices)
        return false;
    IXML_Node* root = ixmlNodeList_item(devices, 0);
    bool found = false;
    // Document order is the walk: a device, its embedded devices, then its siblings.
    for (unsigned long i = 0; !found && i < ixmlNodeList_length(devices); ++i) {
        IXML_Node* device = ixmlNodeList_item(devices, i);
        for (const char* type : {kWanIp, kWanPpp}) {
            const std::string control = controlUrlOf(device, type);
            if (control.empty())
                continue;
            IXML_NodeList* bases = ixmlDocument_getElementsByTagName(description, "URLBase");
            std::string base = bases && ixmlNodeList_length(bases) > 0
                                   ? elementText(reinterpret_cast<IXML_Element*>(ixmlNodeList_item(bases, 0)))
                                   : std::string();
            if (bases)
                ixmlNodeList_free(bases);
            if (base.empty())
                base = location;
            char* absolute = nullptr;
            if (UpnpResolveURL2(base.c_str(), control.c_str(), &absolute) != UPNP_E_SUCCESS || !absolute)
                break;
            service.controlUrl = absolute;
            std::free(absolute);
            service.serviceType = type;
            service.location = location;
            service.host = urlHost(service.controlUrl);
            service.udn = childText(root, "UDN");
            service.friendlyName = childText(root, "friendlyName");
            service.manufacturer = childText(root, "manufacturer");
            found = !service.host.empty();
            break;
        }
    }
    ixmlNodeList_free(devices);
    return found;
}

MappingEntry readMappingEntry(IXML_Document* answer)
{
    MappingEntry entry;
    entry.described = hasElement(answer, "NewPortMappingDescription");
    entry.description = answerText(answer, "NewPortMappingDescription");
    const unsigned long port = std::strtoul(answerText(answer, "NewInternalPort").c_str(), nullptr, 10);
    entry.internalPort = port <= 65535 ? static_cast<uint16_t>(port) : 0;
    entry.internalClient = answerText(answer, "NewInternalClient");
    entry.enabled = std::atoi(answerText(answer, "NewEnabled").c_str());
    entry.leaseDuration = static_cast<uint32_t>(std::strtoul(answerText(answer, "NewLeaseDuration").c_str(), nullptr, 10));
    return entry;
}

} // namespace kiv::streamerproxy
