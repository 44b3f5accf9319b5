// Tune requests on simulated devices: the tuning settings, an analog card
// behind a crossbar (its own tuner, a set-top box on S-Video or on the tuner
// input), and a BDA tuner playing DVB-T and ATSC channel files, with the
// channel texts that must fail and the signal polling.
#include "kiv/tunercapture/AnalogTuneRequest.h"
#include "kiv/tunercapture/BDATuneRequest.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/capture/FilterGraph.h"
#include "kiv/platform/capture/SimulatedAnalogTuner.h"
#include "kiv/platform/capture/SimulatedCaptureFilter.h"
#include "kiv/platform/capture/SimulatedCrossbar.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace kiv::capture;
namespace fs = std::filesystem;

namespace {

const wchar_t* const kTV = L"Software\\Dorvane\\Kiv\\KivTV";

Pin* pinNamed(BaseFilter& filter, const std::wstring& name)
{
    for (Pin* pin : filter.pins())
        if (pin->name() == name)
            return pin;
    return nullptr;
}

TEST(TuneRequestSettings, TuningSpaceFollowsTheSetTopBoxSettings)
{
    struct Case {
        int hasSetTopBox; ///< -1: not set
        int tuningChannel;
        int space;
        int channel;
    };
    const Case cases[] = {{-1, 5, 0, 0}, {0, 3, 0, 0}, {1, 0, 2, 0}, {1, 1, 2, 1}, {1, 3, 20, 3}, {1, -1, 2, 0}};
    for (const Case& c : cases) {
        TempRoot root;
        auto registry = CRegistry::getInstance();
        if (c.hasSetTopBox >= 0)
            registry->setDWORD(kTV, L"HasSetTopBox", static_cast<DWORD>(c.hasSetTopBox));
        if (c.tuningChannel >= 0)
            registry->setDWORD(kTV, L"TuningChannel", static_cast<DWORD>(c.tuningChannel));
        registry->setDWORD(kTV, L"CountryCode", 49);
        registry->setDWORD(kTV, L"DVBTFrequencyOffset", 166);
        AnalogTuneRequest request(nullptr, nullptr, nullptr);
        EXPECT_EQ(request.tuningSpace(), c.space) << c.hasSetTopBox << "/" << c.tuningChannel;
        EXPECT_EQ(request.tuningChannel(), c.channel) << c.hasSetTopBox << "/" << c.tuningChannel;
        EXPECT_EQ(request.countryCode(), 49);
        EXPECT_EQ(request.tunerInput(), 0) << "cable by default";
        EXPECT_EQ(request.dvbtFrequencyOffset(), 166);
        EXPECT_EQ(request.tuneSetTopBox(3), E_FAIL) << "no bus";
    }
}

/// Tuner -> crossbar -> capture card, the tuner's channels in a folder of
/// empty "ch<N>.mpg" files (enough for the signal test).
struct AnalogCard {
    TempRoot root;
    std::string folder{root.path() + "/channels"};
    FilterGraph graph;
    std::shared_ptr<SimulatedAnalogTuner> tuner;
    std::shared_ptr<SimulatedCrossbar> crossbar{std::make_shared<SimulatedCrossbar>(L"crossbar")};
    std::shared_ptr<SimulatedCaptureFilter> capture{
        std::make_shared<SimulatedCaptureFilter>(L"capture", SimulatedCaptureFilter::Output::Raw)};
    CaptureGraphBuilder builder{&graph};

