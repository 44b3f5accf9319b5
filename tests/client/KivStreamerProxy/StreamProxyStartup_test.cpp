// The stream proxy's start-up and shutdown on the project's directory, in a
// private network namespace (ctest streamerproxy_startup_netns).

#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamProxyStartup.h"
#include "kiv/streamerproxy/CKivTrayInterface.h"
#include "kiv/streamerproxy/NamedThreads.h"
#include "kiv/streamerproxy/ProfileInfo.h"

#include "StubServices.h"

#include "kiv/contracts/RegisterProfile.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/vek/VUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kiv::streamerproxy;

namespace {

const wchar_t kConfig[] = L"SOFTWARE\\Dorvane\\Kiv\\Config";

// Each test starts the whole module on fixed ports, which is why it needs a network namespace of
// its own; elsewhere the tests are skipped. The ports come from registry values, so they have to
// be written before startStreamProxy.
class StreamProxyStartupNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also leaves out the test body, but TearDown still runs and clears a
        // hook that was never set, which does no harm.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest streamerproxy_startup_netns)";
        writeRegistryString(kConfig, L"upnp.listenAddress", L"127.0.0.1");
        writeRegistryDWORD(kVekClientKey, L"mmsport", 18080);
        writeRegistryDWORD(kVekClientKey, L"rtspport", 18554);
        // Replaces the module's quit action with a counter. The function holds a pointer to this
        // fixture, so TearDown has to take it away before the object is gone.
        setStreamProxyModuleQuit([this] { ++quits; });
    }
    void TearDown() override { setStreamProxyModuleQuit({}); }

    static InProcessDirectory& directory()
    {
        return InProcessDirectory::get(std::string(KIV_PROXY_TEST_BIN_DIR) + "/VekDirectory.so");
    }
    // Returns a marker for a value that does not exist, so that a test can tell it from one that
    // was written as empty text.
    static std::wstring text(const wchar_t* name)
    {
        std::wstring value;
        return registryGetString(kVekClientKey, name, value) ? value : L"<missing>";
    }

    TempRoot root;
    // Atomic, so the count holds whatever thread calls the hook.
    std::atomic<int> quits{0};
};

} // namespace

// Follows one normal life of the module: join the bus, read the RTSP server's port, configure the
// manager, then stop. The directory and the RTSP stub have to be up first, since the start-up asks
// both.
TEST_F(StreamProxyStartupNetns, JoinsTheBusConfiguresTheManagerAndStopsInOrder)
{
    ASSERT_TRUE(directory().error.empty()) << directory().error;
    ASSERT_EQ(directory().initialize(0), 0);
    StubServices rtsp{{L"IsReady", L"GetConfiguration"}};
    // Zero means ready. The answer 1, used in a later test, holds the start-up back.
    rtsp.reply(L"IsReady", 0);
    rtsp.reply(L"GetConfiguration", 0, [](VARIANT& out) { StubServices::pairs(out, {{L"ListenPort", L"9554"}}); });
    ASSERT_EQ(rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);

    LogCapture log;
    ASSERT_EQ(startStreamProxy(), 0);
    // startStreamProxy returns before the work is done, so the manager is looked at only after
    // this wait.
    ASSERT_TRUE(waitStartupFinished(20000));
    EXPECT_TRUE(isStreamProxyConnected());
    StreamProxyManager* manager = startedManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->initialised.isSet());
    // This port is the ListenPort from the stub's configuration; the next two come from the
    // registry values of SetUp.
    EXPECT_EQ(manager->localRtspServerPort, 9554);
    EXPECT_EQ(manager->mmsPort, 18080);
    EXPECT_EQ(manager->rtspPort, 18554);
    EXPECT_EQ(manager->uploadSpeed(), 128);
    EXPECT_GE(rtsp.calls(L"IsReady"), 1);
    // Each of these values must exist and be empty; a missing one would read as <missing> and
    // fail.
    for (const wchar_t* name : {L"proxy", L"proxy2", L"streamProxy", L"streamProxy2"})
        EXPECT_EQ(text(name), L"") << std::wstring(name).size();
    EXPECT_EQ(text(L"streamServer"), L"");
    EXPECT_GE(registeredThreadCount(), 1u); // the A/V control point at least

    stopStreamProxy();
    // After the stop the connection, the manager and the registered threads all have to be gone,
    // and the manager pointer from above may no longer be used.
    EXPECT_FALSE(isStreamProxyConnected());
    EXPECT_EQ(startedManager(), nullptr);
    EXPECT_EQ(registeredThreadCount(), 0u);
    const std::string lines = log.text();
    // The two positions are compared below: the proxy has to log its exit before the bus shuts
    // down.
    const auto exiting = lines.find("Exiting StreamProxy"), shutdown = lines.find("Vek Shutdown");
    EXPECT_NE(lines.find("Register returned 0"), std::string::npos);
    EXPECT_NE(lines.find("No zlib compression in this SSL library"), std::string::npos);
    EXPECT_EQ(lines.find("[ERROR]"), std::string::npos) << "a clean start logs no error: " << lines;
    ASSERT_NE(exiting, std::string::npos);
    ASSERT_NE(shutdown, std::string::npos);
    EXPECT_LT(exiting, shutdown);
    // An ordinary stop does not call the quit hook; only the start without a directory counts one.
    EXPECT_EQ(quits, 0);
    rtsp.Disconnect();
    directory().close(0);
}

