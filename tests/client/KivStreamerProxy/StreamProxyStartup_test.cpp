// The stream proxy's start-up and shutdown on the project's directory, in a
// private network namespace (ctest streamerproxy_startup_netns).

#include "kiv/streamerproxy/StreamProxyManager.h"
#include "kiv/streamerproxy/StreamProxyStartup.h"
#include "kiv/streamerproxy/CKivTrayInterface.h"
#include "kiv/streamerproxy/NamedThreads.h"

#include "StubServices.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <cstdlib>

using namespace kiv::streamerproxy;

namespace {

const wchar_t kConfig[] = L"SOFTWARE\\Dorvane\\Kiv\\Config";

class StreamProxyStartupNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest streamerproxy_startup_netns)";
        writeRegistryString(kConfig, L"upnp.listenAddress", L"127.0.0.1");
        writeRegistryDWORD(kVekClientKey, L"mmsport", 18080);
        writeRegistryDWORD(kVekClientKey, L"rtspport", 18554);
        setStreamProxyModuleQuit([this] { ++quits; });
    }
    void TearDown() override { setStreamProxyModuleQuit({}); }

    static InProcessDirectory& directory()
    {
        return InProcessDirectory::get(std::string(KIV_PROXY_TEST_BIN_DIR) + "/VekDirectory.so");
    }
    static std::wstring text(const wchar_t* name)
    {
        std::wstring value;
        return registryGetString(kVekClientKey, name, value) ? value : L"<missing>";
    }

    TempRoot root;
    std::atomic<int> quits{0};
};

} // namespace

TEST_F(StreamProxyStartupNetns, JoinsTheBusConfiguresTheManagerAndStopsInOrder)
{
    ASSERT_TRUE(directory().error.empty()) << directory().error;
    ASSERT_EQ(directory().initialize(0), 0);
    StubServices rtsp{{L"IsReady", L"GetConfiguration"}};
    rtsp.reply(L"IsReady", 0);
    rtsp.reply(L"GetConfiguration", 0, [](VARIANT& out) { StubServices::pairs(out, {{L"ListenPort", L"9554"}}); });
    ASSERT_EQ(rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);

    LogCapture log;
    ASSERT_EQ(startStreamProxy(), 0);
    ASSERT_TRUE(waitStartupFinished(20000));
    EXPECT_TRUE(isStreamProxyConnected());
    StreamProxyManager* manager = startedManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(manager->initialised.isSet());
    EXPECT_EQ(manager->localRtspServerPort, 9554);
    EXPECT_EQ(manager->mmsPort, 18080);
    EXPECT_EQ(manager->rtspPort, 18554);
    EXPECT_EQ(manager->uploadSpeed(), 128);
    EXPECT_GE(rtsp.calls(L"IsReady"), 1);
    for (const wchar_t* name : {L"proxy", L"proxy2", L"streamProxy", L"streamProxy2"})
        EXPECT_EQ(text(name), L"") << std::wstring(name).size();
    EXPECT_EQ(text(L"streamServer"), L"");
    EXPECT_GE(registeredThreadCount(), 1u); // the A/V control point at least

    stopStreamProxy();
    EXPECT_FALSE(isStreamProxyConnected());
    EXPECT_EQ(startedManager(), nullptr);
    EXPECT_EQ(registeredThreadCount(), 0u);
    const std::string lines = log.text();
    const auto exiting = lines.find("Exiting StreamProxy"), shutdown = lines.find("Vek Shutdown");
    EXPECT_NE(lines.find("Register returned 0"), std::string::npos);
    EXPECT_NE(lines.find("No zlib compression in this SSL library"), std::string::npos);
    EXPECT_EQ(lines.find("[ERROR]"), std::string::npos) << "a clean start logs no error: " << lines;
    ASSERT_NE(exiting, std::string::npos);
    ASSERT_NE(shutdown, std::string::npos);
    EXPECT_LT(exiting, shutdown);
    EXPECT_EQ(quits, 0);
    rtsp.Disconnect();
    directory().close(0);
}

TEST_F(StreamProxyStartupNetns, WithoutADirectoryTheModuleEndsAndStopsCleanly)
{
    LogCapture log;
    ASSERT_EQ(startStreamProxy(), 0);
    ASSERT_TRUE(waitStartupFinished(30000));
    EXPECT_FALSE(isStreamProxyConnected());
    EXPECT_EQ(startedManager(), nullptr);
    EXPECT_EQ(quits, 1);
    stopStreamProxy();
    EXPECT_EQ(log.count("Register returned 0x"), 1);
    EXPECT_EQ(log.count("Vek Shutdown"), 0);
}

TEST(StreamProxyModuleFile, LoadsWithEveryReferenceResolvedAndShowsOnlyTheHostsEntries)
{
    const std::string path = std::string(KIV_PROXY_TEST_BIN_DIR) + "/KivStreamerProxy.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_NE(dlsym(module, "KivMain"), nullptr);
    EXPECT_NE(dlsym(module, "Close"), nullptr);
    EXPECT_EQ(dlsym(module, "_ZN3kiv12streamerproxy16startStreamProxyEv"), nullptr);
    dlclose(module);
}
