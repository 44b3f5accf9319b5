// The streaming service on a real bus (the project's directory in this
// process, in a private network namespace): start-up against a stand-in RTSP
// server, the engines' ready reports, and one engine process (the test
// engine) launched, driven and stopped.
#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/CStreamerClientInterface.h"
#include "kiv/kivstreamer/CVekAtl.h"
#include "kiv/kivstreamer/KivStreamer.h"
#include "kiv/kivstreamer/StreamerState.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const wchar_t kSettings[] = L"Software\\Dorvane\\Kiv\\KivStreamer";

/// The RTSP server as start-up sees it: ready from the given attempt on, and its configuration.
class RtspServer : public VekSatellite {
public:
    std::atomic<int> readyFrom{1};
    // Counts the IsReady calls; a value still at 0 after start-up shows that the RTSP wait was
    // skipped altogether.
    std::atomic<int> attempts{0};
    bool withCount{true};
    // Takes precedence over withCount, because the handler returns before it looks at that flag.
    bool malformed{false};

protected:
    void DeclareServices() override
    {
        AddService(L"IsReady", L"", new VekSatelliteDelegateMember<RtspServer>(this, &RtspServer::isReady));
        AddService(L"GetConfiguration", L"", new VekSatelliteDelegateMember<RtspServer>(this, &RtspServer::configuration));
    }

private:
    int isReady(const wchar_t*, const VARIANT&, VARIANT*)
    {
        // The increment comes first, so the call counts itself: with readyFrom at 3, calls 1 and 2
        // get E_PENDING, and call 3 and later ones get 0.
        return ++attempts >= readyFrom ? 0 : E_PENDING;
    }
    int configuration(const wchar_t*, const VARIANT&, VARIANT* out)
    {
        // A plain number instead of an array of pairs, still with result 0: the caller can notice
        // the fault only from the shape of the data.
        if (malformed) {
            VariantClear(out);
            out->vt = VT_I4;
            out->lVal = 5554;
            return 0;
        }
        HeldVariant pairs;
        // The size must match the pairs put below, since index 2 exists only in an array of three.
        VUtil::CreateVariantArray(pairs.v, withCount ? 3 : 2);
        VUtil::PutPair_long(pairs.v, 0, L"ListenPort", 5554);
        VUtil::PutPair_long(pairs.v, 1, L"FirstReceiverPort", 31000);
        if (withCount) VUtil::PutPair_long(pairs.v, 2, L"NumReceivers", 3);
        // The array is moved, not copied: the old value of out is cleared, the struct is taken
        // over as it is, and pairs is then emptied so that its own release does not free the array
        // out now holds.
        VariantClear(out);
        *out = pairs.v;
        VariantInit(&pairs.v);
        return 0;
    }
};

/// Counts the end-of-recording notices.
class Recorder : public VekSatellite {
public:
    // Serves both as the lock for the two plain fields below and as the signal the test waits on.
    PCondMutex seen{false};
    std::atomic<int> notices{0};
    std::wstring destination;
    // Stays -1 until a notice has come.
    LONG seconds{-1};

protected:
    void DeclareServices() override
    {
        AddService(L"NotifyTVRecordFinished", L"", new VekSatelliteDelegateMember<Recorder>(this, &Recorder::finished));
    }

private:
    int finished(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        {
            // Both fields are complete before the signal, so a test that has waited on it does not
            // read a half-written notice. The inner scope releases the lock before signal() is
            // called.
            PScopedLock lock(seen);
            destination = VUtil::GetElementWString(in, 2);
            seconds = VUtil::GetElement_long(in, 1);
        }
        // Raised before the signal, so a woken waiter finds at least 1.
        ++notices;
        seen.signal();
        return 0;
    }
};

/// An engine satellite that only announces itself.
class ReadyOnly : public VekSatellite {
protected:
    // Offering this service is the whole announcement: the test does not call it, yet connecting
    // is enough for the satellite's name to enter the ready table.
    void DeclareServices() override
    {
        AddService(L"StreamerClientReady", L"", new VekSatelliteDelegateMember<ReadyOnly>(this, &ReadyOnly::ready));
    }

private:
    int ready(const wchar_t*, const VARIANT&, VARIANT*) { return 0; }
};