    AnalogCard()
    {
        fs::create_directories(folder);
        for (int n : {3, 5, 12})
            std::ofstream(folder + "/ch" + std::to_string(n) + ".mpg") << "x";
        tuner = std::make_shared<SimulatedAnalogTuner>(L"tuner", folder);
        graph.addFilter(tuner, L"");
        graph.addFilter(crossbar, L"");
        graph.addFilter(capture, L"");
        graph.connect(pinNamed(*tuner, L"Analog Video"), pinNamed(*crossbar, L"Video Tuner In"));
        graph.connect(pinNamed(*tuner, L"Analog Audio"), pinNamed(*crossbar, L"Audio Tuner In"));
        graph.connect(pinNamed(*crossbar, L"Video Decoder Out"), pinNamed(*capture, L"Analog Video In"));
        graph.connect(pinNamed(*crossbar, L"Audio Decoder Out"), pinNamed(*capture, L"Analog Audio In"));
    }
};

TEST(AnalogTuneRequest, TunesTheCardsOwnTuner)
{
    AnalogCard card;
    CRegistry::getInstance()->setDWORD(kTV, L"CountryCode", 44);
    CRegistry::getInstance()->setDWORD(kTV, L"TunerInput", 1);
    card.crossbar->route(0, 2); // left on S-Video
    AnalogTuneRequest request(card.capture, &card.builder, nullptr);
    ASSERT_EQ(request.init(L"tv.channel.analog"), 0);
    EXPECT_EQ(request.routingCount(), 3);
    EXPECT_EQ(card.crossbar->routedTo(0), 0) << "init routes the tuner";
    ASSERT_EQ(request.setChannel(L"5", nullptr), 0);
    EXPECT_EQ(card.tuner->channel(), 5);
    EXPECT_EQ(card.tuner->countryCode(), 44);
    EXPECT_EQ(card.tuner->inputType(), 1);
    std::wstring channel;
    ASSERT_EQ(request.getChannel(channel), 0);
    EXPECT_EQ(channel, L"5");
    int strength = -1;
    EXPECT_TRUE(request.isSignalPresent(strength));
    EXPECT_EQ(strength, 100);
    ASSERT_EQ(request.setChannel(L"7", nullptr), 0);
    EXPECT_FALSE(request.isSignalPresent(strength)) << "channel 7 has no file";
    EXPECT_EQ(strength, 0);
    EXPECT_LT(request.setChannel(L"abc", nullptr), 0) << "text that is no number reads as channel 0";
    EXPECT_EQ(card.tuner->channel(), 7);
}

TEST(AnalogTuneRequest, SetTopBoxOnSVideoOrOnTheTunerInput)
{
    AnalogCard card;
    CRegistry::getInstance()->setDWORD(kTV, L"HasSetTopBox", 1);
    CRegistry::getInstance()->setDWORD(kTV, L"TuningChannel", 0);
    AnalogTuneRequest aux(card.capture, &card.builder, nullptr);
    ASSERT_EQ(aux.tuningSpace(), 2);
    ASSERT_EQ(aux.init(L""), 0);
    std::wstring channel;
    aux.getChannel(channel);
    EXPECT_EQ(channel, L"-1") << "nothing sent to the box yet";
    ASSERT_EQ(aux.setChannel(L"12", nullptr), 0);
    EXPECT_EQ(card.crossbar->routedTo(0), 2) << "S-Video";
    EXPECT_EQ(card.tuner->channel(), 0) << "the tuner is not touched";
    aux.getChannel(channel);
    EXPECT_EQ(channel, L"12");
    aux.setTuningChannel(1);
    aux.setChannel(L"13", nullptr);
    EXPECT_EQ(card.crossbar->routedTo(0), 1) << "composite";

    AnalogTuneRequest onTuner(card.capture, &card.builder, nullptr);
    onTuner.setTuningSpace(20);
    onTuner.setTuningChannel(3);
    ASSERT_EQ(onTuner.init(L""), 0);
    ASSERT_EQ(onTuner.setChannel(L"7", nullptr), 0);
    EXPECT_EQ(card.tuner->channel(), 3);
    EXPECT_EQ(card.crossbar->routedTo(0), 0);
    onTuner.getChannel(channel);
    EXPECT_EQ(channel, L"7");
    // The tuner refuses channel 0: the box is not asked.
    onTuner.setTuningChannel(0);
    EXPECT_LT(onTuner.setChannel(L"9", nullptr), 0);
    onTuner.getChannel(channel);
    EXPECT_EQ(channel, L"7");
}

TEST(AnalogTuneRequest, ACardWithoutCrossbarCannotBeTuned)
{
    TempRoot root;
    LogCapture log;
    auto capture = std::make_shared<SimulatedCaptureFilter>(L"capture", SimulatedCaptureFilter::Output::Raw);
    FilterGraph graph;
    graph.addFilter(capture, L"");
    CaptureGraphBuilder builder(&graph);
    AnalogTuneRequest request(capture, &builder, nullptr);
    EXPECT_EQ(request.init(L""), E_FAIL);
    EXPECT_EQ(request.setChannel(L"4", nullptr), E_FAIL) << "no tuner";
    AnalogTuneRequest unbuilt(capture, nullptr, nullptr);
    std::wstring channel;
    EXPECT_EQ(unbuilt.getChannel(channel), E_FAIL);
    EXPECT_EQ(channel, L"-1");
    const std::string text = log.text();
    EXPECT_NE(text.find("can't create crossbar class"), std::string::npos);
    EXPECT_NE(text.find("put_Channel Error can't find the interface"), std::string::npos);
}

class BdaTuneRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string ts = capturetest::channelFile(capturetest::Container::TransportStream, 1);
        if (ts.empty())
            KIV_SKIP_OR_FAIL("ffmpeg could not make a transport stream");
        fs::create_directories(folder);
        fs::copy_file(ts, folder + "/474000.ts");
        fs::copy_file(ts, folder + "/ch34.ts");
        tuner = std::make_shared<SimulatedBdaTuner>(L"tuner", folder);
    }

    TempRoot root;
    std::string folder{root.path() + "/bda"};
    std::shared_ptr<SimulatedBdaTuner> tuner;
};

