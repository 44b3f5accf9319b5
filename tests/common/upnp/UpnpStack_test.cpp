// The process's one stack: its reference count, and the request headers
// that SOAP actions and web callbacks can read. Runs in the test's own
// network namespace (run_in_netns.sh).
#include "kiv/upnp/UpnpListenAddress.h"
#include "kiv/upnp/UpnpStack.h"

#include "CiSkip.h"
#include "kiv/foundation/CRegistry.h"
#include "TempRoot.h"
#include "LoopbackConnect.h"
#include "Waits.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_lock;
std::string g_probe, g_agent, g_lower;
bool g_hadProbe = false;

int recordHeaders(const char*, UpnpFileInfo*, const void*)
{
    std::lock_guard<std::mutex> hold(g_lock);
    g_probe = g_agent = g_lower = "";
    g_hadProbe = UpnpGetHeader("X-Kiv-Probe", g_probe);
    UpnpGetUserAgent(g_agent);
    UpnpGetHeader("x-kiv-probe", g_lower);
    return -1; // nothing to serve: 404
}

using kiv::test::connectFrom;

std::string get(uint16_t port, const std::string& headers, const std::string& path = "/probe/x")
{
    const int fd = connectFrom(port);
    std::string response;
    if (fd >= 0) {
        const std::string request =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            response.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
    }
    return response;
}

/// Peers that each send a header byte every 200 ms until stopped.
class DrippingPeers {
public:
    DrippingPeers(uint16_t port, int count, const char* source)
    {
        for (int i = 0; i < count; ++i)
            m_peers.push_back(connectFrom(port, source));
        m_thread = std::thread([this] {
            const std::string header = "GET /probe/x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(200, 'a');
            for (std::size_t i = 0; i < header.size() && !m_stop; ++i) {
                for (int fd : m_peers)
                    ::send(fd, header.data() + i, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
    }
    ~DrippingPeers()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_peers)
            ::close(fd);
    }
    bool connected() const { return std::count(m_peers.begin(), m_peers.end(), -1) == 0; }
    /// How many were answered with status (the answer's first bytes), without waiting.
    int answered(const std::string& status) const
    {
        int count = 0;
        for (int fd : m_peers) {
            char buffer[64] = {};
            const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT | MSG_PEEK);
            count += n > 0 && std::string(buffer).compare(0, status.size(), status) == 0 ? 1 : 0;
        }
        return count;
    }

private:
    std::vector<int> m_peers;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class UpnpStackNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            KIV_SKIP_OR_FAIL("runs only inside its own network namespace (run_in_netns.sh)");
    }
    TempRoot m_root;
};

} // namespace

TEST_F(UpnpStackNetns, TheLastReferenceStopsTheStack)
{
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    EXPECT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    EXPECT_EQ(UpnpStack::references(), 2);
    EXPECT_STREQ(UpnpGetServerIpAddress(), "127.0.0.1");
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
    EXPECT_NE(UpnpGetServerPort(), 0u) << "one user left: still running";
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
    EXPECT_EQ(UpnpStack::references(), 0);
    EXPECT_EQ(UpnpEnableWebserver(1), UPNP_E_FINISH) << "stopped";
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS) << "an extra release is harmless";
    EXPECT_EQ(UpnpStack::references(), 0);
}

TEST_F(UpnpStackNetns, AWebCallbackReadsTheHeadersOfItsOwnRequest)
{
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpVirtualDir_set_GetInfoCallback(recordHeaders), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddVirtualDir("/probe/", nullptr, nullptr), UPNP_E_SUCCESS);
    const uint16_t port = UpnpGetServerPort();

    get(port, "User-Agent: KivProbe/2.0 (test)\r\nX-Kiv-Probe:   custom value  \r\n");
    {
        std::lock_guard<std::mutex> hold(g_lock);
        EXPECT_TRUE(g_hadProbe);
        EXPECT_EQ(g_probe, "custom value");
        EXPECT_EQ(g_lower, "custom value") << "names match without regard to case";
        EXPECT_EQ(g_agent, "KivProbe/2.0 (test)");
    }
    // The next request on the same workers does not see the last one's headers.
    get(port, "User-Agent: Other/1\r\n");
    {
        std::lock_guard<std::mutex> hold(g_lock);
        EXPECT_FALSE(g_hadProbe);
        EXPECT_EQ(g_agent, "Other/1");
    }
    std::string outside;
    EXPECT_FALSE(UpnpGetUserAgent(outside)) << "this thread answers no request";

    UpnpRemoveAllVirtualDirs();
    UpnpEnableWebserver(0);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

