/*
 * Finds pins and filters in a capture graph, connects them, and logs what a graph or a device
 * category holds. connectFilters resolves the text for each end through getPinByDescription, which
 * tries a crossbar input, then an index, then a name, and only then joins the two pins. Directions
 * are passed as numbers: 0 is input, anything else is output. The functions keep no state between
 * calls; pins are handed out as plain pointers and filters as FilterRef.
 */
#include "kiv/tunercapture/DeviceDecodeUtils.h"

#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/CrossbarControl.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/StringCompareNoCase.h"

using namespace kiv::capture;

namespace {

PinDirection toDirection(int direction) { return direction == 0 ? PinDirection::Input : PinDirection::Output; }

} // namespace

HRESULT DeviceDecodeUtils::getPin(BaseFilter* filter, int direction, int n, Pin** pin)
{
    if (!filter || !pin)
        return E_POINTER;
    *pin = nullptr;
    int seen = 0;
    for (Pin* candidate : filter->pins()) {
        if (candidate->direction() != toDirection(direction))
            continue;
        // Only pins of the wanted direction are counted, from 0. With the pins in, out, out,
        // output 1 is the third pin. Running past the last one gives E_FAIL, which callers use to
        // end their loops.
        if (seen++ == n) {
            *pin = candidate;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT DeviceDecodeUtils::getPinByName(BaseFilter* filter, int direction, const std::wstring& name, Pin** pin)
{
    if (!filter || !pin)
        return E_POINTER;
    *pin = nullptr;
    for (Pin* candidate : filter->pins()) {
        if (candidate->direction() == toDirection(direction) && equalsNoCaseInLocale(candidate->name(), name)) {
            *pin = candidate;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT DeviceDecodeUtils::findCrossBarPin(BaseFilter* filter, long physicalType, Pin** pin)
{
    auto* crossbar = dynamic_cast<CrossbarControl*>(filter);
    // A filter that is null or not a crossbar fails here too, so callers may try this on any
    // filter.
    if (!crossbar || !pin)
        return E_POINTER;
    long outputs = 0, inputs = 0;
    const HRESULT hr = crossbar->pinCounts(outputs, inputs);
    if (FAILED(hr)) {
        logWarn(L"findCrossBarPin get_PinCounts error %X ", hr);
        return hr;
    }
    for (long i = 0; i < inputs; ++i) {
        long type = 0;
        // The crossbar's input index is used as the input pin number as well. This relies on the
        // filter listing its input pins in crossbar order.
        if (SUCCEEDED(crossbar->pinPhysicalType(true, i, type)) && type == physicalType)
            return getPin(filter, 0, static_cast<int>(i), pin);
    }
    return E_FAIL;
}

HRESULT DeviceDecodeUtils::getPinByDescription(BaseFilter* filter, int direction, const std::wstring& description,
                                               Pin** pin)
{
    // The two placeholders have a meaning only for inputs. If no crossbar input fits, the text
    // falls through and is tried as a pin name.
    if (direction == 0) {
        long physical = 0;
        if (equalsNoCaseInLocale(description, L"%tvtuner%"))
            physical = kPhysicalVideoTuner;
        else if (equalsNoCaseInLocale(description, L"%audiotuner%"))
            physical = kPhysicalAudioTuner;
        if (physical && SUCCEEDED(findCrossBarPin(filter, physical, pin)) && *pin)
            return S_OK;
    }
    int index = 0;
    // The index is tried before the name, so a pin whose name is only digits cannot be reached by
    // that name.
    if (parseIndex(description, index))
        return getPin(filter, direction, index, pin);
    return getPinByName(filter, direction, description, pin);
}

// True only if the whole text is digits: "12" gives 12, while "1a" is refused with out left at 1.
// An empty text counts as index 0, so an empty pin description picks the first pin.
bool DeviceDecodeUtils::parseIndex(const std::wstring& text, int& out)
{
    out = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        out = out * 10 + (text[i] - L'0');
    return i == text.size();
}

// Looks at the types the pin offers, not at the type of a connection, so it also works on
// unconnected pins.
bool DeviceDecodeUtils::pinHasMajorType(Pin* pin, const Guid& major)
{
    if (!pin)
        return false;
    for (const auto& type : pin->preferredTypes())
        if (type.majorType == major)
            return true;
    return false;
}

bool DeviceDecodeUtils::pinHasMediaSubtype(Pin* pin, const Guid& subtype)
{
    if (!pin)
        return false;
    for (const auto& type : pin->preferredTypes())
        if (type.subtype == subtype)
            return true;
    return false;
}

HRESULT DeviceDecodeUtils::connectFilters(FilterGraph* graph, BaseFilter* source, const std::wstring& sourcePin,
                                          BaseFilter* sink, const std::wstring& sinkPin)
{
    Pin* out = nullptr;
    HRESULT hr = getPinByDescription(source, 1, sourcePin, &out);
    if (FAILED(hr) || !out) {
        logWarn(L"could not get source pin %X", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    Pin* in = nullptr;
    hr = getPinByDescription(sink, 0, sinkPin, &in);
    if (FAILED(hr) || !in) {
        logWarn(L"could not get sink pin %X", hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    // A source pin in use counts as success, whichever filter it leads to. S_OK therefore does not
    // prove that it reaches this sink.
    if (out->connectedTo()) {
        logWarn(L"source pin already connected ");
        return S_OK;
    }
    if (!graph)
        return E_POINTER;
    hr = graph->connect(out, in);
    if (FAILED(hr))
        logWarn(L"can't connect pins %X", hr);
    return hr;
}

// Follows the first connected pin of the given direction: 0 leads upstream, 1 downstream. Further
// connections of the filter are not looked at.
HRESULT DeviceDecodeUtils::getNextFilter(BaseFilter* filter, int direction, FilterRef* next)
{
    if (!filter || !next)
        return E_POINTER;
    next->reset();
    for (Pin* pin : filter->pins()) {
        if (pin->direction() != toDirection(direction))
            continue;
        Pin* peer = pin->connectedTo();
        if (!peer)
            continue;
        // The pin gives only a bare filter, so an owning reference is fetched from its graph, or
        // from the filter itself if the graph does not know it. E_UNEXPECTED means nobody owns it.
        FilterGraph* graph = peer->filter().graph();
        *next = graph ? graph->find(&peer->filter()) : nullptr;
        if (!*next)
            *next = peer->filter().weak_from_this().lock();
        return *next ? S_OK : E_UNEXPECTED;
    }
    return E_FAIL;
}

void DeviceDecodeUtils::removeAllFilters(FilterGraph* graph)
{
    if (!graph)
        return;
    // The list is fetched again after each removal. The break is needed because a filter that
    // cannot be removed would stay at the front and the loop would never end.
    for (auto filters = graph->filters(); !filters.empty(); filters = graph->filters())
        if (FAILED(graph->removeFilter(filters.front())))
            break;
}

// The name may be a friendly name or a device path, and the first match wins. Both outputs keep
// their old values when nothing matches.
bool DeviceDecodeUtils::findDeviceFilter(const Guid& category, const std::wstring& name, std::wstring& devicePath,
                                         std::wstring& friendlyName)
{
    for (const auto& device : DeviceCatalogue::devices(category)) {
        if (equalsNoCaseInLocale(device.friendlyName, name) || equalsNoCaseInLocale(device.devicePath, name)) {
            devicePath = device.devicePath;
            friendlyName = device.friendlyName;
            return true;
        }
    }
    return false;
}

HRESULT DeviceDecodeUtils::dumpPins(BaseFilter* filter)
{
    if (!filter)
        return E_POINTER;
    for (Pin* pin : filter->pins())
        logInfo(L"--->Pin Name %ls, Direction %d", pin->name().c_str(), static_cast<int>(pin->direction()));
    return S_OK;
}

HRESULT DeviceDecodeUtils::dumpCategory(const Guid& category)
{
    for (const auto& device : DeviceCatalogue::devices(category)) {
        logInfo(L"-->Filter  FriendlyName %ls", device.friendlyName.c_str());
        logInfo(L"-->Filter DevicePath %ls", device.devicePath.c_str());
        // A device has to be bound to a filter before its pins can be listed; dumpPins turns a
        // null filter away.
        FilterRef filter = device.bind();
        dumpPins(filter.get());
    }
    return S_OK;
}

void DeviceDecodeUtils::dumpTunerFilters(bool digital)
{
    logInfo(L"##### Dumping TV Tuner filters #####");
    struct Entry {
        const wchar_t* line;
        const Guid* category;
    };
    static const Entry kDigital[] = {
        {L"-> Dumping KSCATEGORY_BDA_NETWORK_TUNER", &guids::kCategoryBdaNetworkTuner},
        {L"-> Dumping KSCATEGORY_BDA_RECEIVER_COMPONENT", &guids::kCategoryBdaReceiver},
    };
    static const Entry kAnalog[] = {
        {L"-> Dumping KSCATEGORY_TVTUNER", &guids::kCategoryTvTuner},
        {L"-> Dumping KSCATEGORY_TVAUDIO", &guids::kCategoryTvAudio},
        {L"-> Dumping KSCATEGORY_CROSSBAR", &guids::kCategoryCrossbar},
        {L"-> Dumping KSCATEGORY_CAPTURE", &guids::kCategoryCapture},
        {L"-> Dumping KSCATEGORY_MULTIPLEXER", &guids::kCategoryMultiplexer},
        {L"-> Dumping KSCATEGORY_ENCODER", &guids::kCategoryEncoder},
    };
    if (digital) {
        for (const auto& entry : kDigital) {
            logInfo(entry.line);
            dumpCategory(*entry.category);
        }
    } else {
        for (const auto& entry : kAnalog) {
            logInfo(entry.line);
            dumpCategory(*entry.category);
        }
    }
    logInfo(L"##### End of dumping TV Tuner filters #####");
}

HRESULT FindFilter(FilterGraph* graph, const std::wstring& part, FilterRef* filter)
{
    if (!graph || !filter)
        return E_POINTER;
    for (const auto& candidate : graph->filters()) {
        // A case-sensitive match on part of the name; the first filter in the graph's order wins,
        // and *filter is left alone if there is none.
        if (candidate->name().find(part) != std::wstring::npos) {
            *filter = candidate;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT DumpFilterGraph(FilterGraph* graph)
{
    if (!graph)
        return E_POINTER;
    int count = 0;
    for (const auto& filter : graph->filters()) {
        // At most 31 names are logged; a larger graph still returns S_OK.
        if (count++ >= 31)
            break;
        logInfo(L"DumpFilterGraph() %ls", filter->name().c_str());
    }
    return S_OK;
}

// Appends to list without clearing it. "a,,b" split at "," adds "a", "" and "b", and a text
// without the separator is added whole.
void splitString(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& list)
{
    // An empty separator is found at every position without moving forward, so the loop below
    // would not end.
    if (separator.empty()) {
        list.push_back(text);
        return;
    }
    size_t from = 0;
    for (size_t at = text.find(separator); at != std::wstring::npos; at = text.find(separator, from)) {
        list.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    list.push_back(text.substr(from));
}