TEST_F(BdaTuneRequest, DvbtAndAtscTextsRoundTrip)
{
    BDATuneRequest dvbt(tuner, tuner, nullptr);
    ASSERT_EQ(dvbt.init(L"tv.channel.dvbt"), 0);
    EXPECT_EQ(dvbt.tuningSpaceName(), L"DVB-T");
    struct Case {
        const wchar_t* text;
        const wchar_t* read;
    };
    const Case cases[] = {
        {L"474000/8/8916/1/17", L"474000/8/8916/1/17"},
        {L"474000/7/-1/-1/-1", L"474000/7/-1/-1/-1"},
        {L"474000/8/8916/-1/17", L"474000/8/-1/-1/-1"}, // all ids or none
        {L"//474000//8/1/2/3/", L"474000/8/1/2/3"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dvbt.setChannel(c.text, nullptr), 0) << testing::PrintToString(std::wstring(c.text));
        std::wstring read;
        ASSERT_EQ(dvbt.getChannel(read), 0);
        EXPECT_EQ(read, c.read);
    }
    int strength = 0;
    EXPECT_TRUE(dvbt.isSignalPresent(strength));
    EXPECT_GT(strength, 0);
    EXPECT_EQ(tuner->tuneRequest().locator.carrierFrequency, 474000);

    BDATuneRequest atsc(tuner, tuner, nullptr);
    ASSERT_EQ(atsc.init(L"tv.channel.atsc"), 0);
    ASSERT_EQ(atsc.setChannel(L"34/5/1", nullptr), 0);
    EXPECT_EQ(tuner->tuneRequest().channel, 5);
    EXPECT_EQ(tuner->tuneRequest().minorChannel, 1);
    EXPECT_EQ(tuner->tuneRequest().locator.physicalChannel, 34);
    std::wstring read;
    atsc.getChannel(read);
    EXPECT_EQ(read, L"34/5/1");
}

