#include "kiv/tvcontrolsource/GraphUtilities.h"

#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/DeviceCatalogue.h"

#include "TempRoot.h"
#include "TestFilters.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace kiv::capture;
using tvtest::PinFilter;

namespace {

/// A graph of 40 unconnected filters "filter 00".."filter 39", one named
/// "Überträger" at place 3 and "Kanal Zwei" at place 34.
struct FortyFilters {
    FilterGraph graph;
    FortyFilters()
    {
        // The place in the graph is what matters: the search covers places 0 to 30, so
        // "Überträger" at 3 is within reach and "Kanal Zwei" at 34 is not.
        for (int i = 0; i < 40; ++i) {
            wchar_t name[32];
            swprintf(name, 32, L"filter %02d", i);
            std::wstring text = i == 3 ? L"Überträger" : i == 34 ? L"Kanal Zwei" : name;
            EXPECT_EQ(graph.addFilter(std::make_shared<PinFilter>(text, 1, 1), text), S_OK);
        }
    }
};

} // namespace

TEST(GraphUtilities, FindFilterLooksAtTheFirst31FiltersByUtf8Substring)
{
    FortyFilters g;
    // When a second name is given, both must occur in the same filter name. "filter 1" with "7"
    // passes over "filter 07", which lacks the first part, and over "filter 10" to "filter 16",
    // which lack the second, and ends at "filter 17".
    const struct {
        const wchar_t* name;
        const wchar_t* name2;
        bool onlyConnected;
        HRESULT result;
        const wchar_t* found;
    } cases[] = {
        {L"filter 30", nullptr, false, S_OK, L"filter 30"},
        {L"filter 31", nullptr, false, E_FAIL, nullptr}, // the 32nd filter
        {L"Kanal", nullptr, false, E_FAIL, nullptr},
        {L"träger", nullptr, false, S_OK, L"Überträger"},
        {L"Über", L"ger", false, S_OK, L"Überträger"},
        {L"Über", L"nope", false, E_FAIL, nullptr},
        {L"über", nullptr, false, E_FAIL, nullptr}, // case counts
        {L"filter 1", L"7", false, S_OK, L"filter 17"},
        {L"filter 0", nullptr, true, E_FAIL, nullptr}, // every match is unconnected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.name));
        // A new reference for each row, so a filter found by the row before cannot pass for this
        // one's.
        FilterRef out;
        EXPECT_EQ(FindFilter(&g.graph, c.name, c.name2, &out, c.onlyConnected), c.result);
        if (c.found) {
            ASSERT_TRUE(out);
            EXPECT_EQ(out->name(), c.found);
        }
    }
    FilterRef out;
    EXPECT_EQ(FindFilter(nullptr, L"x", nullptr, &out, false), E_POINTER);
}

TEST(GraphUtilities, FindFilterWithOnlyConnectedSkipsToAConnectedMatch)
{
    FilterGraph graph;
    // "tuner A" matches the name too and is added first, so only the demand for a connection can
    // make the search go on to "tuner B".
    auto lone = std::make_shared<PinFilter>(L"tuner A", 0, 1);
    auto source = std::make_shared<PinFilter>(L"tuner B", 0, 1);
    auto sink = std::make_shared<PinFilter>(L"sink", 1, 0);
    for (const auto& f : {lone, source, sink})
        ASSERT_EQ(graph.addFilter(f, std::wstring()), S_OK);
    ASSERT_EQ(graph.connect(source->pins()[0], sink->pins()[0]), S_OK);
    FilterRef out;
    EXPECT_EQ(FindFilter(&graph, L"tuner", nullptr, &out, true), S_OK);
    EXPECT_EQ(out.get(), source.get());
}

TEST(GraphUtilities, ConnectionTestsFollowThePinsOfEachDirection)
{
    FilterGraph graph;
    auto source = std::make_shared<PinFilter>(L"source", 0, 2);
    auto middle = std::make_shared<PinFilter>(L"middle", 2, 1);
    auto none = std::make_shared<PinFilter>(L"no pins", 0, 0);
    auto freeIn = std::make_shared<PinFilter>(L"free input", 1, 0);
    for (const auto& f : {source, middle, none, freeIn})
        ASSERT_EQ(graph.addFilter(f, std::wstring()), S_OK);
    ASSERT_EQ(graph.connect(source->pins()[0], middle->pins()[0]), S_OK);
    // The two tests are not opposites: a filter without pins is connected, yet has no unconnected
    // outputs, and a lone free input gives false for both. Null also gives false for both.
    const struct {
        BaseFilter* filter;
        bool connected;
        bool onlyUnconnectedOutputs;
    } cases[] = {
        {source.get(), true, false},  // one of two outputs connected
        {middle.get(), false, true},  // its output is free
        {none.get(), true, false},    // no pins: connected, no outputs
        {freeIn.get(), false, false}, // a free input, no outputs
        {nullptr, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter ? kiv::platform::wideToUtf8(c.filter->name()) : "null");
        EXPECT_EQ(IsFilterConnected(c.filter), c.connected);
        EXPECT_EQ(HasOnlyUnconnectedOutputs(c.filter), c.onlyUnconnectedOutputs);
    }
    Pin* pin = nullptr;
    // The last argument asks for a free pin: output 0 is connected, so output 1 is returned. With
    // false the first pin of the direction is taken, connected or not. A direction without pins
    // gives E_FAIL.
    EXPECT_EQ(GetFilterPin(source.get(), PinDirection::Output, &pin, true), S_OK);
    EXPECT_EQ(pin, source->pins()[1]);
    EXPECT_EQ(GetFilterPin(source.get(), PinDirection::Output, &pin, false), S_OK);
    EXPECT_EQ(pin, source->pins()[0]);
    EXPECT_EQ(GetFilterPin(source.get(), PinDirection::Input, &pin, false), E_FAIL);
    EXPECT_EQ(GetFilterPin(nullptr, PinDirection::Input, &pin, false), E_POINTER);

    // Rendering ends every free output in a renderer of its own.
    EXPECT_TRUE(RenderUnconnectedOutputs(&graph, middle.get()));
    // The filter has two inputs, at 0 and 1, so index 2 is its only output.
    EXPECT_TRUE(middle->pins()[2]->connectedTo());
    EXPECT_FALSE(RenderUnconnectedOutputs(&graph, nullptr));
}