static int ignoreEvent(Upnp_EventType, const void*, void*)
{
    return 0;
}

static int alsoIgnoreEvent(Upnp_EventType, const void*, void*)
{
    return 0;
}

TEST_F(UpnpStackNetns, ControlPointListenersShareOneClientHandle)
{
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    UpnpClient_Handle first = -1, second = -1, third = -1;
    ASSERT_EQ(UpnpStack::addClientListener(ignoreEvent, nullptr, &first), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpStack::addClientListener(alsoIgnoreEvent, &first, &second), UPNP_E_SUCCESS);
    EXPECT_GE(first, 0);
    EXPECT_EQ(first, second);
    // While a listener is left the handle stays registered: a search on it is accepted.
    UpnpStack::removeClientListener(ignoreEvent, nullptr);
    EXPECT_EQ(UpnpSearchAsync(second, 1, "upnp:rootdevice", nullptr), UPNP_E_SUCCESS);
    UpnpStack::removeClientListener(alsoIgnoreEvent, &first);
    EXPECT_NE(UpnpSearchAsync(second, 1, "upnp:rootdevice", nullptr), UPNP_E_SUCCESS) << "unregistered with the last";
    ASSERT_EQ(UpnpStack::addClientListener(ignoreEvent, nullptr, &third), UPNP_E_SUCCESS);
    UpnpStack::removeClientListener(ignoreEvent, nullptr);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

TEST_F(UpnpStackNetns, AMoveRestartsTheSharedStackOnTheNewAddressWithItsReferencesAndListener)
{
    // Two users, as the media server and the stream proxy: the move must not
    // wait for the other one to let go.
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    UpnpClient_Handle handle = -1;
    ASSERT_EQ(UpnpStack::addClientListener(ignoreEvent, nullptr, &handle), UPNP_E_SUCCESS);
    EXPECT_EQ(UpnpStack::moveTo("127.0.0.1"), UPNP_E_SUCCESS) << "the same address: nothing to do";
    EXPECT_EQ(UpnpStack::clientHandle(), handle);

    ASSERT_EQ(UpnpStack::moveTo("127.0.0.2"), UPNP_E_SUCCESS);
    EXPECT_STREQ(UpnpGetServerIpAddress(), "127.0.0.2");
    EXPECT_EQ(UpnpStack::address(), "127.0.0.2");
    EXPECT_EQ(UpnpStack::references(), 2);
    const UpnpClient_Handle moved = UpnpStack::clientHandle();
    ASSERT_GE(moved, 0) << "the listener's handle is registered again";
    EXPECT_EQ(UpnpStack::search(moved, 1, "upnp:rootdevice", nullptr), UPNP_E_SUCCESS);

    UpnpStack::removeClientListener(ignoreEvent, nullptr);
    EXPECT_EQ(UpnpStack::clientHandle(), -1);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
    EXPECT_EQ(UpnpStack::search(moved, 1, "upnp:rootdevice", nullptr), UPNP_E_FINISH) << "no search on a stopped stack";
    EXPECT_EQ(UpnpStack::moveTo("127.0.0.3"), UPNP_E_SUCCESS) << "a stopped stack has nothing to move";
    EXPECT_EQ(UpnpStack::references(), 0);
}

TEST_F(UpnpStackNetns, MessagesWrittenInPiecesArriveWholeAndWithoutDelay)
{
    // The stack writes a message in pieces on a corked socket: an answer must
    // be let out whole at its end, and a request the stack sends must leave
    // before its answer is awaited, not when the cork times out (200 ms).
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    const std::string folder = m_root.path() + "/web";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string big;
    for (int i = 0; big.size() < 300001; ++i)
        big += "line " + std::to_string(i) + "\n";
    std::ofstream(folder + "/big.txt", std::ios::binary) << big;
    std::ofstream(folder + "/desc.xml", std::ios::binary) << "<?xml version=\"1.0\"?><root><name>kiv</name></root>";
    ASSERT_EQ(UpnpSetWebServerRootDir(folder.c_str()), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
    const uint16_t port = UpnpGetServerPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/desc.xml";

    using Clock = std::chrono::steady_clock;
    auto fastest = [](const std::function<void()>& exchange) {
        Clock::duration best = std::chrono::hours(1);
        for (int round = 0; round < 3; ++round) { // the fastest of three: a loaded machine may pause one
            const auto began = Clock::now();
            exchange();
            best = std::min(best, Clock::now() - began);
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(best).count();
    };
    const auto served = fastest([&] {
        const std::string answer = get(port, "", "/big.txt");
        EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer.substr(0, 200);
        ASSERT_GE(answer.size(), big.size());
        EXPECT_EQ(answer.substr(answer.size() - big.size()), big) << "the whole file, in order";
    });
    EXPECT_LT(served, 150);
    const auto downloaded = fastest([&] {
        IXML_Document* description = nullptr;
        ASSERT_EQ(UpnpDownloadXmlDoc(url.c_str(), &description), UPNP_E_SUCCESS);
        DOMString printed = ixmlPrintDocument(description);
        EXPECT_NE(std::string(printed ? printed : "").find("<name>kiv</name>"), std::string::npos);
        ixmlFreeDOMString(printed);
        ixmlDocument_free(description);
    });
    EXPECT_LT(downloaded, 150) << "the request waited for the cork's time-out";

    UpnpEnableWebserver(0);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

TEST_F(UpnpStackNetns, PeersThatSendTheirHeaderSlowlyCannotHoldTheServer)
{
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpVirtualDir_set_GetInfoCallback(recordHeaders), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddVirtualDir("/probe/", nullptr, nullptr), UPNP_E_SUCCESS);
    const uint16_t port = UpnpGetServerPort();
    const int before = UpnpHeaderTimeoutMs();
    // Short, so that the 40 slow peers leave the stack's few workers quickly
    // even on a loaded machine; each fresh request waits at most 5 s.
    UpnpSetHeaderTimeoutMs(500);
    // 40 peers that each send a header byte every 200 ms.
    DrippingPeers slow(port, 40, "127.0.0.1");
    ASSERT_TRUE(slow.connected());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Fresh requests are answered while the slow ones drip.
    const auto began = std::chrono::steady_clock::now();
    int answered = 0;
    for (int i = 0; i < 3; ++i)
        answered += get(port, "").compare(0, 12, "HTTP/1.1 404") == 0 ? 1 : 0;
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(answered, 3);
    EXPECT_LT(took, std::chrono::seconds(12));
    UpnpSetHeaderTimeoutMs(before);
    UpnpRemoveAllVirtualDirs();
    UpnpEnableWebserver(0);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

int threadsOfThisProcess()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.' ? 1 : 0;
        ::closedir(tasks);
    }
    return count;
}

// The request workers are all there from the start: a pool that grew only
// under a burst could be held whole by one peer's few waiting requests. They
// go with the stack, and a stack started again serves again.
TEST_F(UpnpStackNetns, EveryRequestWorkerIsReadyOnceTheStackRunsAndGoesWithIt)
{
    const int before = threadsOfThisProcess();
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
        EXPECT_GE(threadsOfThisProcess() - before, 24) << "two pools of twelve workers";
        ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
        ASSERT_EQ(UpnpVirtualDir_set_GetInfoCallback(recordHeaders), UPNP_E_SUCCESS);
        ASSERT_EQ(UpnpAddVirtualDir("/probe/", nullptr, nullptr), UPNP_E_SUCCESS);
        EXPECT_EQ(get(UpnpGetServerPort(), "X-Kiv-Probe: start\r\n").compare(0, 12, "HTTP/1.1 404"), 0)
            << "start " << start;
        UpnpRemoveAllVirtualDirs();
        UpnpEnableWebserver(0);
        EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
        // libupnp's detached workers may take a moment to leave once they said so.
        for (int wait = 0; wait < 100 && threadsOfThisProcess() > before; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(threadsOfThisProcess(), before) << "every worker of the stack ended with it";
    }
}

// The request workers that wait for work sleep until it comes.
TEST_F(UpnpStackNetns, IdleRequestWorkersSleep)
{
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::set<pid_t> started = kiv::test::threadsStartedSince(before);
    EXPECT_GE(started.size(), 24u);
    // Twenty-four workers that look again every 5 s wake some thirty times in 6 s.
    const long wakeups =
        kiv::test::wakeupsDuring(started, [] { std::this_thread::sleep_for(std::chrono::milliseconds(6000)); });
    EXPECT_LT(wakeups, 10) << "the idle stack keeps waking";
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

TEST_F(UpnpStackNetns, OnePeersSlowHeadersLeaveTheWorkersToOtherPeers)
{
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpVirtualDir_set_GetInfoCallback(recordHeaders), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddVirtualDir("/probe/", nullptr, nullptr), UPNP_E_SUCCESS);
    const uint16_t port = UpnpGetServerPort();
    ASSERT_EQ(UpnpHeaderTimeoutMs(), 5000) << "the budget in force for every peer";
    // A budget far above what a busy machine adds to a prompt answer: a stack
    // whose workers all wait for the slow peer keeps the other one waiting
    // for nearly all of it.
    UpnpSetHeaderTimeoutMs(15000);
    using Clock = std::chrono::steady_clock;
    {
        // 40 slow connections of one peer, with the whole header budget.
        DrippingPeers slow(port, 40, "127.0.0.2");
        ASSERT_TRUE(slow.connected());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Another peer's requests are answered promptly...
        Clock::duration slowest{};
        int answered = 0;
        for (int i = 0; i < 3; ++i) {
            const auto began = Clock::now();
            answered += get(port, "").compare(0, 12, "HTTP/1.1 404") == 0 ? 1 : 0;
            slowest = std::max(slowest, Clock::now() - began);
        }
        EXPECT_EQ(answered, 3);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count(), 7500);
        std::printf("slowest of the other peer's requests: %lld ms\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
        // ...and the slow peer's connections beyond its few waiting ones were refused.
        EXPECT_GE(slow.answered("HTTP/1.1 503 Service Unavailable\r\n"), 30);
    }
    UpnpSetHeaderTimeoutMs(5000);
    // Many parallel requests of one peer whose headers come whole are all
    // served: the cap counts only headers still arriving. On a machine far
    // over its processors a client thread may be held between its connect
    // and its send; its head then truly arrives late, and a 503 for it is
    // the cap at work, so such requests are counted apart.
    std::atomic<int> served{0}, other{0}, lateHeads{0};
    std::string firstOther; // what the first odd answer was, for the failure
    std::vector<std::thread> players;
    for (int t = 0; t < 24; ++t)
        players.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                const int fd = connectFrom(port);
                const auto connected = Clock::now();
                const std::string request = "GET /probe/x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
                ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                const bool late = Clock::now() - connected > std::chrono::milliseconds(100);
                timeval limit{5, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                std::string response;
                char buffer[4096];
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                    response.append(buffer, static_cast<std::size_t>(n));
                ::close(fd);
                if (response.compare(0, 12, "HTTP/1.1 404") == 0)
                    ++served;
                else if (late && response.compare(0, 12, "HTTP/1.1 503") == 0)
                    ++lateHeads;
                else if (other++ == 0)
                    firstOther = response.empty() ? std::string("nothing") : response.substr(0, response.find('\r'));
            }
        });
    for (std::thread& player : players)
        player.join();
    std::printf("served %d, refused with a late head %d\n", served.load(), lateHeads.load());
    EXPECT_EQ(served + lateHeads, 240);
    EXPECT_GE(served, 200);
    EXPECT_EQ(other, 0) << "the first: " << firstOther;
    UpnpRemoveAllVirtualDirs();
    UpnpEnableWebserver(0);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

/// Every answer a web callback gives waits while held (at most 10 s).
std::mutex g_holdLock;
std::condition_variable g_holdChanged;
bool g_held = false;

int heldAnswer(const char*, UpnpFileInfo*, const void*)
{
    std::unique_lock<std::mutex> hold(g_holdLock);
    g_holdChanged.wait_for(hold, std::chrono::seconds(10), [] { return !g_held; });
    return -1; // 404
}

void holdAnswers(bool held)
{
    std::lock_guard<std::mutex> hold(g_holdLock);
    g_held = held;
    g_holdChanged.notify_all();
}

/// What a connection was answered, its first line's start; "" when it was closed without a word.
std::string answerOf(int fd)
{
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[64] = {};
    const ssize_t n = ::recv(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)).substr(0, 12) : std::string();
}