TEST_F(BdaTuneRequest, MalformedTextsTuneNothing)
{
    struct Case {
        const wchar_t* medium;
        const wchar_t* text;
        const char* log;
    };
    const Case cases[] = {
        {L"tv.channel.dvbt", L"474000/8/1/2", "Bad DVBT medium format 474000/8/1/2"},
        {L"tv.channel.dvbt", L"474000/8/x/1/2", "Bad DVBT medium format 474000/8/x/1/2"},
        {L"tv.channel.dvbt", L"474000/8/1/2/99999999999", "Bad DVBT medium format"},
        {L"tv.channel.dvbt", L"", "Bad DVBT medium format"},
        {L"tv.channel.atsc", L"34/5", "Bad ATSC medium format 34/5"},
        {L"tv.channel.atsc", L"34/5a/1", "Bad ATSC medium format 34/5a/1"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        BDATuneRequest request(tuner, tuner, nullptr);
        ASSERT_EQ(request.init(c.medium), 0);
        EXPECT_EQ(request.setChannel(c.text, nullptr), E_FAIL) << testing::PrintToString(std::wstring(c.text));
        EXPECT_TRUE(tuner->tuneRequest().space.empty()) << "nothing was tuned";
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.log;
    }
}

TEST_F(BdaTuneRequest, SignalPollingAndTuningSpaces)
{
    // A channel without a file never locks: five polls, about 2.5 s.
    BDATuneRequest dvbt(tuner, tuner, nullptr);
    ASSERT_EQ(dvbt.init(L"tv.channel.dvbt"), 0);
    ASSERT_EQ(dvbt.setChannel(L"522000/8/-1/-1/-1", nullptr), 0);
    int strength = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(dvbt.isSignalPresent(strength));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LE(took, std::chrono::milliseconds(3600));
    EXPECT_EQ(strength, 0);

    // A tuner that gives no statistics counts as receiving, at once.
    auto plain = std::make_shared<BaseFilter>(L"no statistics");
    BDATuneRequest blind(tuner, plain, nullptr);
    ASSERT_EQ(blind.init(L"tv.channel.dvbt"), 0);
    EXPECT_TRUE(blind.isSignalPresent(strength));
    EXPECT_EQ(strength, 0);

    struct Case {
        const wchar_t* medium;
        int hasSetTopBox, tuningChannel, tunerInput;
        const wchar_t* space;
    };
    const Case spaces[] = {
        {L"tv.channel.dvbt", 0, 0, 0, L"DVB-T"},  {L"tv.channel.atsc", 0, 0, 0, L"ATSC"},
        {L"tv.channel.analog", 0, 0, 0, L"Cable"}, {L"tv.channel.analog", 0, 0, 1, L"Antenna"},
        {L"tv.channel.analog", 1, 1, 1, L"AuxIn1"}, {L"tv.channel.analog", 1, 3, 1, L"Antenna"},
        {L"something.else", 0, 0, 1, L"Cable"},
    };
    for (const Case& c : spaces) {
        auto registry = CRegistry::getInstance();
        registry->setDWORD(kTV, L"HasSetTopBox", static_cast<DWORD>(c.hasSetTopBox));
        registry->setDWORD(kTV, L"TuningChannel", static_cast<DWORD>(c.tuningChannel));
        registry->setDWORD(kTV, L"TunerInput", static_cast<DWORD>(c.tunerInput));
        BDATuneRequest request(tuner, tuner, nullptr);
        ASSERT_EQ(request.init(c.medium), 0);
        EXPECT_EQ(request.tuningSpaceName(), c.space) << testing::PrintToString(std::wstring(c.medium));
    }
    // A request the tuner refuses (an analog channel without a locator) is
    // reported, with nothing tuned.
    LogCapture log;
    BDATuneRequest analog(tuner, tuner, nullptr);
    analog.setTuningSpace(0);
    ASSERT_EQ(analog.init(L"tv.channel.analog"), 0);
    EXPECT_LT(analog.setChannel(L"6", nullptr), 0);
    EXPECT_NE(tuner->tuneRequest().space, L"Cable");
    EXPECT_NE(log.text().find("Failed to submit the Tune Tequest to the Network Provider"), std::string::npos);
}

} // namespace
