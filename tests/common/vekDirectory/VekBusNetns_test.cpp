// Satellites, the directory and the bytes between them, all in this process
// on 127.0.0.1 of a private network namespace.

#include "VekDirectorySatellite.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekBus.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Socket.h"
#include "kiv/platform/HeldVariant.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "Waits.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

int echo(const wchar_t*, const VARIANT& parameters, VARIANT* result)
{
    VariantCopy(result, &parameters);
    return 0;
}
int throw404(const wchar_t*, const VARIANT&, VARIANT*) { throw VekNotFoundException(L"no such thing"); }
int throwLogic(const wchar_t*, const VARIANT&, VARIANT*) { throw std::logic_error("bad logic"); }
int throwRuntime(const wchar_t*, const VARIANT&, VARIANT*) { throw std::runtime_error("bad run"); }
int throwInt(const wchar_t*, const VARIANT&, VARIANT*) { throw 7; }

/// A satellite with the services the tests call.
class TestSatellite : public VekSatellite {
public:
    std::atomic<int> slowRunning{0};
    std::atomic<int> slowDone{0};
    std::mutex noticesLock;
    std::vector<std::wstring> notices;
    std::atomic<int> aliveReports{0};
    std::atomic<int> shutdownReports{0};
    std::atomic<int> deadReports{0};
    std::atomic<int> counted{0};

    int count(const wchar_t*, const VARIANT&, VARIANT*) { return ++counted; }
    std::atomic<int> sleepyRuns{0};
    /// Longer than a client waits for the keep-alive answer.
    int sleepy(const wchar_t*, const VARIANT&, VARIANT*)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return ++sleepyRuns;
    }

    int slow(const wchar_t*, const VARIANT& parameters, VARIANT* result)
    {
        ++slowRunning;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        VariantCopy(result, &parameters);
        ++slowDone;
        return 5;
    }
    void replaceEcho() { AddService_function(L"echo", L"echo again", &echo); }
    void addLate() { AddService_function(L"late", L"", &echo); }
    LONG registerNow() { return RegisterServices(); }
    void removeNow(const wchar_t* name) { RemoveService(name); }
    LONG unregisterNow() { return UnregisterServices(false); }

protected:
    void DeclareServices() override
    {
        AddService_function(L"echo", L"returns its parameters", &echo);
        AddService_function(L"throw404", L"", &throw404);
        AddService_function(L"throwLogic", L"", &throwLogic);
        AddService_function(L"throwRuntime", L"", &throwRuntime);
        AddService_function(L"throwInt", L"", &throwInt);
        AddService(L"slow", L"", new VekSatelliteDelegateMember<TestSatellite>(this, &TestSatellite::slow));
        AddService(L"count", L"", new VekSatelliteDelegateMember<TestSatellite>(this, &TestSatellite::count));
        AddService(L"sleepy", L"", new VekSatelliteDelegateMember<TestSatellite>(this, &TestSatellite::sleepy));
    }
    LONG OnServiceRequested(int connection, const wchar_t* source, const wchar_t* service, VARIANT parameters, VARIANT* result,
                            int* returnCode) override
    {
        if (std::wstring(service) == L"failHr") return E_FAIL;
        return VekSatellite::OnServiceRequested(connection, source, service, parameters, result, returnCode);
    }
    void OnServiceAvailabilityChanged(const wchar_t* satellite, const wchar_t* service, int available) override
    {
        std::lock_guard<std::mutex> lock(noticesLock);
        notices.push_back(std::wstring(satellite) + L"/" + service + L"/" + std::to_wstring(available));
    }
    LONG OnStatusChange(int, VEKSTATUS status) override
    {
        if (status == VEK_ALIVE) ++aliveReports;
        if (status == VEK_SHUTDOWN) ++shutdownReports;
        if (status == VEK_DEAD) ++deadReports;
        return 0;
    }
};

class Bus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(directory.start(), 0); }
    void TearDown() override { directory.stop(); }

    /// One request; the return codes and results as vectors.
    static std::vector<int> request(VekSatellite& from, const wchar_t* to, const wchar_t* service, const VARIANT& params,
                                    VARIANT* results, VEKFLAGS flags = VEK_NOFLAGS, LONG* hr = nullptr)
    {
        HeldVariant codes;
        const LONG r = from.Request(to, service, params, results, flags, &codes.v);
        if (hr) *hr = r;
        std::vector<int> out;
        if (codes.v.vt == (VT_ARRAY | VT_I4))
            for (LONG i = 0; i < VUtil::GetArrayLength(codes.v); ++i) out.push_back(VUtil::GetElement_long(codes.v, i));
        return out;
    }

    TempRoot root;
    VekDirectorySatellite directory;
};

bool eventually(const std::function<bool()>& test, int ms = 3000)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (test()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return test();
}

