// The engine factory, stream admission and the requests to the media
// library on a real bus (the directory in this process, in a private network
// namespace), with the test engine; left-over engines and the stream cache
// without the bus.
#include "kiv/kivstreamer/CMainStreamer.h"
#include "kiv/kivstreamer/CResourceManager.h"
#include "kiv/kivstreamer/CStreamerClientFactory.h"
#include "kiv/kivstreamer/CStreamerClientInterface.h"
#include "kiv/kivstreamer/CVekAtl.h"
#include "kiv/kivstreamer/StreamerState.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PCondMutex.h"
#include "kiv/foundation/ProcessTable.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"
#include "kiv/vek/VekSatelliteDelegate.h"

#include "CiSkip.h"
#include "InProcessDirectory.h"
#include "SystemTestTools.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const wchar_t kSettings[] = L"Software\\Dorvane\\Kiv\\KivStreamer";

bool waitUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

/// Our engines still running (by the program they run).
int enginesRunning()
{
    std::vector<int64_t> pids;
    ProcessTable::ownProcesses(pids);
    const std::string engine = ProcessTable::resolved(KIV_TEST_ENGINE);
    int count = 0;
    for (int64_t pid : pids)
        if (ProcessTable::programOf(pid) == engine) ++count;
    return count;
}

CPlaylist playlistOf(std::initializer_list<const wchar_t*> types)
{
    CPlaylist list;
    int n = 0;
    for (const wchar_t* type : types) {
        ++n;
        list.addItem(new CMedium(L"m" + std::to_wstring(n), L"/media/" + std::to_wstring(n) + L".mkv", type));
    }
    return list;
}

/// The media library as the streaming service asks it.
class MediaLibrary : public VekSatellite {
public:
    std::atomic<bool> malformed{false};
    std::atomic<int> thumbnailCode{0};
    std::atomic<int> listAnswers{2};
    PCondMutex thumbnailAsked{false};
    std::atomic<int> thumbnailNotices{0};
    std::wstring noticeFile;
    std::wstring addedPath, addedCaller;
    std::wstring positionLogin, positionMedium;
    LONG position{-1};

protected:
    void DeclareServices() override
    {
        add(L"GetMediumInfoFromId", &MediaLibrary::info);
        add(L"GetMediumFromId", &MediaLibrary::record);
        add(L"GetMediumListInfoFromId", &MediaLibrary::list);
        add(L"AddMedium", &MediaLibrary::addMedium);
        add(L"SetPlayPosition", &MediaLibrary::setPosition);
        add(L"IsThumbnailInDB", &MediaLibrary::hasThumbnail);
        add(L"NotifyThumbnailNeeded", &MediaLibrary::thumbnailNeeded);
    }

private:
    using Method = int (MediaLibrary::*)(const wchar_t*, const VARIANT&, VARIANT*);
    void add(const wchar_t* name, Method method)
    {
        AddService(name, L"", new VekSatelliteDelegateMember<MediaLibrary>(this, method));
    }
    static void give(VARIANT* out, VARIANT& value)
    {
        VariantClear(out);
        *out = value;
        VariantInit(&value);
    }
    static void pairsOf(VARIANT& out, const std::wstring& id)
    {
        VUtil::CreateVariantArray(out, 3);
        VUtil::PutPair(out, 0, L"path", L"/media/" + id + L".mkv");
        VUtil::PutPair(out, 1, L"mediaType", L"video.movie");
        VUtil::PutPair(out, 2, L"title", L"Title " + id);
    }
    int info(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        HeldVariant answer;
        if (malformed) {
            answer.v.vt = VT_I4;
            answer.v.lVal = 7;
        } else {
            pairsOf(answer.v, VUtil::GetElementWString(in, 1));
        }
        give(out, answer.v);
        return 0;
    }
    int record(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, malformed ? 2 : 4);
        VUtil::PutElement_wstring(answer.v, 1, L"/media/" + VUtil::GetElementWString(in, 1) + L".ts");
        if (!malformed) VUtil::PutElement_wstring(answer.v, 3, L"tv.recorded");
        give(out, answer.v);
        return 0;
    }
    int list(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        HeldVariant ids, answer;
        VUtil::GetElement_VARIANT(in, 1, ids.v);
        VUtil::CreateVariantArray(answer.v, listAnswers);
        for (LONG i = 0; i < listAnswers; ++i) {
            HeldVariant pairs;
            pairsOf(pairs.v, VUtil::GetElementWString(ids.v, i));
            VUtil::PutElement_VARIANT(answer.v, i, pairs.v);
        }
        give(out, answer.v);
        return 0;
    }
    int addMedium(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        HeldVariant pairs;
        VUtil::GetElement_VARIANT(in, 1, pairs.v);
        addedCaller = VUtil::GetElementWString(in, 0);
        VUtil::FindPair_string(pairs.v, L"path", addedPath);
        HeldVariant answer;
        VUtil::CreateVariantArray(answer.v, 1);
        VUtil::PutElement_wstring(answer.v, 0, L"new-id");
        // The answer is the id itself.
        HeldVariant id;
        id.v.vt = VT_BSTR;
        id.v.bstrVal = SysAllocString(L"new-id");
        give(out, id.v);
        return 0;
    }
    int setPosition(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        positionLogin = VUtil::GetElementWString(in, 0);
        positionMedium = VUtil::GetElementWString(in, 1);
        position = VUtil::GetElement_long(in, 2);
        return 0;
    }
    int hasThumbnail(const wchar_t*, const VARIANT&, VARIANT*) { return thumbnailCode; }
    int thumbnailNeeded(const wchar_t*, const VARIANT& in, VARIANT*)
    {
        {
            PScopedLock lock(thumbnailAsked);
            noticeFile = VUtil::GetElementWString(in, 0);
        }
        ++thumbnailNotices;
        thumbnailAsked.signal();
        return 0;
    }
};

