#pragma once
// A capture device model as its definition file describes it: which filters
// make up its graph, in which roles, how they connect, and from which filter
// and pins the stream is taken. The plain lists describe a graph that ends
// in an MPEG-2 stream, the raw lists one that ends in video and audio pins.

#include "kiv/platform/capture/BaseFilter.h"

#include <string>
#include <vector>

struct DeviceFilterDefinition {
    std::wstring role; ///< "capture", "encoder", "tunerdevice", ...
    std::wstring name; ///< a filter name or a placeholder ("%soundcard%")
    int belongsToDevice{0};
    kiv::capture::FilterRef filter; ///< set by the graph builder
};

struct DeviceConnectionDefinition {
    std::wstring sourceFilter;
    std::wstring sourcePin;
    std::wstring sinkFilter;
    std::wstring sinkPin;
};

struct DeviceInterfaceDefinition {
    std::wstring role;
    std::wstring videoPin;
    std::wstring audioPin;
    std::wstring mpeg2Pin;
};

struct DeviceDefinition {
    std::wstring deviceId; ///< lower case; occurs in the device path
    std::wstring commercialName;
    std::wstring captureName;
    bool tv{false};
    bool radio{false};
    bool hasEncoderPlaceholder{false};
    int analog{1};
    std::vector<DeviceFilterDefinition> filters;
    std::vector<DeviceConnectionDefinition> connections;
    DeviceInterfaceDefinition interface;
    std::vector<DeviceFilterDefinition> rawFilters;
    std::vector<DeviceConnectionDefinition> rawConnections;
    DeviceInterfaceDefinition rawInterface;
};
