/*
 * Checks the helpers that tuner graphs are put together with: turning a text (a number, a pin name
 * or a placeholder) into a pin, connecting filters by such texts, and finding filters in a graph
 * or devices in the catalogue. PinBox and PlainBox are filters with fixed pins and crossbar
 * answers, so no hardware is needed. Pin resolution is tested by itself first, since
 * connectFilters takes the same descriptions for both of its ends. The tests share no state; each
 * builds its own filters and graph, and those that need files make their own root.
 */
#include "kiv/tunercapture/DeviceDecodeUtils.h"

#include "kiv/platform/Places.h"
#include "kiv/platform/capture/CaptureResults.h"
#include "kiv/platform/capture/CrossbarControl.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/NullRenderer.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kiv::capture;

namespace {

/// A filter with pins in a mixed order: in0 "Video In", out0 "Capture",
/// in1 "Audio In", out1 "Preview"; as a crossbar its inputs are of the given
/// physical types.
class PinBox : public BaseFilter, public CrossbarControl {
public:
    explicit PinBox(std::vector<long> physical = {}) : BaseFilter(L"box"), m_physical(std::move(physical))
    {
        // The order is part of the tests: numbers in a description count within one direction,
        // while pins()[1] counts over all pins and is "Capture".
        addPin(L"Video In", PinDirection::Input);
        addPin(L"Capture", PinDirection::Output);
        addPin(L"Audio In", PinDirection::Input);
        addPin(L"Preview", PinDirection::Output);
    }
    HRESULT pinCounts(long& outputs, long& inputs) override
    {
        outputs = 2;
        inputs = static_cast<long>(m_physical.size());
        // Without physical types the box fails here, so it implements the crossbar interface and
        // yet has no inputs to search for a placeholder.
        return m_physical.empty() ? E_FAIL : S_OK;
    }
    HRESULT pinPhysicalType(bool, long index, long& type) override
    {
        // An index outside the given types throws from at() instead of returning an error, which
        // would end the test at once.
        type = m_physical.at(static_cast<size_t>(index));
        return S_OK;
    }
    std::vector<MediaType> mediaTypes(const Pin& pin) const override
    {
        MediaType t;
        // Only "Preview" offers audio, so a check of the major type can tell the two outputs
        // apart.
        t.majorType = pin.name() == L"Preview" ? guids::kMediaAudio : guids::kMediaVideo;
        return {t};
    }

private:
    std::vector<long> m_physical;
};

// Has no crossbar interface, and its input is literally named like a placeholder. This shows that
// the text is then compared as an ordinary pin name.
class PlainBox : public BaseFilter {
public:
    PlainBox() : BaseFilter(L"plain")
    {
        addPin(L"%tvtuner%", PinDirection::Input);
        addPin(L"Out", PinDirection::Output);
    }
};

TEST(DeviceDecodeUtils, ResolvesPinDescriptions)
{
    PinBox box;
    // The types are crossed with the pin names on purpose of the check: input 0, "Video In", is
    // the audio tuner and input 1, "Audio In", the video tuner. A match by name would give the
    // wrong pin.
    PinBox crossbar({kPhysicalAudioTuner, kPhysicalVideoTuner});
    PlainBox plain;
    struct Case {
        BaseFilter* filter;
        // 0 asks for inputs, 1 for outputs.
        int direction;
        const wchar_t* description;
        HRESULT result;
        const wchar_t* pin;
    } cases[] = {
        {&box, 1, L"1", S_OK, L"Preview"}, // the second output, not the second pin
        {&box, 0, L"1", S_OK, L"Audio In"},
        {&box, 1, L"", S_OK, L"Capture"},
        {&box, 1, L"2", E_FAIL, nullptr},
        {&box, 0, L"video in", S_OK, L"Video In"},
        {&box, 1, L"video in", E_FAIL, nullptr},
        {&box, 0, L"1a", E_FAIL, nullptr},          // not only digits: a name
        {&box, 0, L"%tvtuner%", E_FAIL, nullptr},   // no crossbar inputs, no such name
        {&crossbar, 0, L"%TVTuner%", S_OK, L"Audio In"}, // input 1 is the video tuner
        {&crossbar, 0, L"%audiotuner%", S_OK, L"Video In"},
        {&plain, 0, L"%tvtuner%", S_OK, L"%tvtuner%"}, // no crossbar: by name
        {nullptr, 0, L"0", E_POINTER, nullptr},
    };
    for (const auto& c : cases) {
        Pin* pin = nullptr;
        EXPECT_EQ(DeviceDecodeUtils::getPinByDescription(c.filter, c.direction, c.description, &pin), c.result)
            << c.description;
        // After a failure only the result code is checked, not what became of the pin pointer.
        if (c.pin) {
            ASSERT_NE(pin, nullptr) << c.description;
            EXPECT_EQ(pin->name(), c.pin) << c.description;
        }
    }
    int index = -1;
    // An empty text counts as index 0, which is why an empty description finds the first pin of
    // its direction.
    EXPECT_TRUE(DeviceDecodeUtils::parseIndex(L"", index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(DeviceDecodeUtils::parseIndex(L"12", index));
    EXPECT_EQ(index, 12);
    EXPECT_FALSE(DeviceDecodeUtils::parseIndex(L"3x", index));

    Pin* preview = nullptr;
    DeviceDecodeUtils::getPin(&box, 1, 1, &preview);
    EXPECT_TRUE(DeviceDecodeUtils::pinHasMajorType(preview, guids::kMediaAudio));
    EXPECT_FALSE(DeviceDecodeUtils::pinHasMajorType(preview, guids::kMediaVideo));
    EXPECT_FALSE(DeviceDecodeUtils::pinHasMajorType(nullptr, guids::kMediaVideo));
}

TEST(DeviceDecodeUtils, ConnectsFindsAndEmptiesGraphs)
{
    FilterGraph graph;
    auto box = std::make_shared<PinBox>();
    auto renderer = std::make_shared<NullRenderer>();
    ASSERT_EQ(graph.addFilter(box, L"Video Capture Box"), S_OK);
    ASSERT_EQ(graph.addFilter(renderer, L"null renderer"), S_OK);

    EXPECT_EQ(DeviceDecodeUtils::connectFilters(&graph, box.get(), L"nope", renderer.get(), L"0"), E_FAIL);
    // The name matches without regard to case, although the pin is called "Capture".
    EXPECT_EQ(DeviceDecodeUtils::connectFilters(&graph, box.get(), L"capture", renderer.get(), L"0"), S_OK);
    ASSERT_NE(box->pins()[1]->connectedTo(), nullptr);
    // Already connected: success, graph untouched.
    EXPECT_EQ(DeviceDecodeUtils::connectFilters(&graph, box.get(), L"Capture", renderer.get(), L"9"), E_FAIL);
    // Both ends are resolved before the existing connection is looked at: sink pin 9 fails even
    // though the filters are connected, and pin 0 succeeds.
    EXPECT_EQ(DeviceDecodeUtils::connectFilters(&graph, box.get(), L"Capture", renderer.get(), L"0"), S_OK);
    // Still the box and the renderer, so connecting put no further filter between them.
    EXPECT_EQ(graph.filters().size(), 2u);

    FilterRef next;
    // Direction 0 goes through the renderer's input back to the box. The renderer has no connected
    // output, so direction 1 finds nothing.
    EXPECT_EQ(DeviceDecodeUtils::getNextFilter(renderer.get(), 0, &next), S_OK);
    EXPECT_EQ(next.get(), box.get());
    EXPECT_EQ(DeviceDecodeUtils::getNextFilter(renderer.get(), 1, &next), E_FAIL);
    EXPECT_EQ(DeviceDecodeUtils::getNextFilter(nullptr, 0, &next), E_POINTER);

    FilterRef found;
    // A part of the name given to addFilter is enough: "Capture" finds "Video Capture Box". Unlike
    // pin names, this search minds the case.
    EXPECT_EQ(FindFilter(&graph, L"Capture", &found), S_OK);
    EXPECT_EQ(found.get(), box.get());
    EXPECT_EQ(FindFilter(&graph, L"capture", &found), E_FAIL); // the case must match
    EXPECT_EQ(FindFilter(nullptr, L"x", &found), E_POINTER);

    DeviceDecodeUtils::removeAllFilters(&graph);
    EXPECT_TRUE(graph.filters().empty());
    // A null graph has to be accepted without a crash; there is no result to check.
    DeviceDecodeUtils::removeAllFilters(nullptr);
}

TEST(DeviceDecodeUtils, DumpFilterGraphLogsAtMost31Filters)
{
    TempRoot root;
    FilterGraph graph;
    for (int i = 0; i < 40; ++i)
        graph.addFilter(std::make_shared<NullRenderer>(), L"f" + std::to_wstring(i));
    LogCapture log;
    EXPECT_EQ(DumpFilterGraph(&graph), S_OK);
    // 40 filters are added and 31 lines logged, yet the call succeeds: the limit shortens the log
    // and is no error.
    EXPECT_EQ(log.count("DumpFilterGraph() "), 31);
    EXPECT_EQ(DumpFilterGraph(nullptr), E_POINTER);
}

TEST(DeviceDecodeUtils, FindsDevicesByNameOrPathWithoutCase)
{
    TempRoot root;
    ASSERT_TRUE(kiv::platform::makeFolders(kiv::platform::dataFolder() + "/SimulatedDevices"));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the first lookup reads it.
    std::ofstream(DeviceCatalogue::cataloguePath())
        << "<devices><device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" "
           "path=\"@device:sim:#vid_k1v&amp;pid_0002#1#{aa}\" folder=\"dvbt\"/></devices>";
    struct Case {
        const wchar_t* name;
        bool found;
    } cases[] = {{L"kiv dvb-t tuner", true}, {L"@DEVICE:SIM:#VID_K1V&PID_0002#1#{AA}", true}, {L"other", false}};
    for (const auto& c : cases) {
        std::wstring path, friendly;
        EXPECT_EQ(DeviceDecodeUtils::findDeviceFilter(guids::kCategoryBdaNetworkTuner, c.name, path, friendly), c.found)
            << c.name;
        if (c.found) {
            // Name and path come back in the catalogue's spelling, not the caller's, and the
            // escaped ampersand as a plain one.
            EXPECT_EQ(friendly, L"Kiv DVB-T Tuner");
            EXPECT_EQ(path, L"@device:sim:#vid_k1v&pid_0002#1#{aa}");
        }
    }
    std::wstring path, friendly;
    // The name exists, but under another category, and the category limits the search.
    EXPECT_FALSE(DeviceDecodeUtils::findDeviceFilter(guids::kCategoryCapture, L"Kiv DVB-T Tuner", path, friendly));
}

TEST(DeviceDecodeUtils, SplitStringKeepsEmptyPieces)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* separator;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"a,b", L",", {L"a", L"b"}},
        {L"a,,b", L",", {L"a", L"", L"b"}},
        {L"abc", L",", {L"abc"}},
        {L"", L",", {L""}},
        {L"a::b::", L"::", {L"a", L"b", L""}},
    };
    for (const auto& c : cases) {
        // Pieces are appended and the list is not cleared, so a caller that reuses a list keeps
        // its old entries.
        std::vector<std::wstring> list{L"kept"};
        splitString(c.text, c.separator, list);
        std::vector<std::wstring> expected{L"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(list, expected) << c.text;
    }
}

} // namespace