/// The backlog of the listener on port, as ss shows it (its Send-Q); -1 when not found.
int listenBacklog(uint16_t port)
{
    const std::string command = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char line[512] = {};
    int backlog = -1;
    if (std::fgets(line, sizeof line, pipe))
        std::sscanf(line, "%*s %*d %d", &backlog);
    ::pclose(pipe);
    return backlog;
}

// A burst of players, each with its request whole, while every worker is
// busy: each one is queued and answered, none closed without a word, and the
// listener takes a burst in without TCP's retries.
TEST_F(UpnpStackNetns, EveryConnectionOfABurstIsAnsweredWhileTheWorkersAreBusy)
{
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpVirtualDir_set_GetInfoCallback(heldAnswer), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddVirtualDir("/probe/", nullptr, nullptr), UPNP_E_SUCCESS);
    const uint16_t port = UpnpGetServerPort();
    EXPECT_GE(listenBacklog(port), 1024);
    holdAnswers(true);
    const std::string request = "GET /probe/x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<int> players;
    for (int i = 0; i < 300; ++i) {
        const int fd = connectFrom(port, "127.0.0.2");
        if (fd >= 0)
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        players.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // all taken in while the workers wait
    holdAnswers(false);
    std::map<std::string, int> answers;
    for (int fd : players) {
        ++answers[fd < 0 ? "not connected" : answerOf(fd)];
        if (fd >= 0)
            ::close(fd);
    }
    EXPECT_EQ(answers["HTTP/1.1 404"], 300) << "closed without an answer: " << answers[""]
                                            << ", not connected: " << answers["not connected"];
    UpnpRemoveAllVirtualDirs();
    UpnpEnableWebserver(0);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

/// Connections of one source that send a header line every 500 ms and are
/// opened again as soon as the server answers or closes them.
class ReopeningSlowPeers {
public:
    ReopeningSlowPeers(uint16_t port, int count, const char* source)
        : m_port(port), m_source(source), m_peers(static_cast<std::size_t>(count), -1)
    {
        for (int& fd : m_peers)
            fd = open();
        m_thread = std::thread([this] { run(); });
    }
    ~ReopeningSlowPeers()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_peers)
            if (fd >= 0)
                ::close(fd);
    }
    int opened() const { return m_opened; }

