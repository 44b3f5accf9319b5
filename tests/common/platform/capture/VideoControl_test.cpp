/*
 * Drives a VideoControl through its life against simulated devices: choose an input, a sink and
 * perhaps an encoder feature, then build, run, stop and decompose, checking states and result
 * codes on the way. Catalogue writes the device list the control chooses from, and each test
 * creates its TempRoot before it. The helpers feature, activate and useSink make the choices,
 * which have to come before Build or Run because the graph is put together from them.
 */
#include "kiv/platform/capture/VideoControl.h"

#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/StreamBufferConfig.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "TempRoot.h"
#include "TimeShiftGraph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace kiv::capture;

namespace {

bool exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

/// A catalogue of an analog card (tuner, its encoder and its multiplexer),
/// a second card's encoder, a stand-alone multiplexer and a digital tuner,
/// with their channel files; extra attributes per device name.
struct Catalogue {
    std::string folder;
    explicit Catalogue(const std::string& tunerExtra = std::string(), const std::string& digitalExtra = std::string())
    {
        const std::string file = DeviceCatalogue::cataloguePath();
        folder = file.substr(0, file.rfind('/'));
        EXPECT_TRUE(kiv::platform::makeFolders(folder + "/analog", 0700));
        EXPECT_TRUE(kiv::platform::makeFolders(folder + "/dvbt", 0700));
        // The pieces joined with + become one string before << writes it, and the unnamed stream
        // closes at the end of the statement, so the file is complete when the constructor
        // returns. The #cardN# part of a path tells which devices share a card: three on card1,
        // one each on card2 and card3.
        std::ofstream(file) << "<devices>"
                               "<device category=\"tvtuner\" name=\"Kiv TV Tuner\" path=\"@device:sim:#card1#tuner\" folder=\"analog\" " +
                                   tunerExtra +
                                   "/>"
                                   "<device category=\"encoder\" name=\"Kiv Encoder\" path=\"@device:sim:#card1#encoder\"/>"
                                   "<device category=\"multiplexer\" name=\"Kiv Mux\" path=\"@device:sim:#card1#mux\"/>"
                                   "<device category=\"encoder\" name=\"Other Encoder\" path=\"@device:sim:#card2#encoder\"/>"
                                   "<device category=\"multiplexer\" name=\"Solo Mux\" path=\"@device:sim:#card3#mux\" standalone=\"1\"/>"
                                   "<device category=\"networkprovider\" name=\"Kiv Network Provider\" " +
                                   digitalExtra +
                                   "/>"
                                   "<device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" folder=\"dvbt\"/>"
                                   "</devices>";
    }
};

// Looks the name up among the offered features. A missing name marks the test as failed but does
// not stop it: the caller goes on with an empty item.
VideoControlItem feature(VideoControl& control, const std::wstring& name)
{
    std::vector<VideoControlItem> features;
    control.get_FeaturesAvailable(features);
    for (const auto& f : features)
        if (f.name == name)
            return f;
    ADD_FAILURE() << "no feature";
    return {};
}

// Takes the first input of the category. An empty list is turned into E_FAIL, which keeps front()
// from being called on an empty vector.
HRESULT activate(VideoControl& control, const Guid& category)
{
    std::vector<VideoControlItem> inputs;
    HRESULT hr = control.get_InputsAvailable(category, inputs);
    if (FAILED(hr) || inputs.empty())
        return E_FAIL;
    return control.put_InputActive(inputs.front());
}

// A failed ASSERT leaves only this helper, not the calling test. The sink is fetched after the
// output is made active, and its name is widened byte by byte, which is right for ASCII paths
// only.
void useSink(VideoControl& control, const std::string& sinkName)
{
    std::vector<VideoControlItem> outputs;
    ASSERT_EQ(control.get_OutputsAvailable(outputs), S_OK);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].classId, guids::kClassStreamBufferSink);
    ASSERT_EQ(control.put_OutputsActive(outputs), S_OK);
    control.get_SBESink()->put_SinkName(std::wstring(sinkName.begin(), sinkName.end()));
}

} // namespace

