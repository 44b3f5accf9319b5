#pragma once
// The graph operations the capture plug-in repeats: finding pins by
// direction, position, name, crossbar input or media type, connecting
// filters by the pin texts of the device definitions, finding filters and
// devices, emptying a graph and logging graphs, pins and device categories.
// Pin texts: "%tvtuner%"/"%audiotuner%" name a crossbar's tuner input, a
// text of digits (or "") a position among the pins of the direction, any
// other text a pin name compared without case.

#include "kiv/platform/capture/BaseFilter.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/Guid.h"

#include <string>
#include <vector>

class DeviceDecodeUtils {
public:
    virtual ~DeviceDecodeUtils() = default;

    /// The n-th pin (from 0) of that direction (0 input, 1 output).
    static HRESULT getPin(kiv::capture::BaseFilter* filter, int direction, int n, kiv::capture::Pin** pin);
    static HRESULT getPinByName(kiv::capture::BaseFilter* filter, int direction, const std::wstring& name,
                                kiv::capture::Pin** pin);
    /// The crossbar input of that physical type.
    static HRESULT findCrossBarPin(kiv::capture::BaseFilter* filter, long physicalType, kiv::capture::Pin** pin);
    static HRESULT getPinByDescription(kiv::capture::BaseFilter* filter, int direction,
                                       const std::wstring& description, kiv::capture::Pin** pin);
    /// The leading digits of text; true when nothing follows them.
    static bool parseIndex(const std::wstring& text, int& out);
    static bool pinHasMajorType(kiv::capture::Pin* pin, const kiv::capture::Guid& major);
    static bool pinHasMediaSubtype(kiv::capture::Pin* pin, const kiv::capture::Guid& subtype);

    static HRESULT connectFilters(kiv::capture::FilterGraph* graph, kiv::capture::BaseFilter* source,
                                  const std::wstring& sourcePin, kiv::capture::BaseFilter* sink,
                                  const std::wstring& sinkPin);

    /// The filter of the graph across the first connected pin of direction.
    static HRESULT getNextFilter(kiv::capture::BaseFilter* filter, int direction, kiv::capture::FilterRef* next);
    static void removeAllFilters(kiv::capture::FilterGraph* graph);
    /// The device of the category whose friendly name or device path is
    /// name, compared without case.
    static bool findDeviceFilter(const kiv::capture::Guid& category, const std::wstring& name,
                                 std::wstring& devicePath, std::wstring& friendlyName);

    static HRESULT dumpPins(kiv::capture::BaseFilter* filter);
    static HRESULT dumpCategory(const kiv::capture::Guid& category);
    static void dumpTunerFilters(bool digital);
};

/// The first filter of the graph whose name contains part (with its case).
HRESULT FindFilter(kiv::capture::FilterGraph* graph, const std::wstring& part, kiv::capture::FilterRef* filter);
/// Logs the names of the first 31 filters of the graph.
HRESULT DumpFilterGraph(kiv::capture::FilterGraph* graph);
/// Appends the pieces of text between separators (empty ones kept).
void splitString(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& list);
