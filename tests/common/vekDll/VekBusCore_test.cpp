// The bus core's own operations: what they do without an object, the listen
// address setting, and the directory status handling of a registered object.

#include "kiv/vek/VekBus.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekDiscoverClient.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include "BusTestSupport.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

TEST(VekBusCore, OperationsWithoutAnObjectReportTheirCodes)
{
    HeldVariant result, codes;
    EXPECT_EQ(VekRequest(nullptr, nullptr, nullptr, result.v, &result.v, 0, &codes.v), 0);
    EXPECT_EQ(VUtil::GetElement_long(codes.v, 0), 0x20007);
    EXPECT_EQ(VekConnect(nullptr, "127.0.0.1", 0, L"A", result.v, &codes.v), 0);
    EXPECT_EQ(codes.v.vt, VT_I4);
    EXPECT_EQ(codes.v.lVal, 0x20003);
    EXPECT_EQ(VekUnRegister(nullptr, result.v, &codes.v), 0);
    EXPECT_EQ(VUtil::GetElement_long(codes.v, 0), 0x20007);
    VEKSTATUS status = VEK_UNKNOWN;
    EXPECT_EQ(VekPing(nullptr, "127.0.0.1", 1, 1, &status), VEK_E_NOVEK);
    EXPECT_EQ(VekDirectoryPingSatellite(nullptr, L"127.0.0.1", 1, 1, &status), VEK_E_NOVEK);
    int id = 7;
    EXPECT_EQ(VekGetSatelliteId(nullptr, &id), VEK_E_NOVEK);
    EXPECT_EQ(VekDisconnect(nullptr), 0);
}

TEST(VekBusCore, DirectoryNameIgnoresCase)
{
    EXPECT_TRUE(VekIsDirectoryName(L"MainRegister"));
    EXPECT_TRUE(VekIsDirectoryName(L"mainregister"));
    EXPECT_FALSE(VekIsDirectoryName(L"MainRegister2"));
    EXPECT_FALSE(VekIsDirectoryName(L""));
}

TEST(VekBusCore, ListenAddressAndTheAddressRegistered)
{
    TempRoot root;
    auto registry = CRegistry::getInstance();
    struct Case {
        const wchar_t* stored;
        const char* listen;
    } cases[] = {{nullptr, "127.0.0.1"}, {L"10.1.2.3", "10.1.2.3"}, {L"not an address", "127.0.0.1"}, {L"", "127.0.0.1"}};
    for (const auto& c : cases) {
        if (c.stored) {
            ASSERT_TRUE(registry->setString(kVekConfigKey, kVekListenAddressValue, c.stored));
        }
        EXPECT_EQ(VekListenAddress(), c.listen) << (c.stored ? kiv::platform::wideToUtf8(c.stored) : "(none)");
    }
    EXPECT_EQ(VekOwnAddress("127.0.0.1"), L"127.0.0.1");
    EXPECT_EQ(VekOwnAddress("127.0.0.5"), L"127.0.0.1");
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // The whole name, however long.
    EXPECT_EQ(VekOwnAddress("10.1.2.3"), kiv::platform::utf8ToWide(host));
}

namespace {

std::mutex g_reportsLock;
std::vector<int> g_reports;

HRESULT recordStatus(VEK*, void*, int, VEKSTATUS status)
{
    std::lock_guard<std::mutex> lock(g_reportsLock);
    g_reports.push_back(status);
    return 0;
}

std::vector<int> takeReports()
{
    std::lock_guard<std::mutex> lock(g_reportsLock);
    std::vector<int> out;
    out.swap(g_reports);
    return out;
}

} // namespace

// Creating an object starts discovery on port 1901: a private network only.
TEST(VekBusCoreNetns, DirectoryStatusReportsReachRegisteredObjects)
{
    TempRoot root;
    VEK* vek = nullptr;
    ASSERT_EQ(VekCreate(&vek, nullptr, &recordStatus, nullptr), 0);
    vek->registered = true;
    {
        PScopedLock lock(vek->stateLock);
        vek->directoryKey = "K";
        vek->satelliteName = L"Sat";
    }
    vek->directoryStatus = VEK_ALIVE;
    vek->lastHeard = kiv::platform::GetTickCount();
    takeReports();

    // Alive and heard from lately: nothing. Another directory: nothing.
    VekOnDirectoryStatus("K", VEK_ALIVE);
    VekOnDirectoryStatus("other", VEK_DEAD);
    EXPECT_TRUE(takeReports().empty());
    // Silent for 12500 ms while announced: dead, then an attempt to register
    // again that finds no directory here (and so reports nothing more).
    vek->lastHeard = kiv::platform::GetTickCount() - 13000;
    VekOnDirectoryStatus("K", VEK_ALIVE);
    EXPECT_EQ(takeReports(), std::vector<int>{VEK_DEAD});
    EXPECT_EQ(vek->directoryStatus.load(), VEK_DEAD);
    // A goodbye is handed on as it is; the same status twice only once.
    VekOnDirectoryStatus("K", VEK_SHUTDOWN);
    VekOnDirectoryStatus("K", VEK_SHUTDOWN);
    EXPECT_EQ(takeReports(), std::vector<int>{VEK_SHUTDOWN});
    // Not registered: ignored.
    vek->registered = false;
    VekOnDirectoryStatus("K", VEK_DEAD);
    EXPECT_TRUE(takeReports().empty());
    VekDestroy(vek);
}