/// An RTSP server that is ready and keeps the default ports.
class RtspServer : public VekSatellite {
protected:
    void DeclareServices() override
    {
        AddService(L"IsReady", L"", new VekSatelliteDelegateMember<RtspServer>(this, &RtspServer::ready));
    }

private:
    int ready(const wchar_t*, const VARIANT&, VARIANT*) { return 0; }
};

/// The keys of one start request.
/// A start of the tests: alice's, with the key "k".
struct Start : StreamRequest {
    Start()
    {
        login = L"alice";
        thirdKey = L"k";
    }
};

class StreamerFactoryNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS")) GTEST_SKIP() << "runs in its own network namespace (kivstreamer_factory_netns)";
        kiv::kivstreamer::stopSignal().reset();
        kiv::kivstreamer::firstTimeConfiguration() = false;
        setenv("KIV_TEST_ENGINE_PORT", "0", 1);
        CRegistry::getInstance()->setString(kSettings, L"KivStreamerClientPath", kiv::platform::utf8ToWide(KIV_TEST_ENGINE));
        InProcessDirectory& directory = InProcessDirectory::get(KIV_TEST_VEK_DIRECTORY);
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_directory = true;
        ASSERT_EQ(m_rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);
        m_core = std::make_unique<CMainStreamer>();
        ASSERT_EQ(m_core->Init(), 0);
        m_factory = m_core->getFactory();
    }
    void TearDown() override
    {
        m_library.Disconnect();
        m_core.reset();
        m_rtsp.Disconnect();
        unsetenv("KIV_TEST_ENGINE_PORT");
        if (m_directory) InProcessDirectory::get(KIV_TEST_VEK_DIRECTORY).close(0);
    }
    int start(int id, const CPlaylist& list, const VARIANT& device, const Start& s = Start(), VARIANT* out = nullptr)
    {
        HeldVariant second;
        StreamRequest request = s;
        request.streamId = id;
        request.deviceInfo = &device;
        request.secondParams = &second.v;
        request.out = out;
        return m_factory->StartNewStream(request, &list);
    }
    int start(int id, const CPlaylist& list, const Start& s = Start(), VARIANT* out = nullptr)
    {
        HeldVariant device;
        VUtil::CreateVariantArray(device.v, 0);
        return start(id, list, device.v, s, out);
    }
    int64_t processOf(int id)
    {
        int64_t pid = 0;
        for (CStreamerClientInterface* c : m_factory->listClients()) {
            if (c->getStreamId() == id) pid = c->getProcessId();
            m_factory->ReleaseClient(c);
        }
        return pid;
    }

    TempRoot m_root;
    bool m_directory{false};
    std::unique_ptr<CMainStreamer> m_core;
    CStreamerClientFactory* m_factory{nullptr};
    MediaLibrary m_library;
    RtspServer m_rtsp;
};

/// The same fixture for the tests that need the whole machine (run serially).
class StreamerFactoryLoadNetns : public StreamerFactoryNetns {};

