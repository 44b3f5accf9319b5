// The TV control object on simulated devices and the real bus (the directory
// loaded in process, in a private network namespace): the graph's build with
// its fallbacks, the encoder choice, recordings of the buffer, the scan
// services with their callbacks, and teardown while a scan runs.
#include "kiv/tvcontrolsource/CTVCtl.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/capture/DeviceCatalogue.h"
#include "kiv/platform/capture/StreamBufferRing.h"
#include "kiv/vek/VUtil.h"

#include "CaptureMedia.h"
#include "CiSkip.h"
#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "ScanFixtures.h"
#include "TempRoot.h"
#include "TimeShiftGraph.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using namespace kiv::capture;

namespace {

// The directory with the plugin binaries, fixed at build time. VekDirectory.so is loaded from it,
// and its parent serves as InstallDir when the installed exceptions file is tested.
const std::string kBin = KIV_TVCONTROLSOURCE_BIN_DIR;

/// Writes the device catalogue, with channel folders analog/ and dvbt/.
std::string writeCatalogue(const std::string& devices)
{
    // Everything before the last slash is the catalogue's folder. The channel folders lie beside
    // the catalogue, where the devices' folder attributes "analog" and "dvbt" point by name.
    const std::string file = DeviceCatalogue::cataloguePath();
    const std::string folder = file.substr(0, file.rfind('/'));
    std::filesystem::create_directories(folder + "/analog");
    std::filesystem::create_directories(folder + "/dvbt");
    std::ofstream(file) << "<devices>" << devices << "</devices>";
    return folder;
}

// The tuner and kOwnEncoder differ only behind the last '#': both paths shorten to the key
// "@device:sim:#card1", and so they count as parts of one card.
const std::string kTuner = "<device category=\"tvtuner\" name=\"Kiv TV Tuner\" path=\"@device:sim:#card1#tuner\" "
                           "folder=\"analog\"/>";
const std::string kOwnEncoder = "<device category=\"encoder\" name=\"Kiv Encoder\" path=\"@device:sim:#card1#encoder\"/>";
// Neither digital device has a path, so a catalogue of these two alone also serves as the case of
// an analog control that finds no tuner path.
const std::string kDigital = "<device category=\"networkprovider\" name=\"Kiv Network Provider\"/>"
                             "<device category=\"bdatuner\" name=\"Kiv DVB-T Tuner\" folder=\"dvbt\"/>";

// The extra text goes into the element as it is, for switches such as standalone="1" or
// fail="build". Nothing is escaped, so names and paths must not hold quotes, '<' or '&'.
std::string device(const std::string& category, const std::string& name, const std::string& path,
                   const std::string& extra = std::string())
{
    return "<device category=\"" + category + "\" name=\"" + name + "\" path=\"" + path + "\" " + extra + "/>";
}

/// Makes InstallDir a folder of the root, with this exceptions file (none when null).
void exceptions(const std::string& root, const char* content)
{
    const std::string folder = root + "/install/bin/Plugins/TvControlSource";
    std::filesystem::create_directories(folder);
    // The old file goes first, since a null content writes nothing and the file of the case before
    // would otherwise still be in force. An empty string is different from null: it leaves an
    // existing file of zero bytes.
    std::filesystem::remove(folder + "/deviceExceptions.xml");
    if (content)
        std::ofstream(folder + "/deviceExceptions.xml") << content;
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir",
                                        kiv::platform::utf8ToWide(root + "/install"));
}

/// A satellite that records what it is sent.
class Listener : public VekSatellite {
public:
    // Disconnects here and not only in the base class: a Service locks m_lock and fills m_received
    // from the bus, and both members are gone by the time the base destructor runs.
    ~Listener() override { Disconnect(); }
    // The pointers stay owned by the listener. They remain good until it is destroyed, because
    // entries are only ever appended, and a growing vector moves the unique_ptrs but not the
    // variants behind them.
    std::vector<HeldVariant*> calls(const std::wstring& service)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<HeldVariant*> out;
        for (auto& kept : m_received[service])
            out.push_back(kept.get());
        return out;
    }
    size_t count(const std::wstring& service)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_received[service].size();
    }

protected:
    void DeclareServices() override
    {
        for (const wchar_t* service : {L"TVScanCallback", L"TVScanResult"})
            AddService(service, L"", new Service(this, service));
    }