// Polls every 20 ms. The condition is tried before the deadline is looked at, so one that already
// holds returns at once, and the wait can overrun ms by one sleep plus the time done() takes.
bool waitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Signal 0 delivers nothing and only asks whether the process exists; ESRCH tells a missing one
// from one we may not signal. A child that has ended but was not yet waited for still exists, so
// true also means it was reaped. The pid > 0 check matters because kill() takes 0 and negative
// numbers as process groups.
bool processGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

// With the error_code overload a vanished process gives an empty string, so a comparison fails
// instead of an exception ending the test.
std::string cwdOf(pid_t pid)
{
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error).string();
}

CPlaylist twoMedia()
{
    CPlaylist list;
    list.addItem(new CMedium(L"m1", L"/media/one.mkv", L"video"));
    list.addItem(new CMedium(L"m2", L"/media/two.mkv", L"video"));
    return list;
}

class StreamerNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip ends SetUp here but TearDown still runs, which is why m_directory has to tell
        // whether there is anything to close.
        if (!std::getenv("KIV_IN_NETNS")) GTEST_SKIP() << "runs in its own network namespace (kivstreamer_bus_netns)";
        // These two are process-wide and outlive a test: a module's shutdown leaves the stop
        // signal set, and the next test's start-up would find it.
        kiv::kivstreamer::stopSignal().reset();
        kiv::kivstreamer::firstTimeConfiguration() = false;
        // Tests set these variables without removing them, so one test's silent or slow engine
        // would otherwise carry over into the next.
        for (const char* name : {"KIV_TEST_ENGINE_DELAY_MS", "KIV_TEST_ENGINE_SILENT", "KIV_TEST_ENGINE_MALFORMED"})
            unsetenv(name);
        m_journal = m_root.path() + "/journal.txt";
        setenv("KIV_TEST_ENGINE_JOURNAL", m_journal.c_str(), 1);
        // Written anew for each test, since one test replaces the path with an empty and a missing
        // one.
        CRegistry::getInstance()->setString(kSettings, L"KivStreamerClientPath", kiv::platform::utf8ToWide(KIV_TEST_ENGINE));
        InProcessDirectory& directory = InProcessDirectory::get(KIV_TEST_VEK_DIRECTORY);
        // A failed assertion returns before the flag below is set, so TearDown does not close a
        // directory that was not opened.
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_directory = true;
    }
    // The satellites and the core leave the bus while the directory still answers; the directory
    // closes last.
    void TearDown() override
    {
        m_rtsp.Disconnect();
        m_recorder.Disconnect();
        m_core.reset();
        if (m_directory) InProcessDirectory::get(KIV_TEST_VEK_DIRECTORY).close(0);
    }
    /// A core that is up, with an RTSP server that answers at once.
    void startCore()
    {
        // Connected before Init, which would otherwise wait for the server and go on with the
        // default ports.
        ASSERT_EQ(m_rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);
        m_core = std::make_unique<CMainStreamer>();
        ASSERT_EQ(m_core->Init(), 0);
    }
    // The client gets plain pointers into the core, so it must be destroyed before m_core; a local
    // in the test body is. readyWaitMs limits how long a launched engine may take to report.
    std::unique_ptr<CStreamerClientInterface> client(int readyWaitMs = 10000)
    {
        return std::make_unique<CStreamerClientInterface>(m_core->getFactory(), m_core->getSatellite(), readyWaitMs);
    }
    // Reads the whole file anew on each call; a missing journal gives an empty string.
    std::string journal() const
    {
        std::ifstream in(m_journal);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The request points at device and second, which end with this function, so it is good for the
    // Setup call only.
    static void setup(CStreamerClientInterface& c, const CPlaylist& list, const std::wstring& destination = L"")
    {
        HeldVariant device, second;
        VUtil::CreateVariantArray(device.v, 3);
        VUtil::PutPair(device.v, 0, L"prebufferDelay", L"100");
        // Two things at once: the key matches although it is in capitals, and for video it wins
        // over the general prebufferDelay, so the client reports 250 and not 100.
        VUtil::PutPair(device.v, 1, L"VIDEOPREBUFFERDELAY", L"250");
        VUtil::PutPair(device.v, 2, L"disconnectionTimeout", L"9000");
        StreamRequest request;
        request.streamId = 5;
        // In milliseconds: 61000 is 61 s, which the journal shows as "Resuming: 00:01:01".
        request.startOffset = 61000;
        request.destination = destination;
        request.deviceInfo = &device.v;
        request.secondParams = &second.v;
        request.login = L"alice";
        request.sharer = L"bob";
        request.thirdKey = L"k";
        request.admission = true;
        c.Setup(request, 30002, &list);
    }

    // Declared first so that it is destroyed last, after the core and the satellites that may
    // still use the data root.
    TempRoot m_root;
    std::string m_journal;
    bool m_directory{false};
    RtspServer m_rtsp;
    Recorder m_recorder;
    std::unique_ptr<CMainStreamer> m_core;
};