namespace {

bool listening(uint16_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return connected;
}

// The media server's RegisterProfile for a player on this PC; the service's code.
LONG registerPlayer(VekSatellite& from, const std::wstring& session)
{
    kiv::contracts::RegisterProfileRequest request;
    request.login = L"anna";
    request.sessionName = session;
    request.deviceAddress = L"127.0.0.1";
    HeldVariant profile;
    StubServices::pairs(profile.v, {{L"audioTransport", L"http"}, {L"audioExtension", L"mp3"}});
    request.profile = kiv::contracts::WireValue::takeOver(profile.v);
    request.timeoutSeconds = 1800;
    request.flags = 1;
    request.keepOtherSessions = true;
    HeldVariant in, out, codes;
    kiv::contracts::encode(request, in.v);
    const LONG hr = from.Request(L"KivStreamProxy", L"RegisterProfile", in.v, &out.v, VEK_NOFLAGS, &codes.v);
    // Two results can fail: the request itself, and the code that the service puts into element 0.
    // The first goes ahead, since without a successful request the codes say nothing.
    return hr != 0 ? hr : VUtil::GetElement_long(codes.v, 0);
}

} // namespace

// A player may register while the module is still starting. The call then has to wait for the
// direct ports and succeed, instead of failing because they are not there yet.
TEST_F(StreamProxyStartupNetns, ARegistrationDuringTheStartUpStillGetsTheDirectPortsAndARoute)
{
    ASSERT_TRUE(directory().error.empty()) << directory().error;
    ASSERT_EQ(directory().initialize(0), 0);
    // The RTSP server not ready yet holds the start-up after the satellite
    // joined the bus and before the direct listener exists.
    StubServices rtsp{{L"IsReady", L"GetConfiguration"}};
    rtsp.reply(L"IsReady", 1);
    rtsp.reply(L"GetConfiguration", 0, [](VARIANT& out) { StubServices::pairs(out, {{L"ListenPort", L"9554"}}); });
    ASSERT_EQ(rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(startStreamProxy(), 0);
    ASSERT_TRUE(rtsp.waitCalls(L"IsReady", 1, 10000));
    ASSERT_TRUE(isStreamProxyConnected());
    // Starts at -1, so a call that never delivers its result cannot pass for success.
    std::atomic<LONG> code{-1};
    // Needs its own thread: the request does not return until the start-up goes on, and this
    // thread is the one that lets it go on.
    std::thread player([&] { code = registerPlayer(rtsp, L"UPNPAVSTARTUPRACE1"); });
    // The name has 18 characters and the key keeps the first 16, UPNPAVSTARTUPRAC, so the table
    // has to be searched by the key.
    const std::wstring key = sessionKeyFor(L"UPNPAVSTARTUPRACE1");
    // Polls for up to two seconds, 100 times 20 ms, until the session is in the table. This proves
    // that the request arrived while the start-up was still held.
    for (int i = 0; i < 100 && !ProfileInfo::findProfileInfo(key); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(ProfileInfo::findProfileInfo(key)) << "the registration came during the start-up";
    // The port still has to be closed here, otherwise the test would not have met the moment it is
    // about.
    EXPECT_FALSE(listening(18080));
    // Lets the start-up continue. It comes before join, which would otherwise wait for a call that
    // is itself waiting.
    rtsp.reply(L"IsReady", 0);
    player.join();

    EXPECT_EQ(code, 0) << "29 is the direct set-up never run";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    const std::shared_ptr<ProfileInfo> session = ProfileInfo::findProfileInfo(key);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->urlHost().empty());
    EXPECT_EQ(session->httpPort(), 18080);
    EXPECT_TRUE(listening(18080));
    EXPECT_TRUE(listening(18554));

    stopStreamProxy();
    EXPECT_FALSE(listening(18080));
    rtsp.Disconnect();
    directory().close(0);
}

// The direct ports must open by themselves, without a player's registration to trigger them.
TEST_F(StreamProxyStartupNetns, TheDirectPortsListenSoonAfterTheStartWithoutAnyRegistration)
{
    ASSERT_TRUE(directory().error.empty()) << directory().error;
    ASSERT_EQ(directory().initialize(0), 0);
    StubServices rtsp{{L"IsReady", L"GetConfiguration"}};
    rtsp.reply(L"IsReady", 0);
    ASSERT_EQ(rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);
    // Twice: the second start binds the same ports the first one closed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(startStreamProxy(), 0);
        bool open = false;
        // Tries both ports every 20 ms and gives up after five seconds, so a failure ends the
        // loop; the stricter limit of two seconds is checked below.
        while (!(open = listening(18080) && listening(18554)) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(open);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        // Stops inside the loop, so that the next round has to bind the same ports again.
        stopStreamProxy();
    }
    rtsp.Disconnect();
    directory().close(0);
}

// The directory is never initialised here, so the module cannot join the bus. The start call still
// returns 0; the failure shows later as one call of the quit hook, with no manager left behind.
TEST_F(StreamProxyStartupNetns, WithoutADirectoryTheModuleEndsAndStopsCleanly)
{
    LogCapture log;
    ASSERT_EQ(startStreamProxy(), 0);
    ASSERT_TRUE(waitStartupFinished(30000));
    EXPECT_FALSE(isStreamProxyConnected());
    EXPECT_EQ(startedManager(), nullptr);
    EXPECT_EQ(quits, 1);
    // Stopping has to work after a failed start too. The log then shows one failed registration,
    // written in hexadecimal, and no bus shutdown, because the bus was never joined.
    stopStreamProxy();
    EXPECT_EQ(log.count("Register returned 0x"), 1);
    EXPECT_EQ(log.count("Vek Shutdown"), 0);
}

TEST(StreamProxyModuleFile, LoadsWithEveryReferenceResolvedAndShowsOnlyTheHostsEntries)
{
    const std::string path = std::string(KIV_PROXY_TEST_BIN_DIR) + "/KivStreamerProxy.so";
    // RTLD_NOW resolves every function at load time, so a missing one fails here and not at its
    // first call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_NE(dlsym(module, "KivMain"), nullptr);
    EXPECT_NE(dlsym(module, "Close"), nullptr);
    // The mangled name of startStreamProxy: the C++ functions inside must stay hidden, and only
    // the plain entries are found by name.
    EXPECT_EQ(dlsym(module, "_ZN3kiv12streamerproxy16startStreamProxyEv"), nullptr);
    dlclose(module);
}
