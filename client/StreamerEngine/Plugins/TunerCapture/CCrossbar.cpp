#include "kiv/tunercapture/CCrossbar.h"

#include "kiv/foundation/CBBLog.h"

using namespace kiv::capture;

namespace {

bool isAudio(long physicalType) { return physicalType >= 0x1000; }

} // namespace

CCrossbar::CCrossbar(Pin* startingPin, HRESULT& result) : m_startingPin(startingPin)
{
    result = collectRoutings(m_startingPin, &m_root, 0);
    if (result < 0)
        clearRoutings();
}

CCrossbar::~CCrossbar() { clearRoutings(); }

const wchar_t* CCrossbar::physicalTypeName(long physicalType)
{
    switch (physicalType) {
    case 1: return L"Video Tuner";
    case 2: return L"Video Composite";
    case 3: return L"Video SVideo";
    case 4: return L"Video RGB";
    case 5: return L"Video YRYBY";
    case 6: return L"Video SerialDigital";
    case 7: return L"Video ParallelDigital";
    case 8: return L"Video SCSI";
    case 9: return L"Video AUX";
    case 10: return L"Video 1394";
    case 11: return L"Video USB";
    case 12: return L"Video Decoder";
    case 13: return L"Video Encoder";
    case 4096: return L"Audio Tuner";
    case 4097: return L"Audio Line";
    case 4098: return L"Audio Mic";
    case 4099: return L"Audio AESDigital";
    case 4100: return L"Audio SPDIFDigital";
    case 4101: return L"Audio SCSI";
    case 4102: return L"Audio AUX";
    case 4103: return L"Audio 1394";
    case 4104: return L"Audio USB";
    case 4105: return L"Audio Decoder";
    default: return L"Unknown";
    }
}

Pin* CCrossbar::pinAtIndex(BaseFilter& filter, long index, bool isInput)
{
    auto* crossbar = dynamic_cast<CrossbarControl*>(&filter);
    long outputs = 0, inputs = 0;
    if (!crossbar || crossbar->pinCounts(outputs, inputs) < 0 || index < 0)
        return nullptr;
    // A crossbar lists its inputs first, then its outputs.
    const std::vector<Pin*> pins = filter.pins();
    const long at = isInput ? index : index + inputs;
    return at < static_cast<long>(pins.size()) ? pins[static_cast<size_t>(at)] : nullptr;
}

long CCrossbar::pinIndex(BaseFilter& filter, const Pin* pin, bool isInput)
{
    auto* crossbar = dynamic_cast<CrossbarControl*>(&filter);
    long outputs = 0, inputs = 0;
    if (!crossbar || crossbar->pinCounts(outputs, inputs) < 0)
        return -1;
    const std::vector<Pin*> pins = filter.pins();
    for (size_t i = 0; i < pins.size(); ++i)
        if (pins[i] == pin)
            return isInput ? static_cast<long>(i) : static_cast<long>(i) - inputs;
    return -1;
}

HRESULT CCrossbar::collectRoutings(Pin* input, CrossbarRouting* step, int depth)
{
    if (!input || !step)
        return E_POINTER;
    Pin* output = input->connectedTo();
    if (!output)
        return depth == 0 ? E_FAIL : S_FALSE; // a terminal: the physical connector
    BaseFilter& filter = output->filter();
    auto* crossbar = dynamic_cast<CrossbarControl*>(&filter);
    if (!crossbar)
        return depth == 0 ? E_FAIL : S_FALSE; // a filter that is no crossbar ends the chain
    FilterRef held = filter.shared_from_this();

    long outputs = 0, inputs = 0;
    crossbar->pinCounts(outputs, inputs);
    const long outputIndex = pinIndex(filter, output, false);
    long outputRelated = -1, outputType = 0;
    crossbar->relatedPin(false, outputIndex, outputRelated);
    crossbar->pinPhysicalType(false, outputIndex, outputType);

    for (long in = 0; in < inputs; ++in) {
        long related = -1, type = 0;
        crossbar->relatedPin(true, in, related);
        crossbar->pinPhysicalType(true, in, type);
        if (isAudio(type) || crossbar->canRoute(outputIndex, in) != S_OK)
            continue;
        Pin* inputPin = pinAtIndex(filter, in, true);
        CrossbarRouting next;
        next.right = step;
        step->left = &next;
        step->crossbar = crossbar;
        step->crossbarFilter = held;
        step->videoInputIndex = in;
        step->videoOutputIndex = outputIndex;
        step->audioInputIndex = related;
        step->audioOutputIndex = outputRelated;
        step->inputPhysicalType = type;
        step->outputPhysicalType = outputType;
        step->depth = depth;
        if (collectRoutings(inputPin, &next, depth + 1) == S_FALSE) {
            step->left = nullptr;
            storeRouting(step);
        }
        step->left = nullptr;
    }
    return S_OK;
}