// The receiver ports: the second free one first, six streams at most, and a
// port back in use once its stream has stopped; requests that are refused
// before a port is reserved leave none behind.
TEST_F(StreamerFactoryNetns, PortsAreReservedReleasedAndRunOut)
{
    const CPlaylist list = playlistOf({L"video"});
    HeldVariant text, second;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"not pairs");
    for (int i = 0; i < 7; ++i) EXPECT_EQ(start(100 + i, list, text.v), E_INVALIDARG);
    EXPECT_EQ(m_factory->streamCount(), 0u);

    HeldVariant out;
    ASSERT_EQ(start(1, list, Start(), &out.v), 0);
    EXPECT_EQ(m_factory->GetStreamPort(1), 30002);
    // Without a port of the engine's own, players are sent to the RTSP server.
    EXPECT_EQ(VUtil::GetElement_long(out.v, 1), m_factory->getRtspListenPort());
    for (int id = 2; id <= 6; ++id) {
        Start s;
        s.login = L"user" + std::to_wstring(id);
        ASSERT_EQ(start(id, list, s), 0) << id;
    }
    EXPECT_EQ(m_factory->GetStreamPort(6), 30001);
    EXPECT_EQ(enginesRunning(), 6);
    Start seventh;
    seventh.login = L"seventh";
    EXPECT_EQ(start(7, list, seventh), E_OUTOFMEMORY);

    const uint16_t freed = m_factory->GetStreamPort(3);
    EXPECT_EQ(m_factory->StopStream(3, L"", 0, 0), 0);
    EXPECT_EQ(m_factory->StopStream(3, L"", 0, 0), 0); // the second stop finds nothing
    ASSERT_TRUE(waitUntil([&] { return m_factory->streamCount() == 5 && enginesRunning() == 5; }, 8000));
    ASSERT_TRUE(waitUntil([&] { return start(7, list, seventh) == 0; }, 3000));
    EXPECT_EQ(m_factory->GetStreamPort(7), freed);

    // Unknown ids.
    int position = -1;
    std::wstring medium = L"x";
    EXPECT_EQ(m_factory->Pause(99), 404);
    EXPECT_EQ(m_factory->Run(99, 1.0f), 404);
    EXPECT_EQ(m_factory->SetSeekPosition(99, 10), 404);
    EXPECT_EQ(m_factory->GetStreamSpecs(99, &second.v), 404);
    EXPECT_EQ(m_factory->GetStreamInfo(99, position, medium), 404);
    // The test engine reports index 2 of a one-item playlist: no medium.
    EXPECT_EQ(m_factory->GetStreamInfo(1, position, medium), 0);
    EXPECT_EQ(medium, L"");

    EXPECT_EQ(m_factory->Shutdown(), 0);
    EXPECT_EQ(m_factory->streamCount(), 0u);
    EXPECT_TRUE(waitUntil([] { return enginesRunning() == 0; }, 8000));
    EXPECT_EQ(start(8, list, seventh), -1);
}

