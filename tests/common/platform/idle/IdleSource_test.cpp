// The idle time from a logind stand-in on a private bus, from the screen
// saver of a private X server, and the headless answer.
#include "kiv/platform/IdleSource.h"

#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using kiv::platform::IdleSource;

class FixedIdle : public IdleSource {
public:
    explicit FixedIdle(std::optional<uint64_t> idle) : m_idle(idle) {}
    std::optional<uint64_t> idleMilliseconds() override { return m_idle; }

private:
    std::optional<uint64_t> m_idle;
};

// A child process that is killed and reaped with its owner.
class Child {
public:
    explicit Child(std::vector<std::string> args)
    {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    }
    ~Child()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old) setenv(m_name, m_old->c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

bool waitForFile(const std::string& path, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string standinPath()
{
    const char* path = std::getenv("LOGIND_STANDIN");
    return path ? path : "logind_standin";
}

TEST(IdleSource, AnUnknownIdleTimeCountsAsIdle)
{
    struct Case {
        std::optional<uint64_t> idle;
        uint64_t wanted;
        bool idleFor;
    } const cases[] = {{std::nullopt, 900000, true}, {100, 200, false}, {200, 200, true}, {0, 0, true}};
    for (const Case& c : cases) {
        FixedIdle source(c.idle);
        EXPECT_EQ(kiv::platform::isIdleFor(source, c.wanted), c.idleFor) << c.wanted;
    }
}

TEST(IdleSource, HeadlessWithoutBusOrDisplayKnowsNothing)
{
    TempRoot root;
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.path() + "/no-bus");
    ScopedEnv display("DISPLAY", "");
    auto source = kiv::platform::makeSystemIdleSource();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(source->idleMilliseconds().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(IdleSource, LogindAnswersFirst)
{
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) KIV_SKIP_OR_FAIL("dbus-daemon is missing (package dbus)");
    TempRoot root;
    const std::string socket = root.path() + "/bus";
    const std::string address = "unix:path=" + socket;
    Child daemon({"dbus-daemon", "--session", "--nofork", "--address=" + address});
    ASSERT_TRUE(daemon.started());
    ASSERT_TRUE(waitForFile(socket, 5000));
    ScopedEnv standinBus("STANDIN_BUS", address);
    ScopedEnv systemBus("DBUS_SYSTEM_BUS_ADDRESS", address);
    ScopedEnv display("DISPLAY", "");

    struct Case {
        const char* hint;
        const char* sinceMs;
        uint64_t low, high;
    };
    // The stand-in dates the idle start back on the monotonic clock, so the
    // idle time must stay below the machine's uptime: a machine booted a few
    // minutes ago has no monotonic time 16 minutes back.
    const Case cases[] = {{"1", "4000", 4000, 9000}, {"0", "4000", 0, 0}};
    for (const Case& c : cases) {
        const std::string ready = root.path() + "/ready";
        unlink(ready.c_str());
        const std::string command = standinPath() + " " + c.hint + " " + c.sinceMs + " > " + ready;
        Child standin({"sh", "-c", "exec " + command});
        ASSERT_TRUE(standin.started());
        std::optional<uint64_t> idle;
        auto source = kiv::platform::makeSystemIdleSource();
        // The name is owned a moment after the start.
        for (int i = 0; i < 100 && !idle; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            idle = source->idleMilliseconds();
        }
        ASSERT_TRUE(idle.has_value()) << c.hint;
        EXPECT_GE(*idle, c.low) << c.hint;
        EXPECT_LE(*idle, c.high) << c.hint;
    }
}

TEST(IdleSource, TheScreenSaverAnswersWithoutLogind)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) KIV_SKIP_OR_FAIL("Xvfb is missing (package xvfb)");
    TempRoot root;
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.path() + "/no-bus");
    // The server picks a free display itself and writes its number to the
    // pipe once it accepts clients: a guessed number could be another test's
    // display, where typed keys keep resetting the idle time.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // -noreset: each query is a client of its own, and a server that resets
    // when its last client leaves would start its idle time again.
    Child server({"Xvfb", "-displayfd", std::to_string(ready[1]), "-noreset", "-nolisten", "tcp", "-screen", "0",
                  "320x240x24"});
    close(ready[1]);
    ASSERT_TRUE(server.started());
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
    ScopedEnv display("DISPLAY", ":" + number);
    auto source = kiv::platform::makeSystemIdleSource();
    std::optional<uint64_t> idle;
    for (int i = 0; i < 100 && !idle; ++i) {
        idle = source->idleMilliseconds();
        if (!idle) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(idle.has_value());
    // Nobody types on the private server: its idle time runs from its start.
    EXPECT_LT(*idle, 60000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GE(*source->idleMilliseconds(), *idle + 100) << "the idle time does not run";
}

} // namespace