HRESULT CCrossbar::storeRouting(const CrossbarRouting* step)
{
    const int size = step->depth + 1;
    std::unique_ptr<CrossbarRouting[]> routing(new (std::nothrow) CrossbarRouting[static_cast<size_t>(size)]);
    if (!routing)
        return E_FAIL;
    // Index 0 is the most upstream crossbar; the right links lead downstream.
    const CrossbarRouting* from = step;
    for (int i = 0; i < size && from; ++i, from = from->right)
        routing[i] = *from;
    for (int i = 0; i < size; ++i) {
        routing[i].left = i > 0 ? &routing[i - 1] : nullptr;
        routing[i].right = i + 1 < size ? &routing[i + 1] : nullptr;
    }
    m_routings.push_back(std::move(routing));
    m_routingSizes.push_back(size);
    return S_OK;
}

void CCrossbar::clearRoutings()
{
    m_routings.clear(); // each step's reference on its crossbar goes with it
    m_routingSizes.clear();
}

HRESULT CCrossbar::getRoutingCount(int* count) const
{
    if (!count)
        return E_POINTER;
    *count = static_cast<int>(m_routings.size());
    return S_OK;
}

HRESULT CCrossbar::getInputType(int index, int* physicalType) const
{
    if (!physicalType)
        return E_POINTER;
    if (index < 0 || index >= static_cast<int>(m_routings.size()))
        return E_FAIL;
    *physicalType = static_cast<int>(m_routings[static_cast<size_t>(index)][0].inputPhysicalType);
    return S_OK;
}

HRESULT CCrossbar::getInputName(int index, wchar_t* buffer, int size) const
{
    if (index < 0 || index >= static_cast<int>(m_routings.size()) || !buffer || size <= 0)
        return E_FAIL;
    const wchar_t* name = physicalTypeName(m_routings[static_cast<size_t>(index)][0].inputPhysicalType);
    int i = 0;
    for (; i < size - 1 && name[i]; ++i)
        buffer[i] = name[i];
    buffer[i] = 0;
    return S_OK;
}

HRESULT CCrossbar::Routing(int index)
{
    if (index < 0 || index >= static_cast<int>(m_routings.size()))
        return E_FAIL;
    const CrossbarRouting* routing = m_routings[static_cast<size_t>(index)].get();
    const int size = m_routingSizes[static_cast<size_t>(index)];
    HRESULT result = E_FAIL;
    for (int i = 0; i < size; ++i) {
        const CrossbarRouting& step = routing[i];
        result = step.crossbar->route(step.videoOutputIndex, step.videoInputIndex);
        if (step.audioOutputIndex != -1 && step.audioInputIndex != -1)
            step.crossbar->route(step.audioOutputIndex, step.audioInputIndex);
        logInfo(L"CCrossbar::Routing, VideoOutIndex=%d VideoInIndex=%d", static_cast<int>(step.videoOutputIndex),
                static_cast<int>(step.videoInputIndex));
        logInfo(L"CCrossbar::Routing, AudioOutputIndex=%d AudioInputIndex=%d", static_cast<int>(step.audioOutputIndex),
                static_cast<int>(step.audioInputIndex));
    }
    m_current = index;
    return result;
}

HRESULT CCrossbar::getCurrentRouting(int* index) const
{
    if (!index)
        return E_POINTER;
    *index = m_current;
    return S_OK;
}
