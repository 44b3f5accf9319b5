// Crossbar routings on simulated crossbars in front of a simulated capture
// card: one crossbar, a refused input, two chained crossbars switched
// upstream first, and the failures of a card without a crossbar.
#include "kiv/tunercapture/CCrossbar.h"

#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/SimulatedCaptureFilter.h"
#include "kiv/platform/capture/SimulatedCrossbar.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

using namespace kiv::capture;

namespace {

// Takes the first pin with this name in the filter's own order and gives nullptr when none
// matches. The tests hand the result straight to connect() or to CCrossbar, so a misspelt name
// shows up there and not here.
Pin* pinNamed(BaseFilter& filter, const std::wstring& name)
{
    for (Pin* pin : filter.pins())
        if (pin->name() == name)
            return pin;
    return nullptr;
}

/// A crossbar that will not switch its video output to one input.
class PickyCrossbar : public SimulatedCrossbar {
public:
    PickyCrossbar(long refused) : SimulatedCrossbar(L"picky"), m_refused(refused) {}
    // The check looks at the input alone, so the refused input is refused for whichever output is
    // asked about. S_FALSE passes SUCCEEDED(), so a caller has to compare with S_OK to take it as
    // a refusal.
    HRESULT canRoute(long output, long input) override
    {
        return input == m_refused ? S_FALSE : SimulatedCrossbar::canRoute(output, input);
    }

private:
    long m_refused;
};

// The graph is declared before the capture filter and so outlives the card's own pointer to it. A
// card starts with nothing connected to its inputs; feed() puts one crossbar in front of them.
struct Card {
    FilterGraph graph;
    std::shared_ptr<SimulatedCaptureFilter> capture{
        std::make_shared<SimulatedCaptureFilter>(L"capture", SimulatedCaptureFilter::Output::Raw)};
    Pin* videoIn() { return pinNamed(*capture, L"Analog Video In"); }