// Starts from several bus threads at once: one at a time, each on a port of its own.
TEST_F(StreamerFactoryNetns, ConcurrentStartsGetDistinctPorts)
{
    const CPlaylist list = playlistOf({L"video"});
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int id = 1; id <= 6; ++id)
        threads.emplace_back([&, id] {
            Start s;
            s.login = L"user" + std::to_wstring(id);
            if (start(id, list, s) != 0) ++failures;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    std::set<uint16_t> ports;
    for (int id = 1; id <= 6; ++id) ports.insert(m_factory->GetStreamPort(id));
    EXPECT_EQ(ports, (std::set<uint16_t>{30001, 30002, 30003, 30004, 30005, 30006}));
    Start seventh;
    seventh.login = L"seventh";
    EXPECT_EQ(start(7, list, seventh), E_OUTOFMEMORY);
}

// A start with the keys of a running reusable engine takes it over under the
// new id; media of another type, or another login, get an engine of their own.
TEST_F(StreamerFactoryNetns, RunningEngineIsReusedForTheSameRequester)
{
    ASSERT_EQ(start(1, playlistOf({L"video"})), 0);
    const int64_t first = processOf(1);
    ASSERT_GT(first, 0);
    ASSERT_EQ(start(2, playlistOf({L"video", L"video"})), 0);
    EXPECT_EQ(processOf(2), first);
    EXPECT_EQ(processOf(1), 0);
    EXPECT_EQ(m_factory->streamCount(), 1u);

    ASSERT_EQ(start(3, playlistOf({L"video", L"audio"})), 0);
    EXPECT_NE(processOf(3), first);
    Start other;
    other.login = L"bob";
    ASSERT_EQ(start(4, playlistOf({L"video"}), other), 0);
    EXPECT_NE(processOf(4), first);
    EXPECT_EQ(m_factory->streamCount(), 3u);
    EXPECT_EQ(enginesRunning(), 3);
}

// Stop timers: the idle time from the device information, a recording's
// duration, and the players' count with the disconnection timeout.
TEST_F(StreamerFactoryNetns, StreamsStopWhenNoPlayerIsLeft)
{
    HeldVariant device;
    VUtil::CreateVariantArray(device.v, 2);
    VUtil::PutPair(device.v, 0, L"IDLETIMEOUT", L"1");
    VUtil::PutPair(device.v, 1, L"disconnectionTimeout", L"400");
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(start(1, playlistOf({L"video"}), device.v), 0);
    ASSERT_TRUE(waitUntil([&] { return m_factory->streamCount() == 0; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(950));

    // Two players: the stream outlives the first one's leaving.
    ASSERT_EQ(start(2, playlistOf({L"video"}), device.v), 0);
    EXPECT_EQ(m_factory->OnClientConnected(2), 0);
    EXPECT_EQ(m_factory->OnClientConnected(2), 0);
    EXPECT_EQ(m_factory->OnClientDisconnected(2), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(m_factory->streamCount(), 1u);
    const auto left = std::chrono::steady_clock::now();
    EXPECT_EQ(m_factory->OnClientDisconnected(2), 0);
    ASSERT_TRUE(waitUntil([&] { return m_factory->streamCount() == 0; }, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - left, std::chrono::milliseconds(350));
    // A player of a stream that is gone is told so (a proxy then starts a
    // new one); a departure from an unknown stream changes nothing.
    EXPECT_EQ(m_factory->OnClientConnected(2), VEK_R_NOTFOUND);
    EXPECT_EQ(m_factory->OnClientConnected(77), VEK_R_NOTFOUND);
    EXPECT_EQ(m_factory->OnClientDisconnected(77), 0);

    // A recording runs for its duration, not the idle time.
    Start recording;
    recording.destination = m_root.path().empty() ? L"" : kiv::platform::utf8ToWide(m_root.path() + "/rec.ts");
    recording.recordingSeconds = 2;
    ASSERT_EQ(start(3, playlistOf({L"video"}), device.v, recording), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(m_factory->streamCount(), 1u);
    ASSERT_TRUE(waitUntil([&] { return m_factory->streamCount() == 0; }, 5000));
}

// Admission: processor and bandwidth limits, the same user's streams and the
// live-TV device.
TEST_F(StreamerFactoryNetns, AdmissionByLoadBandwidthUserAndDevice)
{
    std::atomic<int> cpu{0};
    CResourceManager admission(m_factory, [&] { return cpu.load(); });
    // Nothing runs: everything is admitted.
    cpu = 99;
    EXPECT_EQ(admission.HasEnoughStreamResources(L"a", L"s", L"k", 100, false), 0);

    Start running;
    running.sharer = L"friend";
    ASSERT_EQ(start(1, playlistOf({L"video"}), running), 0);
    struct Case {
        int cpu;
        int bitrate;
        bool audio;
        const wchar_t* sharer;
        int expected;
    } cases[] = {
        {49, 20000, false, L"s", 0},   {51, 100000, false, L"s", 504}, {96, 100000, true, L"s", 504},
        {95, 100000, true, L"s", 0},   {10, 19999, false, L"s", 503},  {10, 10000, true, L"s", 0},
        {10, 9999, true, L"s", 503},   {99, 10, false, L"", 0},        {-1, 20000, true, L"s", 504},
    };
    for (const Case& c : cases) {
        cpu = c.cpu;
        EXPECT_EQ(admission.HasEnoughStreamResources(L"b", c.sharer, L"k", c.bitrate, c.audio), c.expected)
            << c.cpu << " " << c.bitrate;
    }
    // A counter without its first reading is read again, never taken for idle.
    std::atomic<int> readings{0};
    CResourceManager rereading(m_factory, [&] { return ++readings < 3 ? -1 : 97; });
    EXPECT_EQ(rereading.HasEnoughStreamResources(L"b", L"s", L"k", 100000, false), 504);
    EXPECT_EQ(readings.load(), 3);
    readings = 0;
    CResourceManager thenIdle(m_factory, [&] { return ++readings < 2 ? -1 : 10; });
    EXPECT_EQ(thenIdle.HasEnoughStreamResources(L"b", L"s", L"k", 100000, false), 0);

    // The running stream's own requester is always admitted.
    cpu = 99;
    EXPECT_EQ(admission.HasEnoughStreamResources(L"alice", L"friend", L"k", 10, false), 0);

    // Same user: the stream of the same sharer and key stops once its player has left.
    cpu = 0;
    m_factory->OnClientConnected(1);
    m_factory->OnClientDisconnected(1);
    CResourceManager::StopSet stops;
    EXPECT_EQ(admission.GetStreamsToStop(L"alice", L"friend", L"k", 50000, playlistOf({L"video"}), false, false, stops),
              0);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops.begin()->first, 1);
    stops.clear();
    EXPECT_EQ(admission.GetStreamsToStop(L"alice", L"friend", L"other", 50000, playlistOf({L"video"}), false, false,
                                         stops),
              0);
    EXPECT_TRUE(stops.empty());

    // A recording on the live-TV device refuses another stream of it.
    Start recording;
    recording.login = L"rec";
    recording.destination = kiv::platform::utf8ToWide(m_root.path() + "/tv.ts");
    ASSERT_EQ(start(2, playlistOf({L"tv.channel.dvbt"}), recording), 0);
    EXPECT_EQ(admission.GetStreamsToStop(L"carol", L"", L"k", 50000, playlistOf({L"tv.channel.dvbt"}), false, false,
                                         stops),
              3);
    // Another device kind is free.
    stops.clear();
    EXPECT_EQ(admission.GetStreamsToStop(L"carol", L"", L"k", 50000, playlistOf({L"tv.channel.analog"}), false, false,
                                         stops),
              0);
    EXPECT_TRUE(stops.empty());
}

// The same requester (login, player key, address) may play several streams
// at once: a newer stream stops only those nobody reads any more; one still
// read, or whose player has yet to connect, keeps playing and stops as soon
// as its last player leaves.
TEST_F(StreamerFactoryNetns, StreamsStillReadAreNotReplacedByTheSameRequester)
{
    CResourceManager admission(m_factory, [] { return 0; });
    struct Running {
        int id;
        const wchar_t* sharer;
        const wchar_t* key;
        bool admission;
        int players; ///< connected, then this many left (-1: none ever came)
        bool stopped;
    } running[] = {
        {1, L"", L"k", false, 1, false},       // read, same key
        {2, L"", L"k", false, -1, false},      // started beside it, its player not yet there
        {3, L"", L"k", false, 0, true},        // its player has left
        {4, L"friend", L"k", false, 1, false}, // a guest's, read
        {5, L"", L"k2", false, 0, true},       // another key, neither keeps other sessions
        {6, L"", L"k3", true, 0, false},       // another key that keeps other sessions
    };
    for (const Running& r : running) {
        Start s;
        s.sharer = r.sharer;
        s.thirdKey = r.key;
        s.admission = r.admission;
        ASSERT_EQ(start(r.id, playlistOf({L"video"}), s), 0) << r.id;
        if (r.players < 0) continue;
        m_factory->OnClientConnected(r.id);
        if (r.players == 0) m_factory->OnClientDisconnected(r.id);
    }
    CResourceManager::StopSet stops;
    ASSERT_EQ(admission.GetStreamsToStop(L"alice", L"", L"k", 50000, playlistOf({L"video"}), false, false, stops), 0);
    CResourceManager::StopSet guest;
    ASSERT_EQ(admission.GetStreamsToStop(L"alice", L"friend", L"k", 50000, playlistOf({L"video"}), false, false, guest),
              0);
    for (const Running& r : running)
        EXPECT_EQ(stops.count(r.id) > 0 || guest.count(r.id) > 0, r.stopped) << r.id;

    // The one still read stops when its player leaves, without the
    // disconnection timeout (20 s here).
    const auto left = std::chrono::steady_clock::now();
    m_factory->OnClientDisconnected(1);
    EXPECT_TRUE(waitUntil([&] { return m_factory->GetStreamPort(1) == 0; }, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - left, std::chrono::seconds(5));
    // One that nothing superseded keeps the timeout.
    m_factory->OnClientConnected(6);
    m_factory->OnClientDisconnected(6);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(m_factory->GetStreamPort(6), 0);
}

// The requests to the media library and their answers, well and badly formed.
TEST_F(StreamerFactoryNetns, MediaLibraryRequests)
{
    ASSERT_EQ(m_library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    CVekAtl& atl = *m_core->getSatellite();

    CMedium medium(L"", L"", L"");
    EXPECT_EQ(atl.GetMediumInfoFromId(L"alice", L"m7", L"", medium), 0);
    EXPECT_EQ(medium.getPath(), L"/media/m7.mkv");
    EXPECT_EQ(atl.GetMediumFromId(L"alice", L"m8", L"", medium), 0);
    EXPECT_EQ(medium.getPath(), L"/media/m8.ts");
    EXPECT_EQ(medium.getMediaType(), L"tv.recorded");
    m_library.malformed = true;
    CMedium empty(L"", L"", L"");
    EXPECT_EQ(atl.GetMediumInfoFromId(L"alice", L"m7", L"", empty), 1);
    EXPECT_EQ(atl.GetMediumFromId(L"alice", L"m8", L"", empty), 1);
    EXPECT_EQ(empty.getPath(), L"");
    m_library.malformed = false;

    // Three ids asked, two described: two items.
    HeldVariant ids;
    VUtil::CreateVariantArray(ids.v, 3);
    for (LONG i = 0; i < 3; ++i) VUtil::PutElement_wstring(ids.v, i, L"id" + std::to_wstring(i));
    CPlaylist list;
    EXPECT_EQ(atl.GetMediumListInfoFromId(L"alice", ids.v, list), 0);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.getItem(2)->getRequestedId(), L"id1");

    std::wstring id;
    EXPECT_EQ(atl.AddMedium(L"", L"video", L"video/mp4", L"t", id, false), 1);
    EXPECT_EQ(m_library.addedPath, L"");
    EXPECT_EQ(atl.AddMedium(L"http://x/y.mp4", L"video.web", L"video/mp4", L"t", id, true), 0);
    EXPECT_EQ(id, L"new-id");
    EXPECT_EQ(m_library.addedPath, L"http://x/y.mp4");
    EXPECT_EQ(m_library.addedCaller, L"KivStreamer");

    EXPECT_EQ(atl.SetPlayPosition(L"alice", L"m7", 61000), 0);
    EXPECT_EQ(m_library.positionMedium, L"m7");
    EXPECT_EQ(m_library.position, 61000);

    // A stored thumbnail asks for nothing; a missing one is asked for.
    m_library.thumbnailCode = 0;
    EXPECT_EQ(atl.CheckThumbnail(L"m7", L"/media/m7.mkv"), 0);
    m_library.thumbnailCode = 1;
    EXPECT_EQ(atl.CheckThumbnail(L"m7", L"/media/m7.mkv"), 0);
    EXPECT_TRUE(m_library.thumbnailAsked.waitFor(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_library.thumbnailNotices, 1);
    EXPECT_EQ(m_library.noticeFile, L"/media/m7.mkv");
    m_library.thumbnailCode = 5;
    EXPECT_EQ(atl.CheckThumbnail(L"m7", L"/media/m7.mkv"), 5);
}

// A player leaving saves where it stopped, once the stream has run long
// enough for the position to be worth keeping.
TEST_F(StreamerFactoryNetns, LeavingPlayerSavesThePlayPosition)
{
    ASSERT_EQ(m_library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    // The product keeps a position after 10 s of play; the test's run is
    // shorter, yet longer than the starts took, however busy the machine.
    EXPECT_EQ(m_factory->getPositionAfterMs(), 10000u);
    const CPlaylist list = playlistOf({L"video.movie"});
    Start early, late;
    late.login = L"dave";
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(start(1, list, early), 0);
    ASSERT_EQ(start(2, list, late), 0);
    const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    const auto worthKeeping = started + std::chrono::milliseconds(1500);
    m_factory->setPositionAfterMs(static_cast<uint32_t>(worthKeeping.count()));
    m_factory->OnClientConnected(1);
    m_factory->OnClientConnected(2);
    EXPECT_EQ(m_factory->OnClientDisconnected(1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_library.position, -1);
    std::this_thread::sleep_until(begin + started + worthKeeping + std::chrono::milliseconds(600));
    EXPECT_EQ(m_factory->OnClientDisconnected(2), 0);
    EXPECT_EQ(m_library.positionLogin, L"dave");
    EXPECT_EQ(m_library.positionMedium, list.getItem(0)->getRequestedId());
    EXPECT_EQ(m_library.position, 61000);
}

// Under a full load of every processor a video stream is refused for the
// processor; with a quarter of the processors left idle an audio one is
// still admitted (the core's own monitor and reading).
TEST_F(StreamerFactoryLoadNetns, VideoIsRefusedUnderFullLoad)
{
    if (!systemtest::haveProgram("stress-ng")) KIV_SKIP_OR_FAIL("stress-ng is needed");
    Start running;
    running.sharer = L"friend";
    ASSERT_EQ(start(1, playlistOf({L"video"}), running), 0);
    CResourceManager& admission = *m_core->getResourceManager();
    EXPECT_EQ(admission.HasEnoughStreamResources(L"b", L"s", L"k", 100000, false), 0);
    const int processors = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    // Each answer with the machine's idle share over the 300 ms before it,
    // which holds the core monitor's last reading.
    struct Answer {
        int code;
        double idle;
    };
    // The workers can take seconds to fill every processor on a machine
    // that has just finished other work: a full load is first seen whole
    // over 300 ms (for up to 15 s) before the answers are taken.
    auto answersUnder = [&](int workers, bool audioOnly, int count) {
        systemtest::StressRun stress(workers, 40);
        EXPECT_GT(stress.pid(), 0);
        EXPECT_FALSE(stress.workers(3000).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        for (int attempt = 0; workers >= processors && attempt < 50; ++attempt) {
            const systemtest::ProcessorTimes before = systemtest::processorTimesNow();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const double idle = systemtest::idlePercentBetween(before, systemtest::processorTimesNow());
            if (idle >= 0 && idle <= 10) break;
        }
        std::vector<Answer> answers;
        for (int i = 0; i < count; ++i) {
            const systemtest::ProcessorTimes before = systemtest::processorTimesNow();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int code = admission.HasEnoughStreamResources(L"b", L"s", L"k", 100000, audioOnly);
            answers.push_back({code, systemtest::idlePercentBetween(before, systemtest::processorTimesNow())});
        }
        return answers;
    };
    // Other programs only add load: a full load refuses video whatever they
    // do. Each answer is held against the idle share measured around it, so
    // that a machine the workers did not fill says so rather than failing
    // the admission.
    int loaded = 0, refused = 0;
    std::string seen;
    for (const Answer& a : answersUnder(processors, false, 5)) {
        seen += " " + std::to_string(a.code) + "@" + std::to_string(static_cast<int>(a.idle)) + "%idle";
        if (a.idle >= 0 && a.idle <= 10) {
            ++loaded;
            refused += a.code == 504;
        }
    }
    // A machine the workers cannot fill (its processors shared with other
    // machines) leaves nothing to judge either.
    if (loaded < 4)
        KIV_ALLOWED_SKIP("the stress workers did not fill the processors:" << seen);
    EXPECT_GE(refused, loaded - 1) << "answers:" << seen;
    // Audio needs 5 % idle. Other programs may take the quarter this load
    // leaves, so each answer is held against the idle share measured around
    // it, where that share is clearly on one side of the threshold (on an
    // otherwise quiet machine every one is: about 25 % idle).
    int decided = 0, agreeing = 0;
    for (const Answer& a : answersUnder(std::max(1, processors * 3 / 4), true, 8)) {
        if (a.idle >= 15) {
            ++decided;
            agreeing += a.code == 0;
        } else if (a.idle >= 0 && a.idle <= 1) {
            ++decided;
            agreeing += a.code == 504;
        }
    }
    // Other programs that keep the idle share near the threshold leave nothing
    // to judge: that says nothing of the admission, so it is no failure.
    if (decided < 4)
        KIV_ALLOWED_SKIP("the idle share stayed near the threshold (" << decided
                                                                       << " of 8 answers clear): the machine is too busy to decide");
    EXPECT_GE(agreeing, decided - 1);
}

// Without the bus: left-over engines of our program are ended at start-up,
// other programs are left alone.
TEST(StreamerFactoryCleanUp, LeftOverEnginesAreKilledOthersKept)
{
    TempRoot root;
    CRegistry::getInstance()->setString(kSettings, L"KivStreamerClientPath", kiv::platform::utf8ToWide(KIV_TEST_ENGINE));
    // dataRoot: the KIV_ROOT of the child, or empty for this test's own.
    auto spawn = [](const char* program, const char* arg, const std::string& dataRoot = std::string()) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            setenv("KIV_TEST_ENGINE_SILENT", "1", 1);
            if (!dataRoot.empty()) setenv("KIV_ROOT", dataRoot.c_str(), 1);
            ::execl(program, program, arg, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    };
    const pid_t engine = spawn(KIV_TEST_ENGINE, nullptr);
    const pid_t other = spawn("/bin/sleep", "30");
    // The engine of a system the same user runs on another data root, from the same installation.
    const std::string elsewhere = root.path() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const pid_t otherSystems = spawn(KIV_TEST_ENGINE, nullptr, elsewhere);
    ASSERT_GT(engine, 0);
    ASSERT_GT(other, 0);
    ASSERT_GT(otherSystems, 0);
    ASSERT_TRUE(waitUntil([&] { return ProcessTable::programOf(engine) == ProcessTable::resolved(KIV_TEST_ENGINE); }, 3000));
    ASSERT_TRUE(waitUntil([&] { return ProcessTable::programOf(otherSystems) == ProcessTable::resolved(KIV_TEST_ENGINE); }, 3000));
    {
        CStreamerClientFactory factory(nullptr);
        int status = 0;
        ASSERT_TRUE(waitUntil([&] { return ::waitpid(engine, &status, WNOHANG) == engine; }, 5000));
        EXPECT_TRUE(ProcessTable::isAlive(other));
        EXPECT_TRUE(ProcessTable::isAlive(otherSystems)) << "another data root's stream was killed";
    }
    for (const pid_t pid : {other, otherSystems}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// The stream cache: its regular files go, links and what they point to stay;
// a cache folder that is a link is not used at all.
TEST(StreamerFactoryCleanUp, StreamCacheIsEmptiedWithoutFollowingLinks)
{
    TempRoot root;
    const std::string tmp = root.path() + "/tmp";
    fs::create_directories(tmp);
    ::chmod(tmp.c_str(), 0700);
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    unsetenv("XDG_RUNTIME_DIR");

    const std::string cache = kiv::platform::wideToFileName(CStreamerClientFactory::streamCacheFolder());
    ASSERT_FALSE(cache.empty());
    struct stat st {};
    ASSERT_EQ(::stat(cache.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string outside = root.path() + "/keep.bin";
    std::ofstream(outside) << "keep";
    fs::create_directories(cache + "sub");
    std::ofstream(cache + "seg1.ts") << "1";
    std::ofstream(cache + ".hidden") << "2";
    std::ofstream(cache + "sub/seg2.ts") << "3";
    fs::create_symlink(outside, cache + "link.ts");
    fs::create_directory_symlink(root.path(), cache + "dirlink");
    {
        CStreamerClientFactory factory(nullptr);
    }
    EXPECT_FALSE(fs::exists(cache + "seg1.ts"));
    EXPECT_FALSE(fs::exists(cache + ".hidden"));
    EXPECT_FALSE(fs::exists(cache + "sub/seg2.ts"));
    EXPECT_TRUE(fs::is_directory(cache + "sub"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(cache + "link.ts"));

    // The cache folder replaced by a link: not used, nothing behind it removed.
    fs::remove_all(cache);
    fs::create_directory_symlink(root.path(), cache.substr(0, cache.size() - 1));
    EXPECT_EQ(CStreamerClientFactory::streamCacheFolder(), L"");
    {
        CStreamerClientFactory factory(nullptr);
    }
    EXPECT_TRUE(fs::exists(outside));

    if (oldRuntime) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (oldTmp) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

} // namespace

// A start through the core: the registered playlist of the login resolves,
// admission lets the same user's second stream replace the first, and a
// playlist id of another login is refused before admission.
TEST_F(StreamerFactoryNetns, StartStreamResolvesAdmitsAndStarts)
{
    const std::wstring id = m_core->registerPlaylist(new CPlaylist(playlistOf({L"video"})), L"ann");
    HeldVariant device;
    VUtil::CreateVariantArray(device.v, 0);
    StreamRequest request;
    request.streamId = 11;
    request.mediumId = id;
    request.login = L"ann";
    request.thirdKey = L"k";
    request.deviceInfo = &device.v;
    ASSERT_EQ(m_core->StartStream(request), 0);
    ASSERT_GT(processOf(11), 0);

    StreamRequest second = request;
    second.streamId = 12;
    second.mediumId = L"kiverror://Nothing to play";
    ASSERT_EQ(m_core->StartStream(second), 0);
    EXPECT_GT(processOf(12), 0);
    EXPECT_TRUE(waitUntil([&] { return processOf(11) == 0; }, 5000));

    StreamRequest foreign = request;
    foreign.streamId = 13;
    foreign.login = L"bob";
    EXPECT_EQ(m_core->StartStream(foreign), 404);
    EXPECT_EQ(processOf(13), 0);
}

// A recording takes the tuner of whoever watches on it and says why in that
// viewer's stop; another viewer's start takes it as before, with no reason.
TEST_F(StreamerFactoryNetns, ARecordingTakesAViewersTunerAndTellsTheViewerWhy)
{
    CResourceManager admission(m_factory, [] { return 0; });
    Start viewer;
    viewer.login = L"dave";
    viewer.thirdKey = L"README@10.77.0.2";
    ASSERT_EQ(start(21, playlistOf({L"tv.channel.dvbt"}), viewer), 0);
    CResourceManager::StopSet stops;
    EXPECT_EQ(admission.GetStreamsToStop(L"pvr", L"", L"recording", 50000, playlistOf({L"tv.channel.dvbt"}), true, false,
                                         stops),
              0);
    ASSERT_EQ(stops.count(21), 1u);
    EXPECT_EQ(stops[21].reason, L"This device is needed for a recording.");
    stops.clear();
    EXPECT_EQ(admission.GetStreamsToStop(L"erin", L"", L"UPNPAV@10.77.0.3", 50000, playlistOf({L"tv.channel.dvbt"}),
                                         false, false, stops),
              0);
    ASSERT_EQ(stops.count(21), 1u);
    EXPECT_TRUE(stops[21].reason.empty());
}
