// The bus core's own operations: what they do without an object, the listen
// address setting, and the directory status handling of a registered object.

#include "kiv/vek/VekBus.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekDirectoryContract.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/Tick.h"

#include "BusTestSupport.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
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
