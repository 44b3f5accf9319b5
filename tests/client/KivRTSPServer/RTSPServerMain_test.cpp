// The server thread: a stop at any moment of the start-up ends it promptly,
// and a start that fails after binding leaves no listener open.

#include "RtspTestSupport.h"
#include "kiv/foundation/PThread.h"
#include "kiv/rtsp/CServer.h"
#include "kiv/rtsp/RTSPServerMain.h"

#include <gtest/gtest.h>

#include "kiv/platform/Registry.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

using namespace rtsptest;

namespace {

/// Open descriptors of this process but the settings store's: the store
/// keeps one connection open for its reads, the process's and not the server's.
int descriptorsButTheStore()
{
    const std::string store = kiv::platform::Registry::defaultFile();
    int n = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            char target[PATH_MAX] = {};
            const ssize_t length =
                readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof target - 1);
            n += !(length > 0 && !store.empty() && store == std::string(target, static_cast<std::size_t>(length)));
        }
        closedir(dir);
    }
    return n;
}

class RTSPServerMainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inOwnNetwork())
            GTEST_SKIP() << "[allowed skip] runs in its own network namespace (ctest rtspserver_netns_tests)";
    }
    void TearDown() override { kiv::rtsp::releaseServerObjects(); }
};

TEST_F(RTSPServerMainTest, StopAtAnyStepOfTheStartEndsTheThreadPromptly)
{
    const int tasks = countEntries("/proc/self/task");
    const int fds = descriptorsButTheStore();
    for (int delayMs : {0, 1, 3, 10, 30, 100}) {
        SCOPED_TRACE(delayMs);
        kiv::rtsp::prepareServerStart();
        PThread thread(&kiv::rtsp::RTSPServerMain);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const auto begin = std::chrono::steady_clock::now();
        kiv::rtsp::requestServerStop();
        thread.join();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
        kiv::rtsp::releaseServerObjects();
    }
    EXPECT_TRUE(waitUntil(2000, [&] {
        return countEntries("/proc/self/task") == tasks && descriptorsButTheStore() == fds;
    }));
}

TEST_F(RTSPServerMainTest, BusFailureAfterBindingClosesTheListener)
{
    // No directory runs in this namespace: the satellite's connect fails.
    kiv::rtsp::prepareServerStart();
    PThread thread(&kiv::rtsp::RTSPServerMain);
    thread.join();
    const int port = kiv::rtsp::withServer([](CServer* server) { return server ? server->boundPort() : -1; });
    ASSERT_GT(port, 0) << "the server must have bound before the bus was tried";
    EXPECT_GE(port, kiv::rtsp::kRtspPort);
    EXPECT_FALSE(kiv::rtsp::withServer([](CServer* server) { return server->isReady(); }));
    EXPECT_LT(connectTo(port), 0) << "nothing may listen on port " << port;
    kiv::rtsp::requestServerStop();
}

} // namespace