// Kiv Mux is missing from the expected names because it shares card1 with Kiv Encoder, which
// already stands for that card; Solo Mux has no encoder beside it. The comparison also fixes the
// order.
TEST(VideoControl, OffersOneFeaturePerEncoderAndPerMultiplexerOfAnotherCard)
{
    TempRoot root;
    Catalogue catalogue;
    VideoControl control;
    std::vector<VideoControlItem> features;
    ASSERT_EQ(control.get_FeaturesAvailable(features), S_OK);
    std::vector<std::wstring> names;
    for (const auto& f : features) {
        names.push_back(f.name);
        EXPECT_EQ(f.classId, guids::kClassEncoderFeature);
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Kiv Encoder", L"Other Encoder", L"Solo Mux"}));
    std::vector<VideoControlItem> inputs;
    EXPECT_EQ(control.get_InputsAvailable(guids::kCategoryTvTuner, inputs), S_OK);
    EXPECT_EQ(inputs.size(), 1u);
    EXPECT_EQ(control.get_InputsAvailable(guids::kCategoryCapture, inputs), E_INVALIDARG);
    int32_t state = 0;
    EXPECT_EQ(control.get_State(state), S_OK);
    EXPECT_EQ(state, VideoControl::kUnbuilt);
    FilterGraph* graph = nullptr;
    EXPECT_EQ(control.get_Graph(&graph), E_FAIL);
}

// Each case makes a fresh control, so a failed build cannot affect the next one. The encoder must
// share the tuner's card (card1) or be marked standalone; Other Encoder sits on card2 and is
// refused.
TEST(VideoControl, AnalogBuildsOnlyWithTheTunersOwnOrAStandAloneEncoder)
{
    TempRoot root;
    Catalogue catalogue;
    const struct {
        const wchar_t* encoder; // null: no feature
        HRESULT result;
        size_t filters; // in the graph afterwards
    } cases[] = {
        {L"Kiv Encoder", S_OK, 4}, // tuner, encoder, demultiplexer, sink
        {L"Solo Mux", S_OK, 4},
        {L"Other Encoder", E_FAIL, 1}, // the tuner added before the failure stays
        {nullptr, E_FAIL, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoder ? kiv::platform::wideToUtf8(c.encoder) : "none");
        VideoControl control;
        ASSERT_EQ(activate(control, guids::kCategoryTvTuner), S_OK);
        useSink(control, root.path() + "/live.sbe");
        std::vector<VideoControlItem> features;
        if (c.encoder)
            features.push_back(feature(control, c.encoder));
        ASSERT_EQ(control.put_FeaturesActive(features), S_OK);
        EXPECT_EQ(control.Build(), c.result);
        FilterGraph* graph = nullptr;
        ASSERT_EQ(control.get_Graph(&graph), S_OK);
        EXPECT_EQ(graph->filters().size(), c.filters);
        int32_t state = 0;
        control.get_State(state);
        // A failed build leaves the tuner in the graph but the state at unbuilt, so the filter
        // count and the state are checked separately.
        EXPECT_EQ(state, c.result == S_OK ? VideoControl::kStopped : VideoControl::kUnbuilt);
        EXPECT_EQ(control.Decompose(), S_OK);
        control.get_State(state);
        EXPECT_EQ(state, VideoControl::kUnbuilt);
    }
}

TEST(VideoControl, RunsTunedChannelsIntoTheBufferAndDecomposesIt)
{
    const std::string ts = capturetest::channelFile(capturetest::Container::TransportStream, 10);
    const std::string ps = capturetest::channelFile(capturetest::Container::ProgramStream, 10);
    if (ts.empty() || ps.empty()) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel files");
    }
    TempRoot root;
    Catalogue catalogue;
    // The file names carry the numbers that the tune requests below ask for: 506000 in the digital
    // locator, channel 5 in the analog request.
    ASSERT_EQ(std::system(("cp '" + ts + "' '" + catalogue.folder + "/dvbt/506000.ts'").c_str()), 0);
    ASSERT_EQ(std::system(("cp '" + ps + "' '" + catalogue.folder + "/analog/ch5.mpg'").c_str()), 0);
    // Two files of one second each keep the ring small. The key is opened after these values are
    // written and reaches the sink of both cases through config.key().
    timeshift::setDword("BackingFileCount", 2);
    timeshift::setDword("BackingFileSeconds", 1);
    timeshift::setString("Directory", root.path());
    RegistryKey key;
    ASSERT_TRUE(RegistryKey::open(kiv::platform::Hive::CurrentUser, timeshift::kKey, key));
    StreamBufferConfig config;
    EXPECT_EQ(config.SetHKEY(key), S_OK);
    EXPECT_EQ(config.SetNamespace(nullptr), S_OK);
    EXPECT_EQ(config.SetNamespace(L"other"), E_INVALIDARG);

    const struct {
        const char* what;
        Guid category;
        const wchar_t* encoder;
        TuneRequest request;
    } cases[] = {
        {"digital", guids::kCategoryBdaNetworkProvider, nullptr, TuneRequest{L"DVB-T", Locator{506000, -1, -1, 8}}},
        {"analog", guids::kCategoryTvTuner, L"Kiv Encoder", TuneRequest{L"Antenna", Locator{}, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VideoControl control;
        ASSERT_EQ(activate(control, c.category), S_OK);
        // view.byref needs a non-const object and holds only its address, so this copy has to live
        // past Run, to the end of the loop body.
        TuneRequest request = c.request;
        VARIANT view;
        VariantInit(&view);
        view.vt = VT_BYREF | VT_UNKNOWN;
        view.byref = &request;
        EXPECT_EQ(control.View(view), S_OK);
        EXPECT_EQ(control.DisableAudio(), S_OK);
        EXPECT_EQ(control.DisableVideo(), S_OK);
        EXPECT_EQ(control.put_Enabled(false), S_OK);
        if (c.encoder) {
            ASSERT_EQ(control.put_FeaturesActive({feature(control, c.encoder)}), S_OK);
        }
        const std::string stub = root.path() + "/" + c.what + ".sbe";
        useSink(control, stub);
        ASSERT_EQ(control.get_SBESink()->SetHKEY(*config.key()), S_OK);
        ASSERT_EQ(control.Run(), S_OK); // builds first
        int32_t state = 0;
        control.get_State(state);
        EXPECT_EQ(state, VideoControl::kPlaying);
        // Times count units of 100 ns, so after 1.5 s of play the 5000000 below asks for more than
        // half a second in the ring.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Held in a local because the last check asks it for a file path after Decompose.
        auto ring = control.get_SBESink()->ring();
        ASSERT_TRUE(ring);
        int64_t earliest = 0, latest = 0;
        EXPECT_TRUE(ring->available(earliest, latest));
        EXPECT_GT(latest, 5000000);
        EXPECT_TRUE(exists(stub));
        EXPECT_EQ(control.Stop(), S_OK);
        control.get_State(state);
        EXPECT_EQ(state, VideoControl::kStopped);
        EXPECT_EQ(control.Decompose(), S_OK);
        // Decompose, not Stop, is the step after which the stub and the ring's first file must be
        // gone.
        EXPECT_FALSE(exists(stub));
        EXPECT_FALSE(exists(ring->filePath(0)));
    }
}

// The mark becomes an attribute of the network provider. With fail="build" both calls fail, as Run
// needs a built graph, and the state stays unbuilt; with fail="run" the build holds and the failed
// Run leaves the control stopped, not unbuilt.
TEST(VideoControl, CatalogueMarksReachTheFailuresOfBuildAndRun)
{
    const struct {
        const char* mark;
        HRESULT build, run;
        int32_t stateAfterRun;
    } cases[] = {
        {"fail=\"build\"", E_FAIL, E_FAIL, VideoControl::kUnbuilt},
        {"fail=\"run\"", S_OK, E_FAIL, VideoControl::kStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mark);
        TempRoot root;
        Catalogue catalogue(std::string(), c.mark);
        VideoControl control;
        ASSERT_EQ(activate(control, guids::kCategoryBdaNetworkProvider), S_OK);
        useSink(control, root.path() + "/live.sbe");
        EXPECT_EQ(control.Build(), c.build);
        EXPECT_EQ(control.Run(), c.run);
        int32_t state = 0;
        control.get_State(state);
        EXPECT_EQ(state, c.stateAfterRun);
    }
}
