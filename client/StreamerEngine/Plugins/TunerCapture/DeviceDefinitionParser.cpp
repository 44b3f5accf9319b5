/*
 * Loads device definitions from two XML files, finds the one that fits a given device, and builds
 * definitions in code for V4L2 tuners and webcams. parseDeviceDefinitions has to run before
 * getDeviceDefinition, which returns the first match in the order of loading. A definition
 * describes a plain and a raw graph, each by an interface, filters and connections that refer to
 * filters by role. A plain graph that contains the software encoder placeholder is cut before it
 * and becomes the raw one; readFilters finds the placeholder and readConnections depends on that,
 * so their order matters.
 */
#include "kiv/tunercapture/DeviceDefinitionParser.h"

#include "kiv/tunercapture/CDevicesHandler.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <tinyxml.h>

#include <cwctype>

namespace {

// A missing attribute reads as an empty text, so optional attributes need no test, and isTrue
// takes an absent one for false.
std::wstring attribute(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? kiv::platform::utf8ToWide(value) : std::wstring();
}

std::wstring lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

bool isTrue(const TiXmlElement* element, const char* name) { return equalsNoCase(attribute(element, name), L"true"); }

} // namespace

// Both files are read in any case, and one readable file is enough for 0. Entries of the first
// file come earlier in the list and so win over equal ones of the second.
int DeviceDefinitionParser::parseDeviceDefinitions()
{
    const int first = parseDeviceDefinitionFileWithPath(L"KivDeviceDefinitions.xml");
    const int second = parseDeviceDefinitionFileWithPath(L"DeviceDefinitions.xml");
    return first == 0 ? 0 : second;
}

int DeviceDefinitionParser::parseDeviceDefinitionFileWithPath(const std::wstring& fileName)
{
    logInfo(L"DeviceDefinitionParser::parseDeviceDefinitionFileWithPath %ls", fileName.c_str());
    TiXmlDocument document;
    if (!CDevicesHandler::loadXmlDeviceDB(fileName, document)) {
        logError(L"Can't load xml definition file");
        return -1;
    }
    const TiXmlElement* root = document.RootElement();
    if (!root) {
        logError(L"Empty xml definition file");
        return -1;
    }
    for (const TiXmlElement* device = root->FirstChildElement(); device; device = device->NextSiblingElement()) {
        DeviceDefinition definition;
        definition.deviceId = lower(attribute(device, "devid"));
        definition.captureName = attribute(device, "capturename");
        definition.commercialName = attribute(device, "commercialname");
        // An empty id would be found in every device path, so such an entry could match devices it
        // was not written for.
        if (definition.deviceId.empty()) {
            logWarn(L"deviceId attribute not defined for ");
            continue;
        }
        const TiXmlElement* capabilities = device->FirstChildElement("capabilities");
        if (!capabilities) {
            logWarn(L"capabilities not defined for %ls", definition.deviceId.c_str());
            continue;
        }
        definition.tv = isTrue(capabilities, "tv");
        definition.radio = isTrue(capabilities, "radio");
        // Without a bda attribute of "true" the device counts as analog.
        definition.analog = isTrue(capabilities, "bda") ? 0 : 1;
        const TiXmlElement* tv = device->FirstChildElement("tv");
        if (!tv) {
            logWarn(L"tv not defined for %ls", definition.deviceId.c_str());
            continue;
        }
        readInterface(tv->FirstChildElement("interface"), definition.interface);
        readInterface(tv->FirstChildElement("rawinterface"), definition.rawInterface);
        // The interface must be read before the filters, because a placeholder overwrites its
        // role. The filters must be read before the connections, which compare against that role.
        readFilters(tv->FirstChildElement("filters"), definition, definition.filters);
        readFilters(tv->FirstChildElement("rawfilters"), definition, definition.rawFilters);
        readConnections(tv->FirstChildElement("connections"), definition, definition.connections);
        readConnections(tv->FirstChildElement("rawconnections"), definition, definition.rawConnections);
        if (definition.hasEncoderPlaceholder) {
            // A software encoder stands in the plain graph: it is built raw,
            // up to the filter before the encoder.
            definition.rawInterface = definition.interface;
            definition.rawFilters = definition.filters;
            definition.rawConnections = definition.connections;
            // Only the lists are emptied. The interface stays in both halves and names the last
            // filter before the encoder, with the pins that fed it.
            definition.filters.clear();
            definition.connections.clear();
        }
        m_definitions.push_back(definition);
    }
    return 0;
}

void DeviceDefinitionParser::readInterface(const TiXmlElement* element, DeviceInterfaceDefinition& interface)
{
    if (!element)
        return;
    interface.role = attribute(element, "cat");
    interface.audioPin = attribute(element, "audio");
    interface.videoPin = attribute(element, "video");
    interface.mpeg2Pin = attribute(element, "mpeg2");
}

