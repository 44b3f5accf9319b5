#pragma once
// Reads the device definition files, "KivDeviceDefinitions.xml" first (its
// records win) and then "DeviceDefinitions.xml", into records, and finds the
// record of a device by its device path and friendly name. A file without a
// root, or a device without devid, capabilities or tv, is logged and skipped.

#include "kiv/tunercapture/DeviceDefinition.h"

#include "kiv/platform/OleAuto.h"

#include <string>
#include <vector>

class TiXmlElement;

class DeviceDefinitionParser {
public:
    /// 0 when the first file was read, else the second file's result.
    int parseDeviceDefinitions();
    /// 0 when read (also without devices), -1 when it cannot be loaded or
    /// has no root element.
    int parseDeviceDefinitionFileWithPath(const std::wstring& fileName);
    /// The first record whose device id occurs in devicePath (with its case)
    /// and whose capture name is friendlyName without case; E_FAIL when none.
    HRESULT getDeviceDefinition(const std::wstring& friendlyName, const std::wstring& devicePath,
                                DeviceDefinition& definition) const;
    /// The definition of a webcam no file describes; always 0.
    static HRESULT getWebcamDefinition(const std::wstring& devicePath, DeviceDefinition& definition);
    /// The definition of a V4L2 card's tuner input ("@device:v4l2:" paths),
    /// which no file describes: its tuner feeds its capture filter through
    /// its crossbar, and the capture filter's raw pins give the stream. E_FAIL for another path.
    static HRESULT getV4l2TunerDefinition(const std::wstring& friendlyName, const std::wstring& devicePath,
                                          DeviceDefinition& definition);

    const std::vector<DeviceDefinition>& definitions() const { return m_definitions; }

private:
    static void readFilters(const TiXmlElement* list, DeviceDefinition& definition,
                            std::vector<DeviceFilterDefinition>& filters);
    static void readConnections(const TiXmlElement* list, DeviceDefinition& definition,
                                std::vector<DeviceConnectionDefinition>& connections);
    static void readInterface(const TiXmlElement* element, DeviceInterfaceDefinition& interface);

    std::vector<DeviceDefinition> m_definitions;
};
