// The library's satellite on a real bus: the project's directory
// (VekDirectory.so) in this process on 127.0.0.1 of a private network
// namespace (it binds its fixed port), the application with its satellite,
// and a test satellite that asks the directory, sends requests and records
// the playlist broadcast.

#include "SatelliteTestSupport.h"

#include "kiv/store/KivMediaAppLink.h"

#include "InProcessDirectory.h"
#include "kiv/foundation/ResultCodes.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Plays the other party on the bus: it offers two services and records what reaches them. The
// handlers may run on a thread of the bus while the test reads, so both sides take m_lock, and the
// accessors return copies.
class Listener : public VekSatellite {
public:
    std::vector<std::wstring> broadcast()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_broadcast;
    }
    int echoes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_echoes;
    }

protected:
    void DeclareServices() override
    {
        // The service name is the one under which the playlist broadcast arrives; registering it
        // here is what lets this satellite receive it.
        AddService(L"KivMediaPlaylistChanged", L"in: [login, playlist id]",
                   new VekSatelliteDelegateMember<Listener>(this, &Listener::changed));
        AddService(L"Echo", L"answers 0", new VekSatelliteDelegateMember<Listener>(this, &Listener::echo));
    }

private:
    int changed(const wchar_t*, const VARIANT& parameters, VARIANT*)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A later broadcast replaces the earlier one, so only the last pair of login and playlist
        // id is kept.
        m_broadcast = {VUtil::GetElementWString(parameters, 0), VUtil::GetElementWString(parameters, 1)};
        return 0;
    }
    int echo(const wchar_t*, const VARIANT&, VARIANT*)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Counted before the answer is sent, so a caller that has its answer can rely on the new
        // count.
        ++m_echoes;
        return 0;
    }
    std::mutex m_lock;
    std::vector<std::wstring> m_broadcast;
    int m_echoes{0};
};

// Returns all the command prints, joined from pieces of up to 511 characters. If the pipe cannot
// be opened the result is empty, which the caller sees as no match.
std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

class SatelliteBusNetns : public MediumTest {
protected:
    void SetUp() override
    {
        // The skip comes before anything is set up. GoogleTest runs TearDown after a skipped or
        // failed SetUp too, which is why the steps there check app and m_started.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest media_satellite_bus_netns)";
        MediumTest::SetUp();
        InProcessDirectory& directory = InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY);
        // Loading the directory library can fail without a return code; the reason is then in
        // error and is shown with the failure.
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_started = true;
        // The satellite is only attached here. Each test connects it to the directory itself, so
        // the directory must already be running by then.
        app->attachSatellite(std::make_unique<CVekCtl>(app.get()));
    }
    void TearDown() override
    {
        // The order matters: the listener and the application leave the bus while the directory
        // still runs, then the directory is closed, and the library's own set-up goes last.
        listener.Disconnect();
        if (app) app->shutdown();
        if (m_started) InProcessDirectory::get(KIV_SERVICE_VEK_DIRECTORY).close(0);
        MediumTest::TearDown();
    }
    /// The satellites that offer service, as the directory answers.
    std::vector<std::wstring> offering(const wchar_t* service)
    {
        HeldVariant in, out, codes;
        params(in.v, {L"ANY", service, L"", L""});
        std::vector<std::wstring> names;
        // A failed request gives an empty list, which then fails the caller's comparison with the
        // expected name.
        if (listener.Request(L"MainRegister", L"GetServiceReg", in.v, &out.v, VEK_NOFLAGS, &codes.v) != 0) return names;
        HeldVariant entries;
        // Element 0 of the answer is the list of registrations, and the satellite's name is
        // element 2 of each entry.
        VUtil::GetElement_VARIANT(out.v, 0, entries.v);
        const LONG n = VUtil::GetArrayLengthEmpty(entries.v);
        for (LONG i = 0; i < n; ++i) {
            HeldVariant entry;
            VUtil::GetElement_VARIANT(entries.v, i, entry.v);
            names.push_back(VUtil::GetElementWString(entry.v, 2));
        }
        return names;
    }

    Listener listener;

private:
    // Set only once the directory is initialized, so that TearDown does not close one that never
    // started.
    bool m_started{false};
};

} // namespace