TEST(GraphUtilities, GraphRenderOutputFiltersRendersFreeOutputsAndTheFirstDemultiplexer)
{
    FilterGraph graph;
    auto source = std::make_shared<PinFilter>(L"source", 0, 1);
    auto demux = std::make_shared<PinFilter>(L"MPEG-2 Demultiplexer", 1, 2);
    auto second = std::make_shared<PinFilter>(L"other demux", 1, 1);
    for (const auto& f : {source, demux, second})
        ASSERT_EQ(graph.addFilter(f, std::wstring()), S_OK);
    ASSERT_EQ(graph.connect(source->pins()[0], demux->pins()[0]), S_OK);
    // Uses the demultiplexer's first output, index 1 behind its single input, and leaves the one
    // at index 2 free for the rendering.
    ASSERT_EQ(graph.connectDirect(demux->pins()[1], second->pins()[0]), S_OK);
    EXPECT_EQ(GraphRenderOutputFilters(&graph), S_OK);
    // The demultiplexer's free output got a renderer; the walk then ended, as
    // the graph had changed, so the second demultiplexer kept its free output.
    EXPECT_TRUE(demux->pins()[2]->connectedTo());
    EXPECT_FALSE(second->pins()[1]->connectedTo());
    // Three filters were added and one renderer came with the call, which makes 4. A renderer for
    // the second demultiplexer would have made 5.
    EXPECT_EQ(graph.filters().size(), 4u);
    EXPECT_EQ(GraphRenderOutputFilters(nullptr), E_POINTER);
}

TEST(GraphUtilities, RemoveFiltersByNameRemovesEveryMatchAndAnswersFail)
{
    FilterGraph graph;
    for (const wchar_t* name : {L"Encoder A", L"tuner", L"Encoder B", L"encoder c"})
        ASSERT_EQ(graph.addFilter(std::make_shared<PinFilter>(name, 1, 1), name), S_OK);
    EXPECT_EQ(RemoveFiltersByName(&graph, L"Nothing"), E_FAIL);
    EXPECT_EQ(graph.filters().size(), 4u);
    // The answer is E_FAIL although two filters go, the same as when nothing matched, so only the
    // filters that are left show the effect. "encoder c" stays because case counts.
    EXPECT_EQ(RemoveFiltersByName(&graph, L"Encoder"), E_FAIL);
    std::vector<std::wstring> left;
    for (const auto& f : graph.filters())
        left.push_back(f->name());
    EXPECT_EQ(left, (std::vector<std::wstring>{L"tuner", L"encoder c"}));
    EXPECT_EQ(RemoveFiltersByName(nullptr, L"x"), E_POINTER);
}

TEST(GraphUtilities, VideoCaptureDeviceNamesLeaveOutVfwDevices)
{
    TempRoot root;
    std::vector<std::wstring> names;
    // Asked before the catalogue is written: having no devices is a success with an empty list,
    // not an error.
    EXPECT_EQ(GetVideoCaptureDeviceNames(names), S_OK); // no catalogue: no devices
    EXPECT_TRUE(names.empty());
    const std::string file = DeviceCatalogue::cataloguePath();
    ASSERT_TRUE(kiv::platform::makeFolders(file.substr(0, file.rfind('/')), 0700));
    std::ofstream(file) << "<devices><device category=\"videoinput\" name=\"Kiv Webcam\"/>"
                           "<device category=\"videoinput\" name=\"VFW Camera\"/>"
                           "<device category=\"tvtuner\" name=\"Kiv Tuner\"/>"
                           "<device category=\"videoinput\" name=\"Kamera Küche\"/></devices>";
    EXPECT_EQ(GetVideoCaptureDeviceNames(names), S_OK);
    // The names keep the order of the catalogue and their umlauts. The tuner is missing because of
    // its category, the VFW camera because of its name.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Kiv Webcam", L"Kamera Küche"}));
}