private:
    int open()
    {
        const int fd = connectFrom(m_port, m_source);
        if (fd >= 0) {
            ++m_opened;
            ::send(fd, "GET /probe/x HTTP/1.1\r\n", 23, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return fd;
    }
    void run()
    {
        auto nextLine = std::chrono::steady_clock::now();
        while (!m_stop) {
            std::vector<pollfd> waits;
            for (int fd : m_peers)
                waits.push_back({fd, POLLIN, 0});
            ::poll(waits.data(), waits.size(), 50);
            for (std::size_t i = 0; i < m_peers.size(); ++i)
                if (m_peers[i] < 0 || (waits[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    if (m_peers[i] >= 0)
                        ::close(m_peers[i]);
                    m_peers[i] = open();
                }
            if (std::chrono::steady_clock::now() >= nextLine) {
                nextLine += std::chrono::milliseconds(500);
                for (int fd : m_peers)
                    ::send(fd, "X-Slow: aaaaaaaaaaaaaaaaaaaa\r\n", 30, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
    }

    const uint16_t m_port;
    const char* const m_source;
    std::vector<int> m_peers;
    std::atomic<int> m_opened{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One peer's many slow connections, each opened again once it is refused,
// leave another peer's requests their answer within 2 s: they never fill the
// stack's queue ahead of it.
TEST_F(UpnpStackNetns, AnotherPeerIsAnsweredPromptlyWhileOnePeerReopensItsSlowConnections)
{
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpVirtualDir_set_GetInfoCallback(recordHeaders), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddVirtualDir("/probe/", nullptr, nullptr), UPNP_E_SUCCESS);
    const uint16_t port = UpnpGetServerPort();
    using Clock = std::chrono::steady_clock;
    Clock::duration slowest{};
    int answered = 0;
    {
        ReopeningSlowPeers slow(port, 200, "127.0.0.2");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < 5; ++i) {
            const int fd = connectFrom(port, "127.0.0.3");
            const auto began = Clock::now();
            const std::string request = "GET /probe/x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            const bool found = answerOf(fd) == "HTTP/1.1 404";
            const auto took = Clock::now() - began;
            ::close(fd);
            slowest = std::max(slowest, took);
            answered += found && took < std::chrono::seconds(2) ? 1 : 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        std::printf("other peer: %d of 5 answered within 2 s, slowest %lld ms; the slow peer opened %d connections\n",
                    answered, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
                    slow.opened());
    }
    EXPECT_EQ(answered, 5);
    UpnpRemoveAllVirtualDirs();
    UpnpEnableWebserver(0);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

// libupnp's waits use select(), which cannot name a descriptor from
// FD_SETSIZE on. In a process that holds that many, a connection taken in on
// one is answered 503, and a request of the stack's own to another host
// fails, rather than aborting the process; the stack serves again once
// descriptors are free.
TEST_F(UpnpStackNetns, DescriptorsSelectCannotNameGiveA503OrAFailedRequestNotAnAbort)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    if (limit.rlim_cur < FD_SETSIZE + 16 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        GTEST_SKIP() << "the process may not hold more than " << FD_SETSIZE << " descriptors";
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpEnableWebserver(1), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpVirtualDir_set_GetInfoCallback(recordHeaders), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddVirtualDir("/probe/", nullptr, nullptr), UPNP_E_SUCCESS);
    const uint16_t port = UpnpGetServerPort();
    // Another host's document, whose body comes after its head: libupnp waits for it.
    const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in hostAddress{};
    hostAddress.sin_family = AF_INET;
    hostAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t hostSize = sizeof hostAddress;
    ASSERT_EQ(::bind(host, reinterpret_cast<sockaddr*>(&hostAddress), sizeof hostAddress), 0);
    ASSERT_EQ(::listen(host, 4), 0);
    ASSERT_EQ(::getsockname(host, reinterpret_cast<sockaddr*>(&hostAddress), &hostSize), 0);
    std::thread hostServes([host] {
        pollfd waiting{host, POLLIN, 0};
        if (::poll(&waiting, 1, 3000) != 1)
            return;
        const int peer = ::accept4(host, nullptr, nullptr, SOCK_CLOEXEC);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 13\r\n\r\n";
        ::send(peer, head.data(), head.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::send(peer, "<root></root>", 13, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::close(peer);
    });
    std::vector<int> fillers; // every descriptor below FD_SETSIZE taken
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        if (fd >= FD_SETSIZE) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    // A body that comes after its head: libupnp waits for it.
    const int fd = connectFrom(port, "127.0.0.2");
    ASSERT_GE(fd, FD_SETSIZE);
    const std::string head = "POST /probe/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nConnection: close\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::send(fd, "body", 4, MSG_NOSIGNAL);
    EXPECT_EQ(answerOf(fd), "HTTP/1.1 503");
    ::close(fd);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(hostAddress.sin_port)) + "/d.xml";
    IXML_Document* document = nullptr;
    EXPECT_NE(UpnpDownloadXmlDoc(url.c_str(), &document), UPNP_E_SUCCESS);
    if (document)
        ixmlDocument_free(document);
    for (int filler : fillers)
        ::close(filler);
    hostServes.join();
    ::close(host);
    EXPECT_EQ(get(port, "").compare(0, 12, "HTTP/1.1 404"), 0);
    UpnpRemoveAllVirtualDirs();
    UpnpEnableWebserver(0);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

/// The local addresses ("HEX:PORT", as the kernel prints them) of the
/// sockets of a /proc/net table (tcp, tcp6, udp, udp6) in the given state
/// and, unless 0, on the given port: every socket of the test's own
/// namespace, so only the test's.
std::vector<std::string> socketsIn(const std::string& table, const std::string& state, uint16_t port = 0)
{
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    std::vector<std::string> found;
    std::ifstream lines("/proc/net/" + table);
    std::string line;
    std::getline(lines, line); // the column names
    while (std::getline(lines, line)) {
        char local[64] = {}, remote[64] = {}, status[8] = {};
        if (std::sscanf(line.c_str(), "%*d: %63s %63s %7s", local, remote, status) != 3 || state != status)
            continue;
        const std::string address = local;
        if (port == 0 || address.compare(address.size() - 5, 5, suffix) == 0)
            found.push_back(address);
    }
    return found;
}

/// Whether a TCP connection to the address (IPv4 or IPv6 text) and port is taken.
bool connects(const char* address, uint16_t port)
{
    sockaddr_storage target{};
    socklen_t size = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(target);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(target);
    if (inet_pton(AF_INET, address, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        size = sizeof v4;
    } else if (inet_pton(AF_INET6, address, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        size = sizeof v6;
    }
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && size > 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&target), size) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

// The stack starts on one IPv4 address: its web server listens there and on
// no IPv6 address, ::1 and [::] included, and discovery opens no IPv6
// socket either; so it stays after a move.
TEST_F(UpnpStackNetns, TheServerListensOnItsIPv4AddressAlone)
{
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        ASSERT_EQ(UpnpStack::moveTo(address), UPNP_E_SUCCESS);
        const uint16_t port = UpnpGetServerPort();
        in_addr ip{};
        inet_pton(AF_INET, address, &ip);
        char own[32];
        std::snprintf(own, sizeof own, "%08X:%04X", ip.s_addr, port);
        EXPECT_EQ(socketsIn("tcp", "0A", port), std::vector<std::string>{own}) << address;
        EXPECT_EQ(socketsIn("tcp6", "0A"), std::vector<std::string>{}) << address;
        EXPECT_EQ(socketsIn("udp6", "07"), std::vector<std::string>{}) << address;
        EXPECT_TRUE(connects(address, port)) << address;
        EXPECT_FALSE(connects("::1", port)) << address;
        EXPECT_EQ(UpnpGetServerPort6(), 0u) << address;
    }
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

TEST(UpnpStackSettings, TheListenAddressSettingWins)
{
    TempRoot root;
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"upnp.listenAddress", L"10.1.2.3");
    EXPECT_EQ(upnpListenAddress(), "10.1.2.3");
}

TEST(UpnpStackSettings, DescribeGivesCodeAndText)
{
    EXPECT_EQ(UpnpStack::describe(UPNP_E_FINISH), std::string("-116 - ") + UpnpGetErrorMessage(UPNP_E_FINISH));
}