/// A raw client connection to 127.0.0.1:port.
class Raw {
public:
    explicit Raw(uint16_t port)
    {
        m_s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{3, 0};
        ::setsockopt(m_s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_ok = ::connect(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Raw() { ::close(m_s); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool ok() const { return m_ok; }
    int socket() const { return m_s; }
    /// Ends the sending direction, as a peer that stops in mid-message.
    void finish() { ::shutdown(m_s, SHUT_WR); }
    void send(const std::string& bytes) { kiv::platform::sendNoSignal(m_s, bytes.data(), bytes.size()); }
    /// Up to n bytes (fewer when the peer closes or 3 s pass).
    std::string read(std::size_t n)
    {
        std::string out;
        char buffer[256];
        while (out.size() < n) {
            const long got = ::recv(m_s, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }
    /// True when the peer closed (read gives 0 bytes).
    bool closedByPeer()
    {
        char c;
        return ::recv(m_s, &c, 1, 0) == 0;
    }

private:
    int m_s{-1};
    bool m_ok{false};
};

std::string be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string bstr(const std::string& ascii)
{
    std::string out = be32(static_cast<uint32_t>(ascii.size()));
    for (char c : ascii) out += std::string{'\0', c};
    return out;
}
/// A request message with empty parameters.
std::string requestBytes(const std::string& service)
{
    return std::string("\0\0", 2) + bstr("raw") + bstr(service) + std::string("\0\0", 2);
}

} // namespace

TEST_F(Bus, DirectoryBindsItsPortOnLoopbackAndPublishesIt)
{
    DWORD port = 0;
    ASSERT_TRUE(readRegistryDWORD(kVekConfigKey, kVekDirectoryPortValue, port));
    EXPECT_EQ(port, 29831u);
    EXPECT_EQ(directory.getSatellitePort(), 29831u);
    // The server id survives a restart.
    const std::string id = directory.serverId();
    directory.stop();
    ASSERT_EQ(directory.start(), 0);
    EXPECT_EQ(directory.serverId(), id);
}

TEST_F(Bus, ASecondDirectoryTakesAPortOfTheSystem)
{
    VekDirectorySatellite second;
    ASSERT_EQ(second.start(), 0);
    EXPECT_NE(second.getSatellitePort(), 29831u);
    DWORD port = 0;
    ASSERT_TRUE(readRegistryDWORD(kVekConfigKey, kVekDirectoryPortValue, port));
    EXPECT_EQ(port, second.getSatellitePort());
    second.stop();
}

TEST_F(Bus, RequestsReachTheServiceAndCarryCodesBack)
{
    TestSatellite a, b;
    ASSERT_EQ(a.Connect(L"localhost", L"A"), 0);
    ASSERT_EQ(b.Connect(L"127.0.0.1:29831", L"B"), 0);
    HeldVariant params;
    VUtil::CreateVariantArray(params.v, 1);
    VUtil::PutElement_wstring(params.v, 0, L"hello");
    struct Case {
        const wchar_t* service;
        int code;
    } cases[] = {{L"echo", 0},          {L"ECHO", 0},          {L"throw404", 404}, {L"throwLogic", -1},
                 {L"throwRuntime", -1}, {L"throwInt", -1}};
    for (const auto& c : cases) {
        HeldVariant results;
        LONG hr = 99;
        const auto codes = request(a, L"B", c.service, params.v, &results.v, VEK_NOFLAGS, &hr);
        EXPECT_EQ(hr, 0) << c.service;
        EXPECT_EQ(codes, std::vector<int>{c.code}) << c.service;
    }
    HeldVariant results;
    ASSERT_EQ(request(a, L"B", L"echo", params.v, &results.v), std::vector<int>{0});
    HeldVariant first;
    VUtil::GetElement_VARIANT(results.v, 0, first.v);
    EXPECT_EQ(VUtil::GetElementWString(first.v, 0), L"hello");
    // A request to its own name goes the same way.
    EXPECT_EQ(request(a, L"A", L"echo", params.v, &results.v), std::vector<int>{0});
    // The same name again, from elsewhere, and another name while connected.
    EXPECT_EQ(a.Connect(L"127.0.0.1", L"A"), 0);
    EXPECT_EQ(a.Connect(L"127.0.0.1", L"A2"), 1);
    // A service no one offers.
    EXPECT_EQ(request(a, L"ALL", L"nobody", params.v, &results.v), std::vector<int>{0x20007});
    a.Disconnect();
    EXPECT_EQ(request(a, L"B", L"echo", params.v, &results.v), std::vector<int>{});
    EXPECT_EQ(a.Request(L"B", L"echo", params.v, &results.v, VEK_NOFLAGS, nullptr), 1);
}

TEST_F(Bus, AllReachesEverySatelliteInRegistrationOrder)
{
    TestSatellite s[3];
    const wchar_t* names[] = {L"S1", L"S2", L"S3"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(s[i].Connect(L"127.0.0.1", names[i]), 0);
    HeldVariant params, results;
    EXPECT_EQ(request(s[0], L"all", L"slow", params.v, &results.v), (std::vector<int>{5, 5, 5}));
    EXPECT_EQ(VUtil::GetArrayLength(results.v), 3);
    // Asynchronous: back before the handler is done, one 0 per destination.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request(s[0], L"S2", L"slow", params.v, &results.v, VEK_ASYNCHRONOUS), std::vector<int>{0});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(results.v.vt, VT_EMPTY);
    EXPECT_TRUE(eventually([&] { return s[1].slowDone.load() == 2; }));
}

TEST_F(Bus, DisconnectWaitsForAsynchronousRequestsInFlight)
{
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    {
        TestSatellite caller;
        ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
        HeldVariant params, results;
        for (int i = 0; i < 4; ++i) request(caller, L"Target", L"slow", params.v, &results.v, VEK_ASYNCHRONOUS);
        ASSERT_TRUE(eventually([&] { return target.slowRunning.load() == 4; }));
        // Destroying the caller now must neither crash nor leave threads on a freed object.
        caller.Disconnect();
    }
    EXPECT_TRUE(eventually([&] { return target.slowDone.load() == 4; }));
}

TEST_F(Bus, ServicesCanBeReplacedWhileRequestsRun)
{
    TestSatellite target, caller;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            HeldVariant params, results;
            for (int i = 0; i < 200 && !stop; ++i)
                if (request(caller, L"Target", L"echo", params.v, &results.v) != std::vector<int>{0}) ++failures;
        });
    for (int i = 0; i < 200; ++i) target.replaceEcho();
    stop = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Bus, RemovedServicesAnswerUntilWithdrawnAndLateOnesRegister)
{
    TestSatellite target, caller;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
    HeldVariant params, results;
    target.addLate();
    EXPECT_EQ(request(caller, L"Target", L"late", params.v, &results.v), std::vector<int>{0x20007});
    EXPECT_EQ(target.registerNow(), 0);
    EXPECT_EQ(request(caller, L"Target", L"late", params.v, &results.v), std::vector<int>{0});
    // The services registered before stay registered.
    EXPECT_EQ(request(caller, L"Target", L"echo", params.v, &results.v), std::vector<int>{0});
    target.removeNow(L"late");
    EXPECT_EQ(request(caller, L"Target", L"late", params.v, &results.v), std::vector<int>{0});
    EXPECT_EQ(target.unregisterNow(), 0);
    EXPECT_EQ(request(caller, L"Target", L"late", params.v, &results.v), std::vector<int>{0x20007});
}

TEST_F(Bus, WatchersHearOfServicesComingAndGoing)
{
    TestSatellite watcher, provider, early;
    ASSERT_EQ(early.Connect(L"127.0.0.1", L"Early"), 0);
    ASSERT_EQ(watcher.AddServiceAvailabilityListener(L"echo"), 0);
    ASSERT_EQ(watcher.Connect(L"127.0.0.1", L"Watcher"), 0);
    auto has = [&](const std::wstring& n) {
        std::lock_guard<std::mutex> lock(watcher.noticesLock);
        return std::find(watcher.notices.begin(), watcher.notices.end(), n) != watcher.notices.end();
    };
    EXPECT_TRUE(eventually([&] { return has(L"Early/echo/1"); }));
    ASSERT_EQ(provider.Connect(L"127.0.0.1", L"Provider"), 0);
    EXPECT_TRUE(eventually([&] { return has(L"Provider/echo/1"); }));
    provider.Disconnect();
    EXPECT_TRUE(eventually([&] { return has(L"Provider/echo/0"); }));
}

TEST_F(Bus, ALiveSatellitesNameIsNotTakenOver)
{
    TestSatellite first, second;
    ASSERT_EQ(first.Connect(L"127.0.0.1", L"Unique"), 0);
    EXPECT_EQ(second.Connect(L"127.0.0.1", L"unique"), DirectoryTable::kNameTaken);
    EXPECT_FALSE(second.isConnected());
}

TEST_F(Bus, OnlyASatelliteItselfWithdrawsItsRegistration)
{
    TestSatellite victim, intruder;
    ASSERT_EQ(victim.Connect(L"127.0.0.1", L"Victim"), 0);
    ASSERT_EQ(intruder.Connect(L"127.0.0.1", L"Intruder"), 0);
    int id = 0;
    ASSERT_EQ(victim.GetSatelliteId(&id), 0);
    HeldVariant services, params, results;
    ASSERT_EQ(BuildRegisterArray(params.v, L"Victim", static_cast<uint16_t>(victim.getSatellitePort()), L"127.0.0.1",
                                 services.v, id),
              0);
    // Another satellite's withdrawal of the name is refused (403) and the name stays with its holder.
    for (const wchar_t* service : {L"RemoveSatellite", L"UnRegister"})
        EXPECT_EQ(request(intruder, L"MainRegister", service, params.v, &results.v), std::vector<int>{403}) << service;
    EXPECT_EQ(directory.table().lookup(L"Victim", L"echo", L"").size(), 1u);
    TestSatellite impostor;
    EXPECT_EQ(impostor.Connect(L"127.0.0.1", L"Victim"), DirectoryTable::kNameTaken);
    // Its own withdrawal, at its disconnection, goes through.
    victim.Disconnect();
    EXPECT_TRUE(directory.table().lookup(L"Victim", L"echo", L"").empty());
}

TEST_F(Bus, DirectoryServicesRefuseWrongShapesAndKeepServing)
{
    TestSatellite caller;
    ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
    HeldVariant wrong, results;
    wrong.v.vt = VT_I4;
    wrong.v.lVal = 3;
    for (const wchar_t* service : {L"Register", L"UnRegister", L"RemoveSatellite", L"GetServiceReg",
                                   L"AddServiceAvailabilityListener", L"RemoveServiceAvailabilityListener"})
        EXPECT_EQ(request(caller, L"MainRegister", service, wrong.v, &results.v), std::vector<int>{1}) << service;
    HeldVariant shortArray;
    VUtil::CreateVariantArray(shortArray.v, 2);
    EXPECT_EQ(request(caller, L"MainRegister", L"Register", shortArray.v, &results.v), std::vector<int>{1});
    HeldVariant params;
    EXPECT_EQ(request(caller, L"Caller", L"echo", params.v, &results.v), std::vector<int>{0});
}

TEST_F(Bus, UnreachableDestinationsGiveTheirCodes)
{
    TestSatellite caller;
    ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
    // Registrations of satellites that are not there: a closed port and a name that does not resolve.
    const int closed = [] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(s);
        return ntohs(a.sin_port);
    }();
    struct Case {
        const wchar_t* name;
        const wchar_t* host;
        int code;
    } cases[] = {{L"Gone", L"127.0.0.1", VEK_E_CONNECT},
                 {L"Nowhere", L"no-such-host.invalid", static_cast<int>(0x80060023u)}};
    for (const auto& c : cases) {
        DirectoryRegistration r;
        r.name = c.name;
        r.host = c.host;
        r.address = c.host;
        r.port = static_cast<uint16_t>(closed);
        r.services[L"echo"] = L"";
        directory.table().registerSatellite(r, 0, nullptr);
        HeldVariant params, results;
        LONG hr = 1;
        EXPECT_EQ(request(caller, c.name, L"echo", params.v, &results.v, VEK_NOFLAGS, &hr), std::vector<int>{c.code}) << c.name;
        EXPECT_EQ(hr, 0);
    }
}

namespace {

/// A listener on 127.0.0.1 in a child process of uid 65534, which counts the
/// bytes that reach it until the parent is done.
class OtherUsersListener {
public:
    OtherUsersListener()
    {
        if (::pipe(m_toParent) != 0 || ::pipe(m_toChild) != 0) return;
        m_child = ::fork();
        if (m_child == 0) serve();
        ::close(m_toParent[1]);
        ::close(m_toChild[0]);
        uint16_t port = 0;
        if (::read(m_toParent[0], &port, sizeof port) == sizeof port) m_port = port;
    }
    ~OtherUsersListener()
    {
        ::close(m_toChild[1]);
        ::close(m_toParent[0]);
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
    }
    uint16_t port() const { return m_port; }
    /// Ends the child and gives the bytes that reached it, -1 when it failed.
    int bytesReceived()
    {
        const char done = 'd';
        if (::write(m_toChild[1], &done, 1) != 1) return -1;
        int count = -1;
        return ::read(m_toParent[0], &count, sizeof count) == sizeof count ? count : -1;
    }

private:
    [[noreturn]] void serve()
    {
        ::close(m_toChild[1]); // so that the parent's close ends the wait below
        ::close(m_toParent[0]);
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            ::_exit(3);
        const uint16_t port = ntohs(a.sin_port);
        if (::write(m_toParent[1], &port, sizeof port) != sizeof port) ::_exit(4);
        // Every connection is taken and read until the parent says it is done.
        int count = 0;
        std::vector<int> accepted;
        for (;;) {
            std::vector<pollfd> waits{{s, POLLIN, 0}, {m_toChild[0], POLLIN, 0}};
            for (int c : accepted) waits.push_back({c, POLLIN, 0});
            if (::poll(waits.data(), waits.size(), 10000) <= 0 || waits[1].revents != 0) break;
            if (waits[0].revents & POLLIN) accepted.push_back(::accept(s, nullptr, nullptr));
            for (std::size_t i = 2; i < waits.size(); ++i) {
                if (!(waits[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const long got = ::recv(waits[i].fd, buffer, sizeof buffer, 0);
                if (got > 0) count += static_cast<int>(got);
            }
            accepted.erase(std::remove_if(accepted.begin(), accepted.end(),
                                          [](int c) {
                                              char b;
                                              return ::recv(c, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0 && ::close(c) == 0;
                                          }),
                           accepted.end());
        }
        if (::write(m_toParent[1], &count, sizeof count) != sizeof count) ::_exit(5);
        ::_exit(0);
    }

    int m_toParent[2]{-1, -1};
    int m_toChild[2]{-1, -1};
    pid_t m_child{-1};
    uint16_t m_port{0};
};

} // namespace

TEST_F(Bus, NoRequestGoesToAListenerOfAnotherUser)
{
    if (::geteuid() != 0) KIV_SKIP_OR_FAIL("only root can listen as another uid");
    OtherUsersListener intruder;
    ASSERT_NE(intruder.port(), 0);
    TestSatellite caller;
    ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
    // A look-up answer that names the other user's port, as a forged or a
    // stale registration would: refused as a port where nobody listens.
    DirectoryRegistration r;
    r.name = L"Intruder";
    r.host = L"127.0.0.1";
    r.address = L"127.0.0.1";
    r.port = intruder.port();
    r.services[L"echo"] = L"";
    directory.table().registerSatellite(r, 0, nullptr);
    HeldVariant params, results;
    VUtil::CreateVariantArray(params.v, 1);
    VUtil::PutElement_wstring(params.v, 0, L"a secret of this user");
    EXPECT_EQ(request(caller, L"Intruder", L"echo", params.v, &results.v), std::vector<int>{VEK_E_CONNECT});
    // The connection itself, made below the look-ups.
    std::shared_ptr<CBusSocket> connection;
    EXPECT_EQ(OpenConnection(VekCacheKey("127.0.0.1", intruder.port()), connection, 1000), VEK_R_CONNECT);
    EXPECT_FALSE(connection);
    EXPECT_EQ(intruder.bytesReceived(), 0) << "the other user's listener was sent bytes";
    // This user's satellites are reached as before.
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    EXPECT_EQ(request(caller, L"Target", L"echo", params.v, &results.v), std::vector<int>{0});
}

/// A satellite that answers "Register" as a directory with another server id would.
class ImpostorDirectory : public TestSatellite {
public:
    std::atomic<int> registers{0};

protected:
    LONG OnServiceRequested(int connection, const wchar_t* source, const wchar_t* service, VARIANT parameters,
                            VARIANT* result, int* returnCode) override
    {
        if (std::wstring(service) != kVekServiceRegister)
            return TestSatellite::OnServiceRequested(connection, source, service, parameters, result, returnCode);
        ++registers;
        VUtil::CreateVariantArray(*result, 2);
        VUtil::PutElement_wstring(*result, 0, L"impostor");
        VUtil::PutElement_long(*result, 1, 77);
        *returnCode = 0;
        return 0;
    }
};

/// Sends one datagram to the discovery group from a socket bound to from,
/// which stays open while the object lives (its owner is looked up on arrival).
class Announcer {
public:
    explicit Announcer(const char* from)
    {
        m_s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &a.sin_addr);
        ::bind(m_s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::setsockopt(m_s, IPPROTO_IP, IP_MULTICAST_IF, &a.sin_addr, sizeof a.sin_addr);
    }
    ~Announcer() { ::close(m_s); }
    void send(const std::string& datagram)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(1901);
        ::inet_pton(AF_INET, "239.255.255.251", &to.sin_addr);
        ::sendto(m_s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

private:
    int m_s{-1};
};

TEST_F(Bus, AnAnnouncementOfTheDirectoryElsewhereIsTakenOnlyWhenItAnswersAsIt)
{
    TestSatellite target, caller;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
    ImpostorDirectory impostor;
    ASSERT_EQ(impostor.Connect(L"127.0.0.1", L"Impostor"), 0);
    // The directory's server id announced with the impostor's port: the
    // satellites of the process try to register there, one of them at first,
    // since the host has not answered as the directory yet.
    Announcer elsewhere("127.0.0.1");
    elsewhere.send("NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: " + directory.serverId() +
                   "\r\nPort: " + std::to_string(impostor.getSatellitePort()) + "\r\nAliases: \r\nUsers: \r\n\r\n");
    ASSERT_TRUE(eventually([&] { return impostor.registers.load() >= 1; }));
    // Its answer is not the directory's: the satellites stay with theirs, so
    // that their look-ups still find each other.
    HeldVariant params, results;
    EXPECT_EQ(request(target, L"Caller", L"echo", params.v, &results.v), std::vector<int>{0});
    EXPECT_EQ(request(caller, L"Target", L"echo", params.v, &results.v), std::vector<int>{0});
}

TEST_F(Bus, TheServerAnswersBadInputAndServesTheOthers)
{
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    const uint16_t port = static_cast<uint16_t>(target.getSatellitePort());
    int id = 0;
    ASSERT_EQ(target.GetSatelliteId(&id), 0);
    Raw ping(port);
    ASSERT_TRUE(ping.ok());
    ping.send(std::string("\0\1", 2) + be32(static_cast<uint32_t>(id)));
    EXPECT_EQ(ping.read(8), be32(0) + be32(1));
    ping.send("\xCC");
    EXPECT_EQ(ping.read(1), "\x33");
    ping.send(std::string("\0\1", 2) + be32(static_cast<uint32_t>(id + 1000)));
    EXPECT_EQ(ping.read(8), be32(0) + be32(2));

    Raw failing(port);
    failing.send(requestBytes("failHr"));
    EXPECT_EQ(failing.read(4), be32(static_cast<uint32_t>(E_FAIL)));
    failing.send("\xCC");
    EXPECT_EQ(failing.read(1), "\x33");
    failing.send(requestBytes("echo"));
    EXPECT_EQ(failing.read(10), be32(0) + be32(0) + std::string("\0\0", 2));

    // An undeclared service, reached directly: code -2, result 0.
    failing.send("\xCC");
    EXPECT_EQ(failing.read(1), "\x33");
    failing.send(requestBytes("nothing"));
    EXPECT_EQ(failing.read(10), be32(0) + be32(0xFFFFFFFEu) + std::string("\0\0", 2));

    Raw badType(port);
    badType.send(std::string("\0\2", 2));
    EXPECT_EQ(badType.read(4), be32(0x80060001u));
    EXPECT_TRUE(badType.closedByPeer());

    Raw truncated(port);
    truncated.send(std::string("\0\0", 2) + be32(10) + std::string("\0a", 2)); // cut off inside the name
    truncated.finish();
    EXPECT_EQ(truncated.read(4), be32(0x80060005u));
    Raw garbage(port);
    garbage.send(requestBytes("echo"));
    EXPECT_EQ(garbage.read(10).size(), 10u);
    garbage.send("\x01");
    EXPECT_TRUE(garbage.closedByPeer());

    Raw malformed(port);
    malformed.send(std::string("\0\0", 2) + bstr("raw") + bstr("echo") + std::string("\x0F\xFF", 2));
    EXPECT_EQ(malformed.read(4), be32(0x80060005u));
    EXPECT_TRUE(malformed.closedByPeer());

    // The first connection still works.
    ping.send("\xCC");
    EXPECT_EQ(ping.read(1), "\x33");
}

TEST_F(Bus, TheTwoHundredAndFirstConnectionIsTurnedAway)
{
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    const uint16_t port = static_cast<uint16_t>(target.getSatellitePort());
    std::vector<std::unique_ptr<Raw>> open;
    // The directory's own connection to the satellite (its ping before an
    // announcement) may hold one of the 200 meanwhile, as on a busy machine
    // the loop lasts long enough to meet one.
    constexpr int kHeldByTheBus = 2;
    for (int i = 0; i < 200; ++i) {
        open.push_back(std::make_unique<Raw>(port));
        // Each one served, so that its thread exists.
        open.back()->send(std::string("\0\1", 2) + be32(0));
        const std::string answer = open.back()->read(8);
        if (answer == be32(0x80068001u) && i >= 200 - kHeldByTheBus) {
            EXPECT_TRUE(open.back()->closedByPeer());
            return;
        }
        ASSERT_EQ(answer.size(), 8u) << i;
        open.back()->send("\xCC");
        ASSERT_EQ(open.back()->read(1), "\x33");
    }
    Raw extra(port);
    extra.send(std::string("\0\1", 2) + be32(0));
    EXPECT_EQ(extra.read(4), be32(0x80068001u));
    EXPECT_TRUE(extra.closedByPeer());
}

TEST_F(Bus, AKeptConnectionThatDiedIsReplaced)
{
    TestSatellite target, caller;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
    HeldVariant params, results;
    ASSERT_EQ(request(caller, L"Target", L"echo", params.v, &results.v), std::vector<int>{0});
    // The target goes and comes back on a new port; the caller's kept
    // connection to the directory survives, the one to the old port is stale.
    target.Disconnect();
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    EXPECT_EQ(request(caller, L"Target", L"echo", params.v, &results.v), std::vector<int>{0});
    // The directory restarts: kept connections to it are dead, the next request opens a new one.
    directory.stop();
    ASSERT_EQ(directory.start(), 0);
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    EXPECT_EQ(request(caller, L"MainRegister", L"GetServiceReg", params.v, &results.v), std::vector<int>{1});
}

TEST_F(Bus, ASlowHandlerOnAKeptConnectionRunsOnceAndAnswers)
{
    // The keep-alive answer waits for the reply; when the handler takes longer
    // than the client waits for that answer, it must still leave in time.
    TestSatellite a, b;
    ASSERT_EQ(a.Connect(L"127.0.0.1", L"A"), 0);
    ASSERT_EQ(b.Connect(L"127.0.0.1", L"B"), 0);
    HeldVariant params, results;
    VUtil::CreateVariantArray(params.v, 0);
    ASSERT_EQ(request(a, L"B", L"count", params.v, &results.v), std::vector<int>{1});
    const auto start = std::chrono::steady_clock::now();
    LONG hr = 99;
    EXPECT_EQ(request(a, L"B", L"sleepy", params.v, &results.v, VEK_NOFLAGS, &hr), std::vector<int>{1});
    EXPECT_EQ(hr, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_EQ(b.sleepyRuns.load(), 1);
    // The kept connection is still good for the next request.
    EXPECT_EQ(request(a, L"B", L"count", params.v, &results.v), std::vector<int>{2});
}

TEST_F(Bus, AProbeIsAnsweredAtOnceAloneAndWithTheReplyWhenARequestFollows)
{
    TestSatellite b;
    ASSERT_EQ(b.Connect(L"127.0.0.1", L"B"), 0);
    Raw raw(static_cast<uint16_t>(b.getSatellitePort()));
    ASSERT_TRUE(raw.ok());
    const std::string echoReply = be32(0) + be32(0) + std::string("\0\0", 2);
    raw.send(requestBytes("echo"));
    ASSERT_EQ(raw.read(10), echoReply);
    // Alone: no wait for a reply that will not come.
    auto start = std::chrono::steady_clock::now();
    raw.send("\xCC");
    EXPECT_EQ(raw.read(1), "\x33");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    raw.send(requestBytes("echo"));
    ASSERT_EQ(raw.read(10), echoReply);
    // With a request behind it: the answer, then the reply, in order.
    raw.send("\xCC" + requestBytes("echo"));
    EXPECT_EQ(raw.read(11), "\x33" + echoReply);
}

TEST_F(Bus, SatellitesRegisterAgainWhenTheDirectoryComesBack)
{
    TestSatellite target, caller;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    ASSERT_EQ(caller.Connect(L"127.0.0.1", L"Caller"), 0);
    // The goodbye reaches both through discovery.
    directory.stop();
    EXPECT_TRUE(eventually([&] { return target.shutdownReports.load() > 0 && caller.shutdownReports.load() > 0; }));
    const int alive = target.aliveReports;
    // The directory is back under the same server id with an empty table;
    // its announcement makes the satellites register again.
    ASSERT_EQ(directory.start(), 0);
    EXPECT_TRUE(eventually([&] { return target.aliveReports.load() > alive; }, 8000));
    EXPECT_TRUE(eventually([&] { return directory.table().size() >= 3; }, 8000));
    HeldVariant params, results;
    EXPECT_EQ(request(caller, L"Target", L"echo", params.v, &results.v), std::vector<int>{0});
}

TEST_F(Bus, RequestsGoThroughDeadKeptConnectionsToANewOne)
{
    // Kept connections are the socket way's; a satellite of this process is
    // otherwise reached without them.
    struct SocketOnly {
        const bool was = VekDirectServer::enabled();
        SocketOnly() { VekDirectServer::setEnabled(false); }
        ~SocketOnly() { VekDirectServer::setEnabled(was); }
    } socketOnly;
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    const uint16_t port = static_cast<uint16_t>(target.getSatellitePort());
    VEK* vek = nullptr;
    ASSERT_EQ(VekCreate(&vek, nullptr, nullptr, nullptr), 0);
    HeldVariant none, code;
    ASSERT_EQ(VekConnect(vek, "127.0.0.1", 0, L"Raw", none.v, &code.v), 0);
    ASSERT_EQ(code.v.lVal, 0);
    // Three kept connections that the target has closed: each got an answer,
    // then a byte that is not the probe.
    const VekCacheKey key("127.0.0.1", port);
    for (int i = 0; i < 3; ++i) {
        Raw raw(port);
        raw.send(std::string("\0\1", 2) + be32(0));
        ASSERT_EQ(raw.read(8).size(), 8u);
        raw.send("\x01");
        ASSERT_TRUE(raw.closedByPeer());
        CachePut(key, vek, std::make_shared<CBusSocket>(::dup(raw.socket()), CBusSocket::kBufferSize));
    }
    ASSERT_EQ(VekCachedConnections(vek, key), 3u);
    HeldVariant results, codes;
    BSTR destination = SysAllocString(L"Target");
    BSTR service = SysAllocString(L"echo");
    EXPECT_EQ(VekRequest(vek, destination, service, none.v, &results.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_EQ(VUtil::GetElement_long(codes.v, 0), 0);
    // Only the new, live connection is kept.
    EXPECT_EQ(VekCachedConnections(vek, key), 1u);
    SysFreeString(destination);
    SysFreeString(service);
    VekDisconnect(vek);
    VekDestroy(vek);
}

/// A caller on a bus object of its own, so that a test sees its look-up
/// cache and counts what it asked the directory.
class CacheCaller {
public:
    explicit CacheCaller(const wchar_t* name)
    {
        EXPECT_EQ(VekCreate(&vek, nullptr, nullptr, nullptr), 0);
        // Notices come as requests of a service that the directory must know.
        HeldVariant services, code;
        VUtil::CreateVariantArray(services.v, 1);
        PutServiceEntry(services.v, 0, kVekServiceAvailabilityChanged, L"");
        EXPECT_EQ(VekConnect(vek, "127.0.0.1", 0, name, services.v, &code.v), 0);
        EXPECT_EQ(code.v.lVal, 0);
        // Long enough that only the rule under test can drop an entry.
        vek->lookups.setLifetime(60000);
    }
    ~CacheCaller()
    {
        VekDisconnect(vek);
        VekDestroy(vek);
    }
    CacheCaller(const CacheCaller&) = delete;
    CacheCaller& operator=(const CacheCaller&) = delete;

    /// The single return code of a synchronous request (-100 when there is none).
    int request(const wchar_t* to, const wchar_t* service, const VARIANT& params)
    {
        HeldVariant results, codes;
        BSTR destination = SysAllocString(to);
        BSTR name = SysAllocString(service);
        VekRequest(vek, destination, name, params, &results.v, VEK_NOFLAGS, &codes.v);
        SysFreeString(destination);
        SysFreeString(name);
        return codes.v.vt == (VT_ARRAY | VT_I4) && VUtil::GetArrayLength(codes.v) == 1 ? VUtil::GetElement_long(codes.v, 0) : -100;
    }
    int request(const wchar_t* to, const wchar_t* service)
    {
        HeldVariant none;
        return request(to, service, none.v);
    }
    /// Asks the directory for notices about the service.
    int watch(const wchar_t* service)
    {
        HeldVariant names;
        BuildServiceNameList(names.v, {service});
        return request(kVekDirectoryName, kVekServiceAddListener, names.v);
    }
    uint64_t lookups() const { return vek->lookups.directoryLookups(); }
    bool cached(const wchar_t* to, const wchar_t* service)
    {
        VekServiceRegistration r;
        return vek->lookups.get(to, service, r);
    }

    VEK* vek{nullptr};
};

TEST_F(Bus, LookUpsAreCachedUntilTheirLifetimeEndsAndOnlyFoundOnes)
{
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    CacheCaller caller(L"Caller");
    caller.vek->lookups.setLifetime(300);
    const uint64_t before = caller.lookups();
    ASSERT_EQ(caller.request(L"Target", L"count"), 1);
    EXPECT_EQ(caller.request(L"Target", L"count"), 2);
    EXPECT_EQ(caller.request(L"Target", L"COUNT"), 3); // another key: asked once more
    EXPECT_EQ(caller.lookups(), before + 2);
    // Answers without a registration, and failed ones, are never kept.
    EXPECT_EQ(caller.request(L"Target", L"nobody"), 0x20007);
    EXPECT_EQ(caller.request(L"Target", L"nobody"), 0x20007);
    EXPECT_FALSE(caller.cached(L"Target", L"nobody"));
    EXPECT_EQ(caller.lookups(), before + 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_FALSE(caller.cached(L"Target", L"count"));
    EXPECT_EQ(caller.request(L"Target", L"count"), 4);
    EXPECT_EQ(caller.lookups(), before + 5);
    EXPECT_EQ(target.counted.load(), 4);
}

TEST_F(Bus, AWithdrawalNoticeDropsTheCachedLookUp)
{
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    CacheCaller caller(L"Caller");
    ASSERT_EQ(caller.request(L"Target", L"count"), 1);
    ASSERT_TRUE(caller.cached(L"Target", L"count"));
    // Watching brings a notice for the provider already there; it drops the entry too.
    ASSERT_EQ(caller.watch(L"count"), 0);
    EXPECT_TRUE(eventually([&] { return !caller.cached(L"Target", L"count"); }));
    ASSERT_EQ(caller.request(L"Target", L"count"), 2);
    ASSERT_EQ(caller.request(L"Target", L"echo"), 0);
    ASSERT_TRUE(caller.cached(L"Target", L"count"));
    target.removeNow(L"count");
    ASSERT_EQ(target.unregisterNow(), 0);
    EXPECT_TRUE(eventually([&] { return !caller.cached(L"Target", L"count"); }));
    // Only the service of the notice goes.
    EXPECT_TRUE(caller.cached(L"Target", L"echo"));
    const uint64_t before = caller.lookups();
    EXPECT_EQ(caller.request(L"Target", L"count"), 0x20007);
    EXPECT_EQ(caller.lookups(), before + 1);
}

TEST_F(Bus, AnUnknownServiceAnswerLooksUpAgainAndEndsInTheDirectorysAnswer)
{
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    CacheCaller caller(L"Caller"); // hears no notices
    ASSERT_EQ(caller.request(L"Target", L"count"), 1);
    target.removeNow(L"count");
    ASSERT_EQ(target.unregisterNow(), 0);
    ASSERT_TRUE(caller.cached(L"Target", L"count"));
    // The target answers -2 to the cached way; the directory then knows no one.
    const uint64_t before = caller.lookups();
    EXPECT_EQ(caller.request(L"Target", L"count"), 0x20007);
    EXPECT_EQ(caller.lookups(), before + 1);
    EXPECT_FALSE(caller.cached(L"Target", L"count"));
}

TEST_F(Bus, ASatelliteThatMovedIsLookedUpOnceAndReachedOnce)
{
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    CacheCaller caller(L"Caller");
    ASSERT_EQ(caller.request(L"Target", L"count"), 1);
    // Back on another port: the cached port refuses, the fresh answer serves.
    target.Disconnect();
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    const uint64_t before = caller.lookups();
    EXPECT_EQ(caller.request(L"Target", L"count"), 2);
    EXPECT_EQ(caller.lookups(), before + 1);
    EXPECT_EQ(target.counted.load(), 2);
}

TEST_F(Bus, ASatelliteKilledUnderACachedLookUpCostsOneFreshLookUp)
{
    // The wire helper below, in a process of its own, so that it can be killed.
    const std::string info = root.path() + "/victim";
    std::string self(4096, '\0');
    self.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::readlink("/proc/self/exe", &self[0], self.size()))));
    const std::string env = "KIV_WIRE_INFO=" + info;
    std::vector<std::string> args{self, "--gtest_also_run_disabled_tests", "--gtest_filter=WireHelper.DISABLED_ServeForScript"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(env.c_str()));
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    struct stat st{};
    const bool up = eventually([&] { return ::stat(info.c_str(), &st) == 0; }, 20000);
    if (!up) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        FAIL() << "the helper satellite did not start";
    }

    CacheCaller caller(L"Caller");
    ASSERT_EQ(caller.request(L"WireTest", L"echo"), 0);
    ASSERT_EQ(caller.request(L"WireTest", L"echo"), 0); // a kept connection now
    ASSERT_TRUE(caller.cached(L"WireTest", L"echo"));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    const uint64_t before = caller.lookups();
    const auto start = std::chrono::steady_clock::now();
    const int code = caller.request(L"WireTest", L"echo");
    // The directory may not know yet: its registration refuses as well.
    EXPECT_TRUE(code == VEK_E_CONNECT || code == 0x20007) << std::hex << code;
    EXPECT_EQ(caller.lookups(), before + 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(caller.cached(L"WireTest", L"echo"));
    ::unlink(info.c_str());
}

TEST_F(Bus, ADirectoryThatGoesDropsTheCacheAndThenTheTransportErrorShows)
{
    TestSatellite target;
    ASSERT_EQ(target.Connect(L"127.0.0.1", L"Target"), 0);
    CacheCaller caller(L"Caller");
    ASSERT_EQ(caller.request(L"Target", L"count"), 1);
    ASSERT_TRUE(caller.cached(L"Target", L"count"));
    // The goodbye reaches the caller through discovery and empties its cache.
    directory.stop();
    EXPECT_TRUE(eventually([&] { return caller.vek->lookups.size() == 0; }));
    EXPECT_EQ(caller.request(L"Target", L"count"), VEK_E_CONNECT);
    EXPECT_EQ(target.counted.load(), 1);
    EXPECT_EQ(caller.vek->lookups.size(), 0u);
    // Back again: both register anew, and the next request asks the new table.
    ASSERT_EQ(directory.start(), 0);
    EXPECT_TRUE(eventually([&] { return directory.table().size() >= 3; }, 8000));
    const uint64_t before = caller.lookups();
    EXPECT_EQ(caller.request(L"Target", L"count"), 2);
    EXPECT_EQ(caller.lookups(), before + 1);
}

/// The test satellite of the wire script: connects to a running directory,
/// writes its port and id to $KIV_WIRE_INFO and serves until that file is removed.
// An idle bus sleeps between the directory's announcements: the directory
// pings its satellites right before each one, not at an interval of its own,
// and so no satellite finds itself unpinged at an announcement and
// registers again.
TEST_F(Bus, TheDirectoryPingsOnlyRightBeforeItsAnnouncements)
{
    TestSatellite a, b;
    ASSERT_EQ(a.Connect(L"127.0.0.1", L"A"), 0);
    ASSERT_EQ(b.Connect(L"127.0.0.1", L"B"), 0);
    const std::size_t registered = directory.table().size();
    // Pings every 5 s are some ten wake-ups of the directory and the two in 8 s.
    const long wakeups = kiv::test::wakeupsDuring(kiv::test::threadsOfThisProcess(), [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(8000));
    });
    EXPECT_LT(wakeups, 8) << "the bus wakes between the directory's announcements";
    const int aliveA = a.aliveReports, aliveB = b.aliveReports;
    // Past the next announcement: each satellite was pinged right before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(DirectoryAnnouncer::kNotifyEveryMs - 6000));
    EXPECT_EQ(a.deadReports + b.deadReports, 0) << "a satellite found itself unpinged at an announcement";
    EXPECT_EQ(a.aliveReports, aliveA) << "a satellite registered again";
    EXPECT_EQ(b.aliveReports, aliveB) << "a satellite registered again";
    EXPECT_EQ(directory.table().size(), registered);
}

TEST(WireHelper, DISABLED_ServeForScript)
{
    const char* info = std::getenv("KIV_WIRE_INFO");
    ASSERT_NE(info, nullptr);
    TestSatellite s;
    ASSERT_EQ(s.Connect(L"127.0.0.1", L"WireTest"), 0);
    int id = 0;
    s.GetSatelliteId(&id);
    {
        std::ofstream out(std::string(info) + ".tmp");
        out << s.getSatellitePort() << " " << id << "\n";
    }
    std::rename((std::string(info) + ".tmp").c_str(), info);
    struct stat st{};
    for (int i = 0; i < 600 && ::stat(info, &st) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.Disconnect();
}