private:
    // One instance stands for one service name and files what arrives under that name, so the two
    // callbacks can be counted apart.
    struct Service : VekSatelliteDelegateGeneric {
        Service(Listener* owner, std::wstring name) : owner(owner), name(std::move(name)) {}
        int Invoke(const wchar_t*, const VARIANT& parameters, VARIANT*) override
        {
            // The parameters belong to the caller and are needed after the call, hence a deep
            // copy. It is made before the lock is taken, so the lock covers only the append.
            auto copy = std::make_unique<HeldVariant>();
            VariantCopy(&copy->v, &parameters);
            std::lock_guard<std::mutex> hold(owner->m_lock);
            owner->m_received[name].push_back(std::move(copy));
            return 0;
        }
        Listener* owner;
        std::wstring name;
    };
    std::mutex m_lock;
    std::map<std::wstring, std::vector<std::unique_ptr<HeldVariant>>> m_received;
};

class Client : public VekSatellite {
public:
    ~Client() override { Disconnect(); }
    /// The return code of service sent to any satellite offering it.
    LONG ask(const wchar_t* service, const VARIANT& parameters)
    {
        // Two codes can come back: a nonzero one from sending the request, or else the code the
        // answering service returned. A test that expects 0 therefore checks both at once, while a
        // nonzero value alone does not tell which of the two it was.
        HeldVariant out, codes;
        const LONG sent = Request(L"any", service, parameters, &out.v, VEK_NOFLAGS, &codes.v);
        if (sent != 0)
            return sent;
        return VUtil::GetSingleRetcode(codes.v);
    }
    LONG ask(const wchar_t* service)
    {
        // A service without parameters is sent an array of length 0, not an empty variant.
        HeldVariant none;
        VUtil::CreateVariantArray(none.v, 0);
        return ask(service, none.v);
    }

protected:
    void DeclareServices() override {}
};

// Counts the notifications. The counters are atomic because the scan test polls them while the
// control may still be reporting.
class Handler : public FormatChangeHandler {
public:
    void beginFormatChange() override { ++begun; }
    void endFormatChange() override { ++ended; }
    std::atomic<int> begun{0}, ended{0};
};

bool waitFor(const std::function<bool()>& done, int seconds)
{
    // The condition is tested before the clock, so one that already holds costs no sleep, and it
    // is tested at least once even with 0 seconds. The steady clock keeps the limit right when the
    // system time is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class CTVCtlNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here leaves out the test body, but TearDown still runs; it must cope with a
        // directory that was not started.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest TvControlSource.CTVCtlNetns)";
        InProcessDirectory& directory = InProcessDirectory::get(kBin + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set only once the directory has started, so that TearDown closes just what was opened. A
        // test that closes the directory itself has to clear the flag.
        m_directory = true;
        // Three backing files of one second each keep the buffer small, and it lies under the
        // test's own root.
        timeshift::setDword("BackingFileCount", 3);
        timeshift::setDword("BackingFileSeconds", 1);
        timeshift::setString("Directory", m_root.path() + "/ring");
        std::filesystem::create_directories(m_root.path() + "/ring");
    }
    void TearDown() override
    {
        // The switch is static and outlasts the test, so it is put back here in case a test ended
        // while it was on.
        VideoControl::setCreationFails(false);
        if (m_directory)
            InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
    }
    /// The channel files: a DVB-T multiplex at 506000 and analog channel 5.
    bool channels(const std::string& folder)
    {
        // An empty name means that the file could not be made; the tests then skip or fail through
        // KIV_SKIP_OR_FAIL and do not go on to tune to nothing.
        const std::string ts = capturetest::channelFile(capturetest::Container::TransportStream, 10);
        const std::string ps = capturetest::channelFile(capturetest::Container::ProgramStream, 10);
        if (ts.empty() || ps.empty())
            return false;
        // The file names carry the channel: "506000/8/-1/-1/-1" is served by dvbt/506000.ts, and
        // the analog channel "5" by analog/ch5.mpg.
        std::filesystem::copy_file(ts, folder + "/dvbt/506000.ts", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(ps, folder + "/analog/ch5.mpg", std::filesystem::copy_options::overwrite_existing);
        return true;
    }

    TempRoot m_root;
    bool m_directory{false};
};

int32_t stateOf(CTVCtl& tv)
{
    // -9 stays when there is no control object at all, which keeps that case apart from the -1 of
    // a control whose graph is not built.
    int32_t state = -9;
    if (tv.videoControl())
        tv.videoControl()->get_State(state);
    return state;
}

} // namespace