// The directory pings itself every round: its connection is kept like those
// to the other satellites, instead of a connect, an accept and a look at the
// peer's owner (a read of the whole TCP table) on both ends each time.
TEST(VekBusCoreNetns, PingsOfTheOwnServerReuseOneKeptConnection)
{
    TempRoot root;
    VEK* vek = nullptr;
    ASSERT_EQ(VekCreate(&vek, nullptr, nullptr, nullptr), 0);
    HeldVariant none, code;
    EXPECT_EQ(VekConnect(vek, "localhost", 0, L"Sat", none.v, &code.v), 0);
    const uint16_t port = static_cast<uint16_t>(vek->ownPort.load());
    ASSERT_NE(port, 0);
    const VekCacheKey key("127.0.0.1", port);
    for (int i = 0; i < 3; ++i) {
        VEKSTATUS status = VEK_UNKNOWN;
        ASSERT_EQ(VekPing(vek, "127.0.0.1", port, vek->satelliteId, &status), 0);
        EXPECT_EQ(status, VEK_ALIVE);
        EXPECT_EQ(vek->connectionCache[key].size(), 1u) << "ping " << i;
    }
    VekDisconnect(vek);
    VekDestroy(vek);
}

TEST(VekBusCoreNetns, ConnectWithoutADirectoryKeepsTheGivenHostAndReportsTheTransport)
{
    TempRoot root;
    VEK* vek = nullptr;
    ASSERT_EQ(VekCreate(&vek, nullptr, nullptr, nullptr), 0);
    HeldVariant none, code;
    // Port 0 without a stored value: 29831, where nobody listens here.
    EXPECT_EQ(VekConnect(vek, "localhost", 0, L"Sat", none.v, &code.v), 0);
    EXPECT_EQ(vek->directoryHost, "127.0.0.1");
    EXPECT_EQ(vek->directoryPort.load(), 29831);
    EXPECT_EQ(code.v.lVal, VEK_E_CONNECT);
    EXPECT_FALSE(vek->registered.load());
    EXPECT_NE(vek->ownPort.load(), 0);
    EXPECT_EQ(VekConnect(vek, "no-such-host.invalid", 0, L"Sat", none.v, &code.v), 0);
    EXPECT_EQ(vek->directoryHost, "no-such-host.invalid");
    EXPECT_EQ(code.v.lVal, static_cast<int>(0x80060023u));
    VekDisconnect(vek);
    VekDestroy(vek);
}

namespace {

/// A listener on 127.0.0.1 that counts and at once closes what connects,
/// as an announced host that leads nowhere.
class CountingListener {
public:
    CountingListener()
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (::bind(m_socket, reinterpret_cast<sockaddr*>(&at), length) == 0 && ::listen(m_socket, 64) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&at), &length) == 0)
            m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd wait{m_socket, POLLIN, 0};
                if (::poll(&wait, 1, 20) <= 0) continue;
                const int accepted = ::accept(m_socket, nullptr, nullptr);
                if (accepted < 0) continue;
                ++m_accepted;
                ::close(accepted);
            }
        });
    }
    ~CountingListener()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_socket);
    }
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;
    uint16_t port() const { return m_port; }
    int accepted() const { return m_accepted; }

private:
    int m_socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    uint16_t m_port{0};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_thread;
};

std::atomic<uint32_t> g_discoveryTick{100000};
uint32_t discoveryTick() { return g_discoveryTick.load(); }

std::string announcement(const std::string& id, uint16_t port)
{
    return "NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: " + id + "\r\nPort: " +
           std::to_string(port) + "\r\nAliases: \r\nUsers: \r\n\r\n";
}

/// Waits (at most 2 s) until the count stops changing for 200 ms.
int settled(const CountingListener& a, const CountingListener& b)
{
    int last = -1;
    for (int i = 0; i < 20; ++i) {
        const int now = a.accepted() + b.accepted();
        if (now == last) return now;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
}

} // namespace

// A stream of announcements that move the directory between hosts that never
// answer sends the satellite to them once per pace, not once per announcement.
TEST(VekBusCoreNetns, AnnouncementsThatLeadNowhereAreTriedOncePerPace)
{
    TempRoot root;
    VEK* vek = nullptr;
    ASSERT_EQ(VekCreate(&vek, nullptr, &recordStatus, nullptr), 0);
    vek->registered = true;
    {
        PScopedLock lock(vek->stateLock);
        vek->directoryKey = "K";
        vek->satelliteName = L"Sat";
    }
    vek->directoryStatus = VEK_DEAD;
    vek->lastHeard = kiv::platform::GetTickCount();
    VekDiscoverClient::setTickSource(&discoveryTick);
    CountingListener first, second;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    for (int i = 0; i < 20; ++i) {
        const std::string datagram = announcement("K", i % 2 ? second.port() : first.port());
        vek->discovery->handleDatagram(datagram.data(), datagram.size(), inet_addr("127.0.0.1"));
    }
    const int burst = settled(first, second);
    EXPECT_GE(burst, 1) << "the first announcement is tried";
    EXPECT_LE(burst, 2) << "one try, and at most its one retry";
    g_discoveryTick += VekDiscoverClient::kReconnectPaceMs;
    const std::string datagram = announcement("K", first.port());
    vek->discovery->handleDatagram(datagram.data(), datagram.size(), inet_addr("127.0.0.1"));
    EXPECT_GT(settled(first, second), burst) << "a pace later the next one is";
    VekDiscoverClient::setTickSource(nullptr);
    VekDestroy(vek);
    takeReports();
}