TEST_F(SatelliteBusNetns, TheLibraryRegistersItsServicesAndRefusesWhileNotReady)
{
    ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
    // Only the library is connected yet: the connection of this process to the directory is its.
    const std::string sockets = commandOutput("ss -tnp 2>&1");
    // The trailing comma keeps a process id from matching a longer one: "pid=12," is not found in
    // "pid=123,".
    const std::string pid = "pid=" + std::to_string(::getpid()) + ",";
    bool found = false;
    std::size_t start = 0;
    while (start < sockets.size()) {
        const std::size_t end = sockets.find('\n', start);
        // The last line may lack a newline. Then end is npos, the rest of the text is taken and
        // the loop stops below. The heading line passes through the same parsing and fails the
        // state test.
        const std::string line = sockets.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // State, queues, local address, peer address, process.
        std::istringstream fields(line);
        std::string state, received, sent, local, peer;
        fields >> state >> received >> sent >> local >> peer;
        if (state == "ESTAB" && peer == "127.0.0.1:29831" && line.find(pid) != std::string::npos) found = true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_TRUE(found) << sockets;

    ASSERT_EQ(listener.Connect(L"127.0.0.1", L"Listener"), 0);
    std::size_t count = 0;
    const CVekCtl::Service* services = CVekCtl::services(count);
    // The last entry of the service table is included to show that registration ran through to its
    // end.
    for (const wchar_t* service : {L"SearchMedia", L"IsReady", services[count - 1].name})
        EXPECT_EQ(offering(service), std::vector<std::wstring>{L"KivMediaV2"}) << kiv::platform::wideToUtf8(service);

    // Not ready: refused after the 51st pause.
    HeldVariant in, out, codes;
    params(in.v, {login});
    const auto begin = Clock::now();
    // Two results are kept apart: the request returns 0 because it was delivered, while the
    // refusal of the service itself is in codes.
    ASSERT_EQ(listener.Request(L"KivMediaV2", L"ClearTags", in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count();
    EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), E_PENDING);
    // The lower bound shows that the library waited for readiness before refusing, the upper one
    // that it does not wait on beyond that.
    EXPECT_GE(elapsed, 5000);
    EXPECT_LE(elapsed, 5500);

    app->setStarted(true);
    // The same parameters now succeed, so the refusal before came from the missing start alone.
    ASSERT_EQ(listener.Request(L"KivMediaV2", L"ClearTags", in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), 0);
}

TEST_F(SatelliteBusNetns, OutgoingRequestsAndThePlaylistBroadcast)
{
    ASSERT_EQ(app->getSatellite()->connectToDirectory(L"127.0.0.1"), 0);
    ASSERT_EQ(listener.Connect(L"127.0.0.1", L"Listener"), 0);
    // The store's seam reaches the bus through the application's satellite.
    HeldVariant in, out, codes;
    VUtil::CreateArray(in.v, VT_VARIANT, 0);
    EXPECT_EQ(kivMediaVekRequest(L"Listener", L"Echo", in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
    // The request returns only after the handler has answered, so the count can be checked without
    // waiting.
    EXPECT_EQ(listener.echoes(), 1);
    // A remote code is the caller's to read; the request itself succeeded.
    EXPECT_EQ(app->vekRequest(L"Listener", L"NoSuchService", in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_NE(VUtil::GetSingleRetcode(codes.v), 0);

    app->getSatellite()->notifyPlaylistChanged(L"alice", L"P123");
    // The broadcast has no answer to wait for, so its arrival is polled every 20 ms for at most 10
    // seconds. On a timeout the comparison below fails with an empty list.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (listener.broadcast().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(listener.broadcast(), (std::vector<std::wstring>{L"alice", L"P123"}));

    // A satellite that is shut down refuses; after the application's
    // shutdown it is gone, and requests are denied without it.
    app->getSatellite()->shutdown();
    // E_FAIL comes from a satellite that is still attached but shut down, E_ACCESSDENIED below
    // from an application that no longer has one.
    EXPECT_EQ(app->vekRequest(L"Listener", L"Echo", in.v, &out.v, VEK_NOFLAGS, &codes.v),
              E_FAIL);
    app->shutdown();
    EXPECT_EQ(kivMediaVekRequest(L"Listener", L"Echo", in.v, &out.v, VEK_NOFLAGS, &codes.v),
              E_ACCESSDENIED);
    EXPECT_EQ(app->vekRequest(L"Listener", L"Echo", in.v, &out.v, VEK_NOFLAGS, &codes.v),
              E_ACCESSDENIED);
    // Still the one echo from the beginning: none of the refused requests reached the listener.
    EXPECT_EQ(listener.echoes(), 1);
}