TEST_F(CTVCtlNetns, BuildsAndFallsBackStepByStep)
{
    // Each row is one way through startTimeShift, told apart by its log lines. 80004005 is E_FAIL
    // and 80070005 is E_ACCESSDENIED. For analog the first addEncoder wants the tuner's own
    // encoder and the second takes any, so "Solo" on card9 fails the first and passes the second.
    // The row that fails to run still answers S_OK, but with state 0 and not 2, because the filter
    // graph was run in place of the control. The digital build failure ends in stopTimeShift,
    // which drops the tune request; the refused tuner keeps it.
    const struct {
        const char* what;
        std::string devices;
        const wchar_t* medium;
        bool noControl;
        const char* exceptionsFile;
        HRESULT result;
        std::vector<std::string> lines; // logged, in any order
        int32_t state;                  // afterwards
        bool tuneRequest;               // still there afterwards
    } cases[] = {
        {"no control", kDigital, L"tv.channel.dvbt", true, nullptr, E_FAIL, {"CoCreateInstance failed "}, -9, false},
        {"no tuner", kDigital, L"tv.channel.analog", false, nullptr, E_FAIL,
         {"No input device present hr 0, lCount 0", "activateDevice failed 80004005"}, -1, false},
        {"digital", kDigital, L"tv.channel.dvbt", false, nullptr, S_OK,
         {"activateOutput succeeded 0", "graph started successfully 0", "startTimeShift returned 0 and tuneRet 0"}, 2,
         true},
        {"analog, own encoder", kTuner + kOwnEncoder, L"tv.channel.analog", false, nullptr, S_OK,
         {"First addEncoder succeeded 0", "added an  MSVidEncoder  Kiv Encoder", "graph started successfully 0"}, 2,
         true},
        {"analog, stand-alone encoder", kTuner + device("encoder", "Solo", "@device:sim:#card9#enc", "standalone=\"1\""),
         L"tv.channel.analog", false, nullptr, S_OK,
         {"First addEncoder failed 80004005", "Second addEncoder succeeded 0"}, 2, true},
        {"analog, refused tuner", kTuner + kOwnEncoder, L"tv.channel.analog", false,
         "<x><d><deviceID>card1#tuner</deviceID></d></x>", E_ACCESSDENIED,
         {"CTVCtl::isTVTunerSupported -- Not supported: @device:sim:#card1#tuner card1#tuner",
          "tuner is explicitely not supported 80070005"},
         -1, true},
        {"analog, encoder fails to build", kTuner + device("encoder", "Bad", "@device:sim:#card1#enc", "fail=\"build\""),
         L"tv.channel.analog", false, nullptr, E_FAIL,
         {"Build  returned 80004005", "reset of activefeatures returned 0", "Second addEncoder failed 80004005"}, -1,
         true},
        {"analog, encoder fails to run", kTuner + device("encoder", "Slow", "@device:sim:#card1#enc", "fail=\"run\""),
         L"tv.channel.analog", false, nullptr, S_OK,
         {"trying the run one more time after the 80004005", "trying with the filtergraph after the 80004005",
          "runTVControl returned 0"},
         0, true},
        {"digital, fails to build", kTuner + "<device category=\"networkprovider\" name=\"NP\" fail=\"build\"/>" +
                                        "<device category=\"bdatuner\" name=\"T\" folder=\"dvbt\"/>",
         L"tv.channel.dvbt", false, nullptr, E_FAIL,
         {"runFilterGraphFallback is for analog TV only 80004005", " TVControl->Run() failed 80004005",
          "stopTimeShift returned"},
         -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row has a root of its own. The ring settings must be written again, as those from
        // SetUp name the fixture's root.
        TempRoot root;
        timeshift::setDword("BackingFileCount", 3);
        timeshift::setDword("BackingFileSeconds", 1);
        timeshift::setString("Directory", root.path() + "/ring");
        std::filesystem::create_directories(root.path() + "/ring");
        const std::string folder = writeCatalogue(c.devices);
        if (!channels(folder)) {
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel files");
        }
        exceptions(root.path(), c.exceptionsFile);
        // Written for every row, also when false, or the failure of the first row would carry over
        // into the next.
        VideoControl::setCreationFails(c.noControl);
        // Opened before the control and read after its scope has closed, so the text also holds
        // what stopTimeShift and the destructor log.
        LogCapture log;
        {
            CTVCtl tv(c.medium, L"tuner://x", nullptr);
            std::wstring sink;
            // 77 is a value that the test does not expect back, so finding S_OK later proves that
            // the call wrote the tuning result.
            HRESULT tune = 77;
            // The medium is turned into a wstring for the comparison, since comparing two wide
            // literals with == would compare their addresses.
            const std::wstring channel = std::wstring(c.medium) == L"tv.channel.dvbt" ? L"506000/8/-1/-1/-1" : L"5";
            EXPECT_EQ(tv.startTimeShift(channel, &sink, &tune), c.result);
            EXPECT_EQ(stateOf(tv), c.state);
            EXPECT_EQ(tv.tuneRequest() != nullptr, c.tuneRequest);
            if (c.result == S_OK) {
                EXPECT_EQ(sink, tv.sinkName());
                EXPECT_EQ(tune, S_OK);
                // A started graph only re-tunes.
                std::wstring again;
                tune = 77;
                EXPECT_EQ(tv.startTimeShift(channel, &again, &tune), S_OK);
                EXPECT_EQ(tune, S_OK);
                EXPECT_EQ(again, sink);
            }
            tv.stopTimeShift();
            // Stopping takes the graph apart but keeps the control object, so the state can still
            // be asked for; only the row without a control answers -9. A stop after a failed start
            // must be harmless as well.
            EXPECT_EQ(stateOf(tv), c.noControl ? -9 : -1);
            EXPECT_EQ(tv.tuneRequest(), nullptr);
        }
        const std::string text = log.text();
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

TEST_F(CTVCtlNetns, ChoosesTheTunersOwnEncoder)
{
    const std::string card1 = "@device:sim:#card1#";
    // The position counts from 0. In the third row "Card Mux" is at 1 although three devices are
    // listed: "Other Mux" shares card2 with an encoder and takes no place of its own, and "SIM"
    // against "sim" makes no difference. A position is no promise that the device can be used: the
    // software encoder and the one that fails to build are both found at 0, and yet both
    // AddEncoder calls fail. Solo belongs to another card, so it has position -1 and only
    // AddEncoder(false) takes it.
    const struct {
        const char* what;
        std::string devices;
        int position;
        HRESULT matched;      // AddEncoder(true)
        HRESULT any;          // AddEncoder(false)
        const wchar_t* added; // the active feature after the last success
    } cases[] = {
        {"own encoder", kTuner + device("encoder", "Other", "@device:sim:#card2#e") + kOwnEncoder, 1, S_OK, S_OK,
         L"Kiv Encoder"},
        {"through a multiplexer", kTuner + device("encoder", "Other", "@device:sim:#card2#e", "standalone=\"1\"") +
                                      device("multiplexer", "Card Mux", card1 + "mux"),
         1, S_OK, S_OK, L"Other"},
        {"multiplexer of an encoder's device", kTuner + device("encoder", "Other", "@device:SIM:#card2#e") +
                                                   device("multiplexer", "Other Mux", "@device:sim:#card2#m") +
                                                   device("multiplexer", "Card Mux", card1 + "mux"),
         1, S_OK, S_OK, L"Card Mux"},
        {"software encoder only",
         kTuner + device("encoder", "Microsoft MPEG-2 Encoder", card1 + "sw", "standalone=\"1\""), 0, E_FAIL, E_FAIL,
         L""},
        {"stand-alone encoder", kTuner + device("encoder", "Solo", "@device:sim:#card5#e", "standalone=\"1\""), -1,
         E_FAIL, S_OK, L"Solo"},
        {"own encoder fails to build", kTuner + device("encoder", "Bad", card1 + "e", "fail=\"build\""), 0, E_FAIL,
         E_FAIL, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        writeCatalogue(c.devices);
        CTVCtl tv(L"tv.channel.analog", L"tuner://x", nullptr);
        int position = -9;
        EXPECT_EQ(tv.GetEncoderPosition(0, &position), S_OK);
        EXPECT_EQ(position, c.position);
        // startTimeShift is not called in this test, so the tuner is made the active input by hand
        // before an encoder is looked for. at(0) throws on an empty list, where [0] would be
        // undefined.
        std::vector<VideoControlItem> inputs;
        ASSERT_EQ(tv.videoControl()->get_InputsAvailable(guids::kCategoryTvTuner, inputs), S_OK);
        ASSERT_EQ(tv.videoControl()->put_InputActive(inputs.at(0)), S_OK);
        EXPECT_EQ(tv.AddEncoder(true), c.matched);
        // Runs on the same control after the matched attempt, so the active feature checked below
        // is the outcome of both. In the multiplexer row both succeed and "Other" is the one left
        // active.
        EXPECT_EQ(tv.AddEncoder(false), c.any);
        std::vector<VideoControlItem> active;
        tv.videoControl()->get_FeaturesActive(active);
        EXPECT_EQ(active.empty() ? std::wstring() : active[0].name, c.added);
        int32_t state = 0;
        tv.videoControl()->get_State(state);
        EXPECT_EQ(state, VideoControl::kUnbuilt) << "left unbuilt for the run";
    }
    // The digital catalogue has no analog tuner, so there is no path to compare encoders with. The
    // position is still written: the 5 put in beforehand has to become -1.
    TempRoot root;
    writeCatalogue(kDigital);
    CTVCtl tv(L"tv.channel.analog", L"tuner://x", nullptr);
    int position = 5;
    EXPECT_EQ(tv.GetEncoderPosition(0, &position), E_FAIL) << "no tuner path";
    EXPECT_EQ(position, -1);
}

TEST_F(CTVCtlNetns, ExceptionsFileRefusesListedTunersOnly)
{
    const std::wstring path = L"@device:sim:#vid_1234#card1#tuner";
    // A file that is missing, malformed or without usable entries refuses nothing. Otherwise the
    // text of deviceID is searched for in the path, with case counting for the text but not for
    // the element's name. A match at index 0, like "@device", does not refuse; "vid_1234" at index
    // 13 does. Where an entry has two deviceID elements, the last one decides.
    const struct {
        const char* what;
        const char* file; // null: missing
        bool supported;
    } cases[] = {
        {"missing", nullptr, true},
        {"malformed", "<x><d><deviceID>vid_1234</d>", true},
        {"no root", "", true},
        {"no entries", "<x/>", true},
        {"no deviceID", "<x><d><name>vid_1234</name></d></x>", true},
        {"fragment at the start", "<x><d><deviceID>@device</deviceID></d></x>", true},
        {"fragment later", "<x><d><deviceID>vid_1234</deviceID></d></x>", false},
        {"any case of the element", "<x><d><DEVICEid>vid_1234</DEVICEid></d></x>", false},
        {"case of the fragment counts", "<x><d><deviceID>VID_1234</deviceID></d></x>", true},
        {"the last deviceID counts", "<x><d><deviceID>vid_1234</deviceID><deviceID>nope</deviceID></d></x>", true},
    };
    TempRoot root;
    writeCatalogue(kTuner);
    // One control serves all rows while the file changes beneath it, so the answers can only be
    // right if the file is read anew for each question.
    CTVCtl tv(L"tv.channel.analog", L"tuner://x", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exceptions(root.path(), c.file);
        EXPECT_EQ(tv.isTVTunerSupported(path), c.supported);
    }
    // The key is the path in lower case without its last '#' part. A '#' at the very start does
    // not cut, or "#only" would become an empty key.
    EXPECT_EQ(CTVCtl::devicePathKey(L"@Device:SIM:#Card#Tuner"), L"@device:sim:#card");
    EXPECT_EQ(CTVCtl::devicePathKey(L"#only"), L"#only");
    // The shipped file refuses nothing.
    const std::string build = kBin.substr(0, kBin.rfind('/'));
    // Checked on its own because a missing file also lets each tuner pass, and the last
    // expectation would then hold without any installed file being read.
    ASSERT_TRUE(std::filesystem::exists(build + "/bin/Plugins/TvControlSource/deviceExceptions.xml"));
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(build));
    EXPECT_TRUE(tv.isTVTunerSupported(path));
}

TEST_F(CTVCtlNetns, RecordsTheBufferOneRecordingAtATime)
{
    const std::string folder = writeCatalogue(kDigital);
    if (!channels(folder)) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel files");
    }
    const std::string first = m_root.path() + "/first.dvr-ms", second = m_root.path() + "/second.dvr-ms";
    // Old content in the second file shows two things later: a request refused as busy leaves the
    // file alone, and one that is accepted replaces it.
    std::ofstream(second) << "old";
    CTVCtl tv(L"tv.channel.dvbt", L"tuner://x", nullptr);
    // CreateRecording answers 1 both when there is no buffer yet and when another recording runs;
    // E_FAIL is kept for a recording that was tried and failed.
    EXPECT_EQ(tv.CreateRecording(kiv::platform::utf8ToWide(first)), 1) << "no sink yet";
    std::wstring sink;
    HRESULT tune = 0;
    ASSERT_EQ(tv.startTimeShift(L"506000/8/-1/-1/-1", &sink, &tune), S_OK);
    {
        LogCapture log;
        // The folder "missing" does not exist, so the recording cannot be made even though the
        // buffer runs.
        EXPECT_EQ(tv.CreateRecording(kiv::platform::utf8ToWide(m_root.path() + "/missing/rec.dvr-ms")), E_FAIL);
        EXPECT_NE(log.text().find("can't set start time restarting 80004005"), std::string::npos);
    }
    EXPECT_EQ(tv.checkReleasedRecording(false), 1) << "a failed recording leaves the recorder free";
    EXPECT_EQ(tv.CreateRecording(kiv::platform::utf8ToWide(first)), S_OK);
    EXPECT_EQ(tv.CreateRecording(kiv::platform::utf8ToWide(second)), 1) << "busy";
    EXPECT_EQ(readFileBytes(second), "old");
    // 0 means that a recording holds the recorder, 1 that it is free.
    EXPECT_EQ(tv.checkReleasedRecording(false), 0);
    // Waits until more than 100000 bytes have been written, so that stopRecording ends a recording
    // that has really taken data from the buffer.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::file_size(first) > 100000; }, 20));
    EXPECT_EQ(tv.stopRecording(), 1);
    EXPECT_EQ(tv.CreateRecording(kiv::platform::utf8ToWide(second)), S_OK);
    EXPECT_NE(readFileBytes(second), "old") << "an existing file is replaced";
    // The second recording is still running here on purpose: the stop has to end it before the
    // buffer goes.
    tv.stopTimeShift();
    EXPECT_EQ(tv.checkReleasedRecording(false), 1) << "the buffer's end stopped the recording";
    EXPECT_TRUE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(sink)) << "the buffer went with the graph";
}

namespace {

/// Positional parameters: a text, then integers.
std::unique_ptr<HeldVariant> inputSource(const std::vector<int>& values, bool textFirst = true)
{
    // inputSource({1, 0}) gives the array "ignored", 1, 0. With textFirst false, {1, 2, 3} gives
    // three integers: the length is right but element 0 has the wrong type. The holder is returned
    // by pointer and lives to the end of the calling expression, so its v can be passed straight
    // to ask.
    auto held = std::make_unique<HeldVariant>();
    VARIANT& in = held->v;
    VUtil::CreateVariantArray(in, static_cast<LONG>(values.size() + (textFirst ? 1 : 0)));
    LONG at = 0;
    if (textFirst)
        VUtil::PutElement_wstring(in, at++, L"ignored");
    for (int value : values)
        VUtil::PutElement_int(in, at++, value);
    return held;
}

} // namespace

TEST_F(CTVCtlNetns, InputSourceServiceSetsTheTuningSpace)
{
    writeCatalogue(kTuner + kOwnEncoder);
    // Declared before the control, which is given its address, and so destroyed after it.
    Handler handler;
    CTVCtl tv(L"tv.channel.analog", L"tuner://x", &handler);
    ASSERT_TRUE(tv.isConnected());
    // rfind with start 0 can match only at index 0, so this tests for a prefix: the name begins
    // with the process id and may go on after it.
    EXPECT_EQ(tv.satelliteName().rfind(L"TvControlSource" + std::to_wstring(::getpid()), 0), 0u);
    Client wizard;
    ASSERT_EQ(wizard.Connect(L"127.0.0.1", L"Wizard"), 0);
    {
        LogCapture log;
        // Before startTimeShift there is no tune request, and both services need one. They fail
        // early, and the handler is not told of a format change.
        EXPECT_EQ(wizard.ask(L"StartTVScan"), E_FAIL);
        EXPECT_EQ(wizard.ask(L"SetTunerInputSource", inputSource({1, 0})->v), E_FAIL);
        const std::string text = log.text();
        EXPECT_NE(text.find("VekStartTVScan pTuneRequest not created "), std::string::npos);
        EXPECT_NE(text.find("setTVChannel pTuneRequest not created "), std::string::npos);
    }
    EXPECT_EQ(handler.begun, 0);
    std::wstring sink;
    HRESULT tune = 0;
    ASSERT_EQ(tv.startTimeShift(L"5", &sink, &tune), S_OK);
    {
        // A channel the tuner refuses fails before the control's View.
        LogCapture log;
        EXPECT_LT(tv.setTVChannel(L"0"), 0);
        const std::string text = log.text();
        EXPECT_NE(text.find("TunerRequest::init failed 80070057"), std::string::npos);
        EXPECT_EQ(text.find("m_TVControl->View failed"), std::string::npos);
    }
    // Missing or mistyped elements: the bus's parameter error.
    EXPECT_NE(wizard.ask(L"SetTunerInputSource", inputSource({1})->v), 0);
    EXPECT_NE(wizard.ask(L"SetTunerInputSource", inputSource({1, 2, 3}, false)->v), 0);
    // The rows build on each other. Type 1 selects the auxiliary input and sets channel 1,
    // although 0 was sent; type 2 selects the tuner input with the channel sent, 3. Types 3 and -1
    // are accepted with S_OK but leave what the second row set, so their 9 does not show up.
    const struct {
        int type, channel;
        int space, tuningChannel;
    } cases[] = {
        {1, 0, ::TuneRequest::kAuxiliaryInput, 1},
        {2, 3, ::TuneRequest::kTunerInput, 3},
        {3, 9, ::TuneRequest::kTunerInput, 3}, // no change
        {-1, 9, ::TuneRequest::kTunerInput, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(wizard.ask(L"SetTunerInputSource", inputSource({c.type, c.channel})->v), S_OK);
        ASSERT_NE(tv.tuneRequest(), nullptr);
        EXPECT_EQ(tv.tuneRequest()->tuningSpace(), c.space);
        EXPECT_EQ(tv.tuneRequest()->tuningChannel(), c.tuningChannel);
    }
    // Stopping when no scan runs is not an error.
    EXPECT_EQ(wizard.ask(L"StopTVScan"), 0);
}

TEST_F(CTVCtlNetns, ScanOverTheBusReportsEachStepAndTheServices)
{
    scantest::DigitalTuner tuner(m_root.path());
    if (!tuner.made) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the multiplexes");
    }
    // Three lines to scan, of which 522000 brings no service: it counts in the progress but is
    // absent from the result.
    tuner.frequencies("DVBTfrequencies_B7.txt", "506000/7/-1/-1/-1\n522000/7/-1/-1/-1\n514000/7/-1/-1/-1\n");
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", 61);
    Listener wizard;
    ASSERT_EQ(wizard.Connect(L"127.0.0.1", L"Wizard"), 0);
    Client client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"Client"), 0);
    // Declared before the control, as are the two satellites, so that all of them outlive it and
    // whatever it still reports while it goes.
    Handler handler;
    CTVCtl tv(L"tv.channel.dvbt", L"tuner://tv.channel.dvbt/#/Kiv DVB-T Tuner", &handler);
    std::wstring sink;
    HRESULT tune = 0;
    ASSERT_EQ(tv.startTimeShift(L"506000/7/-1/-1/-1", &sink, &tune), S_OK);
    EXPECT_EQ(client.ask(L"StartTVScan"), 0);
    EXPECT_EQ(client.ask(L"StartTVScan"), 1) << "a scan runs";
    EXPECT_EQ(handler.begun, 2) << "told also for the refused start";
    ASSERT_TRUE(waitFor([&] { return wizard.count(L"TVScanResult") == 1; }, 60));
    // The result goes out without waiting for its answer, before the
    // handler is told: it may arrive first.
    waitFor([&] { return handler.ended == 1; }, 5);
    EXPECT_EQ(handler.ended, 1);
    // Sent asynchronously, the steps may arrive in any order and after the
    // result; the last step says the scan is through.
    const auto stepsArrived = [&] {
        // Element 0 of a step is the number of lines done and element 1 the total. Both the step
        // with 3 and a count of four are asked for, since either can come true before the other.
        const auto steps = wizard.calls(L"TVScanCallback");
        for (HeldVariant* step : steps)
            if (VUtil::GetElement_int(step->v, 0) == 3)
                return steps.size() >= 4u;
        return false;
    };
    EXPECT_TRUE(waitFor(stepsArrived, 10));
    const auto progress = wizard.calls(L"TVScanCallback");
    ASSERT_GE(progress.size(), 4u); // a step per line, one per service, and the last
    int last = 0;
    for (HeldVariant* step : progress) {
        EXPECT_EQ(VUtil::GetElement_int(step->v, 1), 3) << "the lines of the frequency plan";
        last += VUtil::GetElement_int(step->v, 0) == 3 ? 1 : 0;
    }
    EXPECT_EQ(last, 1);
    HeldVariant list;
    // Element 0 names the tuner as it was given to the constructor. Element 1 is an array with an
    // entry per service, in which element 1 is the path and element 3 the channel number.
    EXPECT_EQ(VUtil::GetElementWString(wizard.calls(L"TVScanResult")[0]->v, 0), L"tuner://tv.channel.dvbt/#/Kiv DVB-T Tuner");
    VUtil::GetElement_VARIANT(wizard.calls(L"TVScanResult")[0]->v, 1, list.v);
    std::vector<std::wstring> paths;
    for (LONG i = 0; i < VUtil::GetArrayLength(list.v); ++i) {
        HeldVariant entry;
        VUtil::GetElement_VARIANT(list.v, i, entry.v);
        paths.push_back(VUtil::GetElementWString(entry.v, 1));
        EXPECT_EQ(VUtil::GetElementWString(entry.v, 3), paths.back().substr(27, 6)) << "the channel number";
    }
    // The services' ids as the fixtures were made (the second multiplex has
    // no network table, so no network id or bandwidth).
    EXPECT_EQ(paths, (std::vector<std::wstring>{L"device://tv.channel.dvbt/#/506000/8/8449/4097/101",
                                                L"device://tv.channel.dvbt/#/514000/0/0/4098/201"}));
    tv.stopTimeShift();
}