void DeviceDefinitionParser::readFilters(const TiXmlElement* list, DeviceDefinition& definition,
                                         std::vector<DeviceFilterDefinition>& filters)
{
    if (!list)
        return;
    std::wstring lastRole;
    for (const TiXmlElement* element = list->FirstChildElement(); element; element = element->NextSiblingElement()) {
        DeviceFilterDefinition filter;
        filter.role = attribute(element, "cat");
        filter.name = attribute(element, "name");
        // With the roles tvtuner, crossbar, capture and then the placeholder, the first three
        // filters are kept and the interface role becomes "capture".
        if (equalsNoCase(filter.name, L"%videoencoder%")) {
            definition.hasEncoderPlaceholder = true;
            definition.interface.role = lastRole;
        } else {
            lastRole = filter.role;
        }
        filter.belongsToDevice = isTrue(element, "checkdevice") ? 1 : 0;
        // Drops the placeholder and all filters after it. A later call for the raw list adds
        // nothing either; that list is replaced by the plain one afterwards.
        if (!definition.hasEncoderPlaceholder)
            filters.push_back(filter);
    }
}

void DeviceDefinitionParser::readConnections(const TiXmlElement* list, DeviceDefinition& definition,
                                             std::vector<DeviceConnectionDefinition>& connections)
{
    if (!list)
        return;
    bool cut = false;
    for (const TiXmlElement* element = list->FirstChildElement(); element; element = element->NextSiblingElement()) {
        DeviceConnectionDefinition connection;
        connection.sourceFilter = attribute(element, "sourcefilter");
        connection.sourcePin = attribute(element, "sourcepin");
        connection.sinkFilter = attribute(element, "sinkfilter");
        connection.sinkPin = attribute(element, "sinkpin");
        // A connection from the last kept filter to an encoder is not stored. Its source pin
        // becomes the interface's pin instead: "Video Capture" leading to videncoder makes
        // videoPin "Video Capture".
        if (definition.hasEncoderPlaceholder && equalsNoCase(connection.sourceFilter, definition.interface.role)) {
            if (equalsNoCase(connection.sinkFilter, L"videncoder"))
                definition.interface.videoPin = connection.sourcePin;
            else if (equalsNoCase(connection.sinkFilter, L"audencoder"))
                definition.interface.audioPin = connection.sourcePin;
            cut = true;
            continue;
        }
        // Everything listed after the first cut is dropped, so the file has to list the
        // connections upstream of the encoder first.
        if (!cut)
            connections.push_back(connection);
    }
}

HRESULT DeviceDefinitionParser::getDeviceDefinition(const std::wstring& friendlyName, const std::wstring& devicePath,
                                                    DeviceDefinition& definition) const
{
    for (const DeviceDefinition& candidate : m_definitions) {
        // The search in the path is case-sensitive and ids are stored in lower case, so the path
        // must carry the id in lower case. The capture name must match as well, in any case.
        if (devicePath.find(candidate.deviceId) != std::wstring::npos &&
            equalsNoCase(candidate.captureName, friendlyName)) {
            definition = candidate;
            return 0;
        }
    }
    return E_FAIL;
}

HRESULT DeviceDefinitionParser::getV4l2TunerDefinition(const std::wstring& friendlyName,
                                                       const std::wstring& devicePath, DeviceDefinition& definition)
{
    // rfind with position 0 tests only the start of the text. Any other device is refused before
    // definition is touched.
    if (lower(devicePath).rfind(L"@device:v4l2:", 0) != 0)
        return E_FAIL;
    definition = DeviceDefinition();
    definition.deviceId = lower(devicePath);
    definition.captureName = friendlyName;
    definition.tv = true;
    definition.analog = 1;
    definition.rawInterface.role = L"capture";
    definition.rawInterface.videoPin = L"Video Capture";
    definition.rawInterface.audioPin = L"Audio Capture";
    // The catalogue names a card's tuner and crossbar after its capture input.
    definition.rawFilters.push_back({L"capture", friendlyName, 1, nullptr});
    // For a capture input called "Card" the graph looks for "Card Crossbar" and "Card Tuner".
    definition.rawFilters.push_back({L"crossbar", friendlyName + L" Crossbar", 1, nullptr});
    definition.rawFilters.push_back({L"tvtuner", friendlyName + L" Tuner", 1, nullptr});
    // Picture and sound take the same way, from tuner to crossbar to capture. The filter names
    // used here are the roles given above.
    definition.rawConnections.push_back({L"tvtuner", L"Analog Video", L"crossbar", L"Video Tuner In"});
    definition.rawConnections.push_back({L"tvtuner", L"Analog Audio", L"crossbar", L"Audio Tuner In"});
    definition.rawConnections.push_back({L"crossbar", L"Video Decoder Out", L"capture", L"Analog Video In"});
    definition.rawConnections.push_back({L"crossbar", L"Audio Decoder Out", L"capture", L"Analog Audio In"});
    return 0;
}

// Accepts any path and fills in only the raw half; the plain half stays as the caller passed it.
HRESULT DeviceDefinitionParser::getWebcamDefinition(const std::wstring& devicePath, DeviceDefinition& definition)
{
    definition.deviceId = lower(devicePath);
    definition.commercialName.clear();
    definition.captureName.clear();
    definition.tv = false;
    definition.radio = false;
    definition.analog = 1;
    // The pin names stay empty. In GrabberSink::renderGrabbers an empty pin name means that the
    // builder picks the pin by media type.
    definition.rawInterface = DeviceInterfaceDefinition();
    definition.rawInterface.role = L"capture";
    definition.rawFilters.clear();
    definition.rawFilters.push_back({L"capture", L"", 1, nullptr});
    definition.rawFilters.push_back({L"audcapture", L"%soundcard%", 0, nullptr});
    definition.rawConnections.clear();
    return 0;
}