TEST_F(StreamerNetns, StartUpWaitsForTheRtspServerAndReadsItsPorts)
{
    m_rtsp.readyFrom = 3;
    m_rtsp.withCount = false;
    ASSERT_EQ(m_rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);
    m_core = std::make_unique<CMainStreamer>();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_core->Init(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(m_rtsp.attempts, 3);
    // Attempts 1 and 2 are refused, so there are two pauses before the third; 480 ms is reached
    // only if each lasts about 240 ms. The upper bound catches a start that goes on waiting after
    // the server is ready.
    EXPECT_GE(took.count(), 480);
    EXPECT_LT(took.count(), 2000);
    EXPECT_TRUE(m_core->getSatellite()->isReady());
    EXPECT_FALSE(m_core->getSatellite()->isDirectoryRemote());
    // Without "NumReceivers" the range is six ports.
    EXPECT_EQ(m_core->getFactory()->getRtspListenPort(), 5554);
    EXPECT_EQ(m_core->getFactory()->getFirstReceiverPort(), 31000);
    // The range includes its first port: 31000 + 6 - 1 = 31005.
    EXPECT_EQ(m_core->getFactory()->getLastReceiverPort(), 31005);
}

TEST_F(StreamerNetns, WithoutAnRtspServerStartUpGoesOnWithTheDefaultPorts)
{
    // The argument shortens the wait for the RTSP server to 1000 ms; none is connected in this
    // test.
    m_core = std::make_unique<CMainStreamer>(1000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_core->Init(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(took.count(), 1200);
    EXPECT_LT(took.count(), 3000);
    EXPECT_EQ(m_core->getFactory()->getFirstReceiverPort(), 30001);
    EXPECT_EQ(m_core->getFactory()->getLastReceiverPort(), 30006);
    EXPECT_EQ(m_core->getFactory()->getRtspListenPort(), 954);
    EXPECT_TRUE(m_core->getSatellite()->isReady());
}

TEST_F(StreamerNetns, ACloseDuringTheRtspWaitEndsTheStartAtOnce)
{
    // The host's Close may come while the start still waits for the RTSP
    // server: the wait ends and the start fails instead of holding the host.
    KivStreamer module(10000);
    // The 400 ms let initialize reach its wait first, so the close arrives from another thread in
    // the middle of it.
    std::thread closer([&module] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        module.closeRequested();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(module.initialize(L""));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    closer.join();
    // Far below the module's limit of 10000 ms, so it was the close that ended the wait and not
    // the timeout.
    EXPECT_LT(took.count(), 2000);
    module.shutdown();
}

TEST_F(StreamerNetns, MalformedConfigurationKeepsThePorts)
{
    m_rtsp.malformed = true;
    startCore();
    // Init has already succeeded in spite of the bad answer; asking again shows the code for it,
    // 1, and the ports stay at their defaults.
    EXPECT_EQ(m_core->getSatellite()->GetRTSPServerConfiguration(), 1);
    EXPECT_EQ(m_core->getFactory()->getFirstReceiverPort(), 30001);
    EXPECT_EQ(m_core->getFactory()->getLastReceiverPort(), 30006);
    EXPECT_EQ(m_core->getFactory()->getRtspListenPort(), 954);
    EXPECT_TRUE(m_core->getSatellite()->isReady());
}

TEST_F(StreamerNetns, ModuleArguments)
{
    ASSERT_EQ(m_rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);
    {
        KivStreamer module;
        // With this argument initialize succeeds without building a core, so callers must expect a
        // null getMainStreamer().
        ASSERT_TRUE(module.initialize(L" tunerdetect"));
        EXPECT_EQ(module.getMainStreamer(), nullptr);
        module.shutdown();
    }
    {
        KivStreamer module;
        // The word is found behind another argument. The core comes up and connects, but the RTSP
        // server is not asked: attempts stays 0 although the server is on the bus.
        ASSERT_TRUE(module.initialize(L"-x firsttimeconfigure"));
        ASSERT_NE(module.getMainStreamer(), nullptr);
        EXPECT_TRUE(module.getMainStreamer()->getSatellite()->isReady());
        EXPECT_TRUE(module.getMainStreamer()->getSatellite()->isConnected());
        EXPECT_EQ(m_rtsp.attempts, 0);
        module.shutdown();
        EXPECT_TRUE(kiv::kivstreamer::isStopping());
    }
}

TEST_F(StreamerNetns, WithoutTheBusStartUpFails)
{
    InProcessDirectory::get(KIV_TEST_VEK_DIRECTORY).close(0);
    // Keeps TearDown from closing the directory a second time.
    m_directory = false;
    KivStreamer module;
    EXPECT_FALSE(module.initialize(L""));
    // Shutdown has to cope with a module whose initialize failed.
    module.shutdown();
}

TEST_F(StreamerNetns, EngineReportsFillTheReadyTable)
{
    startCore();
    ReadyOnly engine;
    ASSERT_EQ(engine.Connect(L"127.0.0.1", L"KivStreamerClient77"), 0);
    // The report arrives asynchronously after Connect, hence the wait; the table is keyed by the
    // full satellite name, and the entry goes when the satellite leaves.
    EXPECT_TRUE(waitUntil([] { return kiv::kivstreamer::isClientReady(L"KivStreamerClient77"); }, 5000));
    engine.Disconnect();
    EXPECT_TRUE(waitUntil([] { return !kiv::kivstreamer::isClientReady(L"KivStreamerClient77"); }, 5000));
}

TEST_F(StreamerNetns, OneEngineLaunchedDrivenAndStopped)
{
    startCore();
    ASSERT_EQ(m_recorder.Connect(L"127.0.0.1", L"KivRecorder"), 0);
    const std::string ownCwd = fs::current_path().string();
    auto c = client();
    setup(*c, twoMedia(), L"/rec/out.ts");
    EXPECT_EQ(c->getPrebufferDelay(), 250);
    EXPECT_EQ(c->getDisconnectionTimeout(), 9000);
    // The destination given to setup is what makes this stream a recording.
    EXPECT_TRUE(c->isRecording());

    HeldVariant answer;
    StreamRequest answered;
    answered.out = &answer.v;
    ASSERT_EQ(c->StartStream(answered, false), 0);
    const pid_t pid = static_cast<pid_t>(c->getProcessId());
    ASSERT_GT(pid, 0);
    // The bus name carries the process id, which is how the service tells its engines apart.
    EXPECT_EQ(c->getSatelliteName(), L"KivStreamerClient" + std::to_wstring(pid));
    EXPECT_EQ(c->getEnginePort(), 8080);
    EXPECT_TRUE(c->isReusableFor(L"alice", L"bob", L"k"));
    // Login and sharer still match; a different key alone rules out reuse.
    EXPECT_FALSE(c->isReusableFor(L"alice", L"bob", L"other"));
    EXPECT_EQ(VUtil::GetArrayLength(answer.v), 9);
    // Only the engine runs in its folder; ours stays where it was.
    EXPECT_EQ(cwdOf(pid), fs::path(KIV_TEST_ENGINE).parent_path().string());
    EXPECT_EQ(fs::current_path().string(), ownCwd);

    EXPECT_EQ(c->Pause(), 0);
    EXPECT_EQ(c->Run(1.5), 0);
    EXPECT_EQ(c->SetSeekPosition(42000), 0);
    // Started at -1 so that the values checked below can only come from the engine's answer.
    int index = -1, position = -1;
    EXPECT_EQ(c->GetCurrentPosition(index, position), 0);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(position, 61000);
    EXPECT_EQ(c->GetCurrentIndex(index), 0);
    // The test engine answers 3 here and 2 in GetCurrentPosition, so a value left over from the
    // earlier request would be noticed.
    EXPECT_EQ(index, 3);
    HeldVariant specs;
    EXPECT_EQ(c->GetStreamSpecs(&specs.v), 0);
    // By now the path the engine reported has replaced the requested /rec/out.ts; the recorder's
    // notice must carry the same one.
    EXPECT_EQ(c->getDestination(), L"/rec/final.ts");
    // The engine offers no overlay service: the bus's error comes back.
    EXPECT_NE(c->DisplayOverlayText(L"a", L"b", 1), 0);
    EXPECT_EQ(c->ShowOverlayPicture(L"/p.png", 1), E_NOTIMPL);

    EXPECT_EQ(c->StopStream(L"done", 0), 0);
    // One recording is one notice, however many media it played.
    EXPECT_TRUE(m_recorder.seen.waitFor(5000));
    // Leaves time for a second notice to arrive; checked at once, a count of 1 would prove
    // nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_recorder.notices, 1);
    EXPECT_EQ(m_recorder.destination, L"/rec/final.ts");
    EXPECT_TRUE(waitUntil([pid] { return processGone(pid); }, 5000));
    // A request to the engine that has gone gets the bus's error.
    EXPECT_NE(c->Pause(), 0);
    c.reset();

    const std::string lines = journal();
    // Every start parameter in its place; slot 2, which the engine does not read, a VARIANT_BOOL true.
    EXPECT_NE(lines.find("StartStream id=5 media=2 port=30002 offset=61000 path=/media/one.mkv top=Resuming: 00:01:01 "
                         "index=0 slot2=true audio=0 destination=/rec/out.ts"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("SetSeekPosition id=5 at=42000"), std::string::npos);
    EXPECT_NE(lines.find("Run rate=1.50"), std::string::npos);
    EXPECT_NE(lines.find("StopStream id=5 reason=done"), std::string::npos);
    EXPECT_NE(lines.find("StopProcess"), std::string::npos);
}

TEST_F(StreamerNetns, LaunchFailuresLeaveNoProcess)
{
    startCore();
    CRegistry::getInstance()->setString(kSettings, L"KivStreamerClientPath", L"");
    {
        auto c = client();
        setup(*c, twoMedia());
        EXPECT_EQ(c->StartStream(StreamRequest(), false), E_FAIL);
        // With no path configured nothing is launched, so the id keeps its initial 0.
        EXPECT_EQ(c->getProcessId(), 0);
    }
    CRegistry::getInstance()->setString(kSettings, L"KivStreamerClientPath",
                                        kiv::platform::utf8ToWide(m_root.path() + "/no/such/engine"));
    {
        auto c = client();
        setup(*c, twoMedia());
        EXPECT_EQ(c->StartStream(StreamRequest(), false), E_FAIL);
        // A failed launch may leave 0 or a negative value; only a positive id would stand for a
        // process.
        EXPECT_LE(c->getProcessId(), 0);
    }
    // An engine that never reports ready is given up and stopped.
    CRegistry::getInstance()->setString(kSettings, L"KivStreamerClientPath", kiv::platform::utf8ToWide(KIV_TEST_ENGINE));
    setenv("KIV_TEST_ENGINE_SILENT", "1", 1);
    auto c = client(1500);
    setup(*c, twoMedia());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c->StartStream(StreamRequest(), false), E_FAIL);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The lower bound shows that the 1500 ms limit was really waited out, the upper one leaves
    // time to stop the engine.
    EXPECT_GE(took.count(), 1400);
    EXPECT_LT(took.count(), 6000);
    const pid_t pid = static_cast<pid_t>(c->getProcessId());
    ASSERT_GT(pid, 0);
    // Checked without polling: the engine must already be ended and reaped when StartStream
    // returns. The id is kept after the failure, which makes this check possible.
    EXPECT_TRUE(processGone(pid));
}

TEST_F(StreamerNetns, ReadinessWaitEndsOnTheReport)
{
    startCore();
    setenv("KIV_TEST_ENGINE_DELAY_MS", "1200", 1);
    auto c = client(20000);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(c->CreateObject(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The engine reports after 1200 ms and the limit is 20000 ms, so a time between these bounds
    // means that the report ended the wait.
    EXPECT_GE(took.count(), 1100);
    EXPECT_LT(took.count(), 4000);
    EXPECT_EQ(c->StopProcess(), 0);
}

TEST_F(StreamerNetns, ConfiguredEngineIdNamesTheEngine)
{
    startCore();
    // Fixes the number in the engine's bus name; the process launched still gets an id of its own,
    // as checked below.
    CRegistry::getInstance()->setDWORD(kSettings, L"KSCProcessId", 4242);
    auto first = client(8000);
    setup(*first, twoMedia());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(first->StartStream(StreamRequest(), false), 0);
    // The wait is for the name the engine takes, so it ends on its report.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(first->getSatelliteName(), L"KivStreamerClient4242");
    const pid_t launched = static_cast<pid_t>(first->getProcessId());
    EXPECT_NE(launched, 4242);

    // With that engine ready nothing more is launched.
    auto second = client(8000);
    setup(*second, twoMedia());
    ASSERT_EQ(second->StartStream(StreamRequest(), false), 0);
    // The configured number, not the real process id, because this client launched nothing.
    EXPECT_EQ(second->getProcessId(), 4242);
    EXPECT_EQ(second->getSatelliteName(), L"KivStreamerClient4242");
    // Not our child: the kill leaves the id alone.
    EXPECT_EQ(second->KillClient(4242), 0);
    second.reset();
    // The client that launched the engine goes last; only then is the process expected to end.
    first.reset();
    EXPECT_TRUE(waitUntil([launched] { return processGone(launched); }, 5000));
    const std::string lines = journal();
    std::size_t starts = 0;
    // Searching on from at + 1 steps past the last hit. The total must be 2, one start per client,
    // both written to the journal.
    for (std::size_t at = lines.find("StartStream"); at != std::string::npos; at = lines.find("StartStream", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u);
}

TEST_F(StreamerNetns, MalformedEngineAnswers)
{
    startCore();
    setenv("KIV_TEST_ENGINE_MALFORMED", "1", 1);
    auto c = client();
    setup(*c, twoMedia());
    EXPECT_EQ(c->StartStream(StreamRequest(), false), E_FAIL);
    int index = 0, position = 0;
    // -1 stands for an answer that could not be read, unlike a code the engine itself returned,
    // which is passed on.
    EXPECT_EQ(c->GetCurrentPosition(index, position), -1);
    HeldVariant specs;
    EXPECT_EQ(c->GetStreamSpecs(&specs.v), -1);
    // A stream the engine does not know: its code comes back as it is.
    HeldVariant device, second;
    // An empty array is valid device information: it holds no pairs, and the defaults apply.
    VUtil::CreateVariantArray(device.v, 0);
    CPlaylist list = twoMedia();
    StreamRequest unknown;
    unknown.streamId = 404;
    unknown.deviceInfo = &device.v;
    // A second Setup points the same client at another stream id without launching anything.
    c->Setup(unknown, 30003, &list);
    EXPECT_EQ(c->SetSeekPosition(1), 404);
    EXPECT_EQ(c->StopStream(L"", 0), 0);
}

TEST_F(StreamerNetns, OneShotJobsLaunchTheirEngine)
{
    startCore();
    auto info = client();
    HeldVariant answer;
    // No Setup or StartStream comes first: the request launches the engine by itself.
    ASSERT_EQ(info->GetUrlStreamInfo(L"/media/one.mkv", &answer.v), 0);
    std::wstring mime;
    EXPECT_TRUE(VUtil::FindPair_string(answer.v, L"MimeType", mime));
    // The test engine puts the path it was given before the '#', which proves that the argument
    // arrived.
    EXPECT_EQ(mime, L"/media/one.mkv#video/mp4");
    info->StopProcess();
    auto jpeg = client();
    HeldVariant picture;
    ASSERT_EQ(jpeg->JpegFromVideo(L"/media/one.mkv", true, 0, &picture.v), 0);
    EXPECT_EQ(jpeg->TriggerDeviceDetection(L"TriggerTVTunerDetection", L""), 0);
    jpeg->StopProcess();
    EXPECT_NE(journal().find("JpegFromVideo elements=3"), std::string::npos);
}

TEST(StreamerClientTimer, RearmedTimerFiresOnce)
{
    TempRoot root;
    CStreamerClientFactory factory(nullptr);
    {
        CStreamerClientInterface c(&factory, nullptr, 1000);
        c.SetStopTimer(5000);
        // Arming again replaces the first time: the stop must come within 3000 ms, which the 5000
        // ms timer could not do.
        c.SetStopTimer(200);
        EXPECT_TRUE(c.hasTimerThread());
        EXPECT_TRUE(waitUntil([&] { return factory.stopRequests() == 1; }, 3000));
        // Time for a wrong second firing to show itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(factory.stopRequests(), 1);
        EXPECT_TRUE(c.hasTimerThread());
    }
    // Destroying the client ends its timer without one more stop request. The factory is declared
    // outside the scope because the client uses it until then.
    EXPECT_EQ(factory.stopRequests(), 1);
}

TEST(StreamerSatellite, DirectoryHostAndUndeclaredServices)
{
    TempRoot root;
    CVekAtl satellite;
    // Before the services are declared nothing is asked.
    EXPECT_EQ(satellite.IsKivMediaReady(L"RTSPServer"), E_HANDLE);
    EXPECT_EQ(satellite.GetDirectoryHost(), L"127.0.0.1");
    EXPECT_FALSE(satellite.isDirectoryRemote());
    // Set after the satellite was built and seen by the next call, so the host is looked up each
    // time and not kept from construction.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"VekDirectory", L"10.1.2.3:7000");
    EXPECT_EQ(satellite.GetDirectoryHost(), L"10.1.2.3:7000");
    EXPECT_TRUE(satellite.isDirectoryRemote());
}

// The stop timer's decision and a player's join are taken under one lock:
// a player that came as the timer fired keeps the stream, and one that
// comes once the stop is decided is turned away instead of being cut.
TEST(StreamerClientSetup, AStopDecidedTurnsLaterPlayersAway)
{
    TempRoot root;
    CStreamerClientInterface c(nullptr, nullptr, 1000);
    EXPECT_TRUE(c.addPlayer());
    // A refused stop changes nothing, so the player can still leave normally and the count returns
    // to 0.
    EXPECT_FALSE(c.decideStop()) << "a player is connected";
    EXPECT_EQ(c.removePlayer(), 0);
    EXPECT_TRUE(c.decideStop());
    // Once the stop is decided the join fails and is not counted, as the last check shows.
    EXPECT_FALSE(c.addPlayer());
    EXPECT_EQ(c.getConnectedPlayers(), 0);
}

TEST(StreamerClientSetup, DeviceInformationMustBePairs)
{
    TempRoot root;
    CStreamerClientInterface c(nullptr, nullptr, 1000);
    HeldVariant text, second;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"x");
    StreamRequest request;
    request.streamId = 1;
    request.audioOnly = true;
    request.deviceInfo = &text.v;
    request.secondParams = &second.v;
    // A bare string is not an array of pairs, so Setup throws; the same client can be set up again
    // afterwards with proper information.
    EXPECT_THROW(c.Setup(request, 30001, nullptr), VekException);
    HeldVariant device;
    VUtil::CreateVariantArray(device.v, 2);
    VUtil::PutPair(device.v, 0, L"audioPrebufferDelay", L"700");
    VUtil::PutPair(device.v, 1, L"encodingRate", L"128.5");
    request.deviceInfo = &device.v;
    c.Setup(request, 30001, nullptr);
    // audioOnly selects audioPrebufferDelay here, as video selected its own key; a null playlist
    // is accepted.
    EXPECT_EQ(c.getPrebufferDelay(), 700);
    // The default, since no disconnectionTimeout pair was given.
    EXPECT_EQ(c.getDisconnectionTimeout(), 20000);
    EXPECT_DOUBLE_EQ(c.GetEncodingRate(), 128.5);
    // Id 0 is refused, since kill() would take it as the caller's whole process group.
    EXPECT_EQ(c.KillClient(0), -1);
}

} // namespace