TEST_F(CTVCtlNetns, TakesTheGraphApartWhileAScanRuns)
{
    scantest::DigitalTuner tuner(m_root.path());
    if (!tuner.made) {
        KIV_SKIP_OR_FAIL("ffmpeg cannot make the multiplexes");
    }
    std::string lines;
    // Forty lines that alternate between the two multiplexes make the scan long enough to be still
    // running when the graph is taken away 300 ms later.
    for (int i = 0; i < 40; ++i)
        lines += (i % 2 ? "514000" : "506000") + std::string("/7/-1/-1/-1\n");
    tuner.frequencies("DVBTfrequencies_B7.txt", lines);
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv\\KivTV", L"CountryCode", 61);
    Client client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"Client"), 0);
    // The first round ends the graph with stopTimeShift and keeps the object; the second destroys
    // the object outright, which is why it is held by a unique_ptr.
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destructor" : "stopTimeShift");
        auto tv = std::make_unique<CTVCtl>(L"tv.channel.dvbt", L"tuner://x", nullptr);
        std::wstring sink;
        HRESULT tune = 0;
        ASSERT_EQ(tv->startTimeShift(L"506000/7/-1/-1/-1", &sink, &tune), S_OK);
        EXPECT_EQ(client.ask(L"StartTVScan"), 0);
        // Handlers keep coming while the graph goes.
        std::atomic<bool> done{false};
        // The answers are ignored, as they depend on the moment: the scan runs, the request is
        // gone, or no satellite offers the service any more. What counts is that each call returns
        // and the thread can be joined.
        std::thread caller([&] {
            for (int i = 0; i < 50 && !done; ++i)
                client.ask(L"StartTVScan");
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (destroy) {
            tv.reset();
        } else {
            EXPECT_EQ(tv->stopTimeShift(), 0);
            EXPECT_EQ(tv->tuneRequest(), nullptr);
            // The object is still on the bus and answers, but without a tune request it refuses,
            // just as before the first start.
            EXPECT_EQ(client.ask(L"StartTVScan"), E_FAIL);
        }
        done = true;
        caller.join();
    }
}

TEST_F(CTVCtlNetns, WithoutADirectoryTheObjectWorksWithoutServices)
{
    // SetUp has started the directory, so it is closed again before the control is made. Clearing
    // the flag keeps TearDown from closing it a second time.
    InProcessDirectory::get(kBin + "/VekDirectory.so").close(0);
    m_directory = false;
    writeCatalogue(kDigital);
    LogCapture log;
    {
        CTVCtl tv(L"tv.channel.dvbt", L"tuner://x", nullptr);
        EXPECT_FALSE(tv.isConnected());
        EXPECT_EQ(tv.CreateRecording(L"x"), 1);
    }
    // Registering is tried once and logged once; neither the recording request nor the destructor
    // tries again.
    EXPECT_EQ(log.count("failed to register to vek 0x"), 1);
}