    /// The crossbar's decoder outputs into the card.
    void feed(const std::shared_ptr<SimulatedCrossbar>& crossbar)
    {
        // An ASSERT in a helper returns from feed() alone. The calling test is marked as failed
        // but runs on, with the card partly wired.
        ASSERT_EQ(graph.addFilter(crossbar, L""), S_OK);
        ASSERT_EQ(graph.connect(pinNamed(*crossbar, L"Video Decoder Out"), videoIn()), S_OK);
        ASSERT_EQ(graph.connect(pinNamed(*crossbar, L"Audio Decoder Out"), pinNamed(*capture, L"Analog Audio In")),
                  S_OK);
    }
    // Both members exist when this body runs, so the capture filter is in the graph before feed()
    // connects the first pin.
    Card() { graph.addFilter(capture, L""); }
};

TEST(CCrossbar, OneCrossbarGivesOneRoutingPerVideoInputWithItsAudio)
{
    TempRoot root;
    Card card;
    // The expectations below rest on the numbering of this default crossbar: inputs 0 to 2 are
    // tuner, composite and S-Video, 3 and 4 are tuner and line audio, output 0 is video and output
    // 1 is audio.
    auto crossbar = std::make_shared<SimulatedCrossbar>(L"crossbar");
    card.feed(crossbar);
    // Starts as a failure, so S_OK below can only come from the constructor, which reports through
    // this reference.
    HRESULT result = E_FAIL;
    CCrossbar routings(card.videoIn(), result);
    ASSERT_EQ(result, S_OK);
    int count = 0;
    ASSERT_EQ(routings.getRoutingCount(&count), S_OK);
    ASSERT_EQ(count, 3) << "the audio inputs are no routings of their own";
    const int types[] = {1, 2, 3};
    const wchar_t* names[] = {L"Video Tuner", L"Video Composite", L"Video SVideo"};
    for (int i = 0; i < 3; ++i) {
        int type = 0;
        ASSERT_EQ(routings.getInputType(i, &type), S_OK);
        EXPECT_EQ(type, types[i]);
        wchar_t name[32];
        ASSERT_EQ(routings.getInputName(i, name, 32), S_OK);
        EXPECT_STREQ(name, names[i]);
    }
    // Six characters hold five letters and the terminator: "Video Tuner" is cut to "Video", and
    // the call still succeeds.
    wchar_t shortName[6];
    ASSERT_EQ(routings.getInputName(0, shortName, 6), S_OK);
    EXPECT_STREQ(shortName, L"Video");
    // With three routings the valid indexes are 0 to 2, so 3 is the first one out of range. A
    // buffer of length 0 is refused too, as not even the terminator fits.
    EXPECT_EQ(routings.getInputName(3, shortName, 6), E_FAIL);
    EXPECT_EQ(routings.getInputName(0, shortName, 0), E_FAIL);
    EXPECT_EQ(routings.getInputType(3, &count), E_FAIL);
    EXPECT_EQ(routings.getRoutingCount(nullptr), E_POINTER);

    // S-Video with the line audio, then back to the tuner with its audio.
    ASSERT_EQ(routings.Routing(2), S_OK);
    EXPECT_EQ(crossbar->routedTo(0), 2);
    EXPECT_EQ(crossbar->routedTo(1), 4) << "Audio Line In";
    int current = -1;
    routings.getCurrentRouting(&current);
    EXPECT_EQ(current, 2);
    ASSERT_EQ(routings.Routing(0), S_OK);
    EXPECT_EQ(crossbar->routedTo(0), 0);
    EXPECT_EQ(crossbar->routedTo(1), 3) << "Audio Tuner In";
    EXPECT_EQ(routings.Routing(3), E_FAIL);

    // The field called index is a physical connector type, not a position in the routing list.
    // Video types and audio types are separate ranges, audio starting at 4096. 14 lies just past
    // the last video type and 0 below the first; both give the fallback text.
    const struct {
        int index;
        const wchar_t* name;
    } typeNames[] = {{4, L"Video RGB"}, {13, L"Video Encoder"}, {4096, L"Audio Tuner"}, {4105, L"Audio Decoder"},
                     {14, L"Unknown"}, {0, L"Unknown"}};
    for (const auto& t : typeNames)
        EXPECT_STREQ(CCrossbar::physicalTypeName(t.index), t.name) << t.index;
}

TEST(CCrossbar, ARefusedInputGivesNoRoutingAndACardWithoutCrossbarFails)
{
    TempRoot root;
    Card card;
    // Input 1 is the composite input, so inputs 0 and 2 remain.
    card.feed(std::make_shared<PickyCrossbar>(1));
    HRESULT result = E_FAIL;
    CCrossbar routings(card.videoIn(), result);
    ASSERT_EQ(result, S_OK);
    int count = 0, type = 0;
    routings.getRoutingCount(&count);
    ASSERT_EQ(count, 2);
    // Routing indexes have no gaps: with composite gone, index 1 stands for crossbar input 2,
    // whose type is 3.
    routings.getInputType(1, &type);
    EXPECT_EQ(type, 3) << "composite was refused";

    // This card never gets feed(), so its video pin has no partner. The result still holds S_OK
    // from above, which makes the change to E_FAIL visible.
    Card bare;
    CCrossbar none(bare.videoIn(), result);
    EXPECT_EQ(result, E_FAIL) << "an unconnected input";
    // The object can still be asked after a failed construction; the count must be overwritten
    // from 2 to 0.
    none.getRoutingCount(&count);
    EXPECT_EQ(count, 0);
    // A missing pin is told apart from a pin without a crossbar: E_POINTER here, E_FAIL above.
    CCrossbar nothing(nullptr, result);
    EXPECT_EQ(result, E_POINTER);
}

TEST(CCrossbar, ChainedCrossbarsAreSwitchedUpstreamFirst)
{
    TempRoot root;
    Card card;
    // Upstream: tuner, composite and S-Video onto one video output, no audio.
    auto upstream = std::make_shared<SimulatedCrossbar>(
        L"upstream",
        std::vector<SimulatedCrossbar::Connector>{
            {L"Tuner", kPhysicalVideoTuner}, {L"Composite", kPhysicalVideoComposite}, {L"SVideo", kPhysicalVideoSVideo}},
        std::vector<SimulatedCrossbar::Connector>{{L"Out", kPhysicalVideoDecoder}});
    // Input 0 takes the upstream video, input 1 is a connector of its own and input 2 is the tuner
    // audio. That audio goes with input 0, which is declared as a tuner, whatever upstream input
    // feeds it.
    auto downstream = std::make_shared<SimulatedCrossbar>(
        L"downstream",
        std::vector<SimulatedCrossbar::Connector>{{L"From upstream", kPhysicalVideoTuner},
                                                  {L"Front composite", kPhysicalVideoComposite},
                                                  {L"Audio Tuner In", kPhysicalAudioTuner}},
        std::vector<SimulatedCrossbar::Connector>{{L"Video Decoder Out", kPhysicalVideoDecoder},
                                                  {L"Audio Decoder Out", kPhysicalAudioDecoder}});
    card.feed(downstream);
    ASSERT_EQ(card.graph.addFilter(upstream, L""), S_OK);
    ASSERT_EQ(card.graph.connect(pinNamed(*upstream, L"Out"), pinNamed(*downstream, L"From upstream")), S_OK);

    HRESULT result = E_FAIL;
    CCrossbar routings(card.videoIn(), result);
    ASSERT_EQ(result, S_OK);
    int count = 0;
    routings.getRoutingCount(&count);
    ASSERT_EQ(count, 4) << "three through both crossbars, the front composite through one";
    // The order shows the walk: downstream input 0 is replaced by the three upstream inputs (1, 2,
    // 3), then downstream input 1 follows as a composite (2).
    const int types[] = {1, 2, 3, 2};
    for (int i = 0; i < 4; ++i) {
        int type = 0;
        routings.getInputType(i, &type);
        EXPECT_EQ(type, types[i]) << i;
    }

    // Both crossbars are first set to inputs other than the ones expected later, upstream 0 and
    // downstream 1, so that the check for 2 and 0 cannot pass on a leftover state.
    upstream->route(0, 0);
    downstream->route(0, 1);
    // routedTo() tells the final state but not the order of switching, so the order is read from
    // the log. Capturing starts after the routings have been built.
    LogCapture log;
    ASSERT_EQ(routings.Routing(2), S_OK);
    EXPECT_EQ(upstream->routedTo(0), 2) << "S-Video on the upstream crossbar";
    EXPECT_EQ(downstream->routedTo(0), 0) << "the upstream crossbar's input downstream";
    EXPECT_EQ(downstream->routedTo(1), 2) << "with the audio that belongs to it";
    const std::string text = log.text();
    // Routing 2 needs input 2 upstream and input 0 downstream. The two steps therefore log
    // different input numbers, and the text positions give their order.
    const std::size_t first = text.find("VideoOutIndex=0 VideoInIndex=2");
    const std::size_t second = text.find("VideoOutIndex=0 VideoInIndex=0");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second) << "upstream first";
    EXPECT_NE(text.find("AudioOutputIndex=-1 AudioInputIndex=-1"), std::string::npos)
        << "the upstream step has no audio and switches video only";
}

} // namespace
