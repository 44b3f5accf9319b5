/*
 * Feeds announcements, goodbyes and malformed datagrams to the discovery client and compares the
 * exact sequence of bus statuses and listener calls that follows. Both kinds of event are written
 * as text into one EventLog, so a single list shows how they interleave; in it, status 1 follows
 * an announcement, 2 a loss and 3 a goodbye. The offline tests call handleDatagram directly on a
 * clock that the test moves, while the DiscoverNetns tests use the process-wide client with its
 * socket and thread in a private network namespace. The clock and the bus notifier are static in
 * the client, so the fixture replaces them before a client is made and puts them back after
 * letting it go.
 */
#include "kiv/vek/VekDiscoverClient.h"

#include "kiv/vek/NetAddress.h"
#include "kiv/vek/VekDirectoryContract.h"
#include "kiv/vek/VekDiscoverDatagram.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Socket.h"

#include "BusTestSupport.h"
#include "TempRoot.h"
#include "Waits.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Only the presence of the variable counts, whatever its value. Set outside a private namespace,
// it lets the live tests bind port 1901 and add or delete links on the machine itself.
bool inOwnNetwork() { return std::getenv("KIV_IN_NETNS") != nullptr; }

#define REQUIRE_NETNS()                                                                                \
    do {                                                                                               \
        if (!inOwnNetwork()) GTEST_SKIP() << "runs in its own network namespace (vek_netns_tests)"; \
    } while (0)

// The millisecond clock handed to the client. Atomic because the discovery thread reads it in the
// live tests while the test thread moves it.
std::atomic<uint32_t> g_tick{100000};
uint32_t frozenTick() { return g_tick.load(); }
// Each read moves the clock on by a second and returns the value before the step. A wait that
// measures its time-out by this clock ends after a few passes: 25000 ms are used up in about 25
// reads.
uint32_t steppingTick() { return g_tick.fetch_add(1000); }
// The frozen tick, counting its reads (only the discovery thread reads it).
std::atomic<int> g_tickReads{0};
uint32_t countedFrozenTick()
{
    ++g_tickReads;
    return g_tick.load();
}

// The result is in network byte order, which is what handleDatagram, group and the socket
// structures are given here.
uint32_t ip(const char* text) { return inet_addr(text); }

// Every bus status and listener hook, in the order they came, as text.
class EventLog {
public:
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
    }
    /// The events so far, which are then forgotten.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> out;
        // Swapped out under the lock, so an event that arrives between two calls turns up in
        // exactly one of them.
        out.swap(m_events);
        return out;
    }
    /// Waits (at most 3 s) until count events have come, then takes them.
    std::vector<std::string> waitFor(size_t count)
    {
        for (int i = 0; i < 300; ++i) {
            {
                // The lock is held only for the look at the size and is released before the sleep;
                // held longer, it would keep out the events being waited for.
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_events.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Takes what is there even when the time has run out, so a missing event shows up as a
        // difference in the caller's comparison. Events beyond count that have already come are
        // taken too.
        return take();
    }

private:
    // Guards m_events: in the live tests the discovery thread adds while the test thread takes.
    std::mutex m_lock;
    std::vector<std::string> m_events;
};

// Gives "[anna,ben] 2" for two users and "[] 0" for none, in which case the array is not touched.
// The count is written out from the argument, so that a wrong one is visible beside the names.
std::string names(const char** users, unsigned count)
{
    std::string s = "[";
    for (unsigned i = 0; i < count; ++i)
        s += (i ? "," : "") + std::string(users[i]);
    return s + "] " + std::to_string(count);
}

// Turns each listener call into one line of the log. The tag goes in front of the line and tells
// two recorders on the same log apart.
class Recorder : public IVekDiscoverListener {
public:
    Recorder(EventLog& log, std::string tag = "") : m_log(log), m_tag(std::move(tag)) {}
    int OnVekDirectoryUp(const char* id, const char** users, unsigned count) override
    {
        m_log.add(m_tag + "up " + id + " " + names(users, count));
        return 0;
    }
    int OnVekDirectoryDown(const char* id, const char** users, unsigned count, bool goodbye) override
    {
        // The last word tells the two ways down apart: "bye" after a goodbye, "lost" after an
        // expiry or a move to another host.
        m_log.add(m_tag + "down " + id + " " + names(users, count) + (goodbye ? " bye" : " lost"));
        return 0;
    }
    int OnAddUser(const char* id, const char** users, unsigned count) override
    {
        m_log.add(m_tag + "add " + id + " " + names(users, count));
        return 0;
    }
    int OnRemoveUser(const char* id, const char** users, unsigned count) override
    {
        m_log.add(m_tag + "remove " + id + " " + names(users, count));
        return 0;
    }

private:
    // Not owned: the log has to outlive the recorder. In the fixture the order of the members sees
    // to that.
    EventLog& m_log;
    std::string m_tag;
};

// users is a comma-separated list, and an empty one keeps its header line with nothing behind it.
// aliases names further hosts of the directory: when the stored host is among them, an
// announcement from a different address counts as the same directory, otherwise as a move.
std::string notifyText(const std::string& id, const std::string& users, uint16_t port = 29831,
                       const std::string& aliases = "")
{
    return "NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: " + id + "\r\nPort: " +
           std::to_string(port) + "\r\nAliases: " + aliases + "\r\nUsers: " + users + "\r\n\r\n";
}

std::string byebyeText(const std::string& id) { return "BYEBYE 1.0\r\nServerID: " + id + "\r\n\r\n"; }

using Events = std::vector<std::string>;

// A module logger at DEBUG whose file the test reads back.
class LogCapture {
public:
    LogCapture() : m_logger{std::make_shared<CBBLog>(L"Discover.log", false, 0x100000)}
    {
        // The level is set before the logger is made the module's, so no debug line is lost in
        // between.
        m_logger->setLogLevel(LOG_DEBUG);
        setModuleLogger(m_logger);
    }
    // Covers a test that leaves early, for example on a failed assertion, before text was called.
    // After text it merely repeats the reset.
    ~LogCapture() { setModuleLogger(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    /// What was logged; ends the capture. A client holding the logger must be gone.
    std::string text(const TempRoot& root)
    {
        // Both references made here are dropped before the file is read, the module's and this
        // object's own, so that the logger can end first.
        setModuleLogger(nullptr);
        m_logger.reset();
        return readFileBytes(root.path() + "/ProgramData/Dorvane/Logs/Discover.log");
    }

private:
    std::shared_ptr<CBBLog> m_logger;
};

void setConfig(const wchar_t* name, const wchar_t* value)
{
    // A failed assertion returns from this helper only: the test is marked as failed but goes on
    // with its next line.
    ASSERT_TRUE(CRegistry::getInstance()->setString(kVekConfigKey, name, value));
}

// The client with every status and hook recorded in one log, on a tick the
// test sets.
class DiscoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_tick = 100000;
        VekDiscoverClient::setTickSource(&frozenTick);
        // The notifier is shared by the whole process, so the one in place is kept for TearDown to
        // hand back.
        m_busNotifier = VekDiscoverClient::setBusNotifier([this](const std::string& id, VEKSTATUS status) {
            log.add("bus " + id + " " + std::to_string(static_cast<int>(status)));
        });
        // TearDown also runs when SetUp was skipped, as DiscoverNetns does outside its namespace.
        // Without this flag it would then install an empty notifier in place of the bus core's.
        m_replaced = true;
    }
    void TearDown() override
    {
        // The recorder is taken out before the reference is dropped: another holder can keep the
        // live client for a moment longer, and it would then call a recorder that is already gone.
        if (client)
            client->removeListener(&recorder);
        client.reset();
        if (m_replaced) {
            // The notifier set in SetUp captures this fixture, so it must not stay installed once
            // the fixture is destroyed.
            VekDiscoverClient::setBusNotifier(m_busNotifier); // the bus core's, when it set one
            VekDiscoverClient::setTickSource(nullptr);
        }
    }
    void openOffline()
    {
        client = VekDiscoverClient::createOffline();
        client->addListener(&recorder);
    }
    // Runs on the calling thread, so the events of the datagram are already in the log on return
    // and the offline tests can use take without waiting.
    void receive(const std::string& datagram, const char* sender = "127.0.0.1")
    {
        client->handleDatagram(datagram.data(), datagram.size(), ip(sender));
    }
    /// The index entry's host, looked up once (the clock moves on only for the look-up).
    std::wstring hostOf(const wchar_t* user)
    {
        // waitForUser gives up by the clock, so the stepping tick takes over for the call. The old
        // value is put back afterwards, or every look-up would shift the expiry or pace that the
        // test is measuring by a second or more.
        const uint32_t at = g_tick;
        VekDiscoverClient::setTickSource(&steppingTick);
        std::wstring host;
        const int result = client->waitForUser(user, 0, host);
        VekDiscoverClient::setTickSource(&frozenTick);
        g_tick = at;
        // A failed look-up becomes a fixed text, so it cannot be mistaken for a host that is
        // merely empty.
        return result == 0 ? host : L"(none)";
    }

    TempRoot root;
    EventLog log;
    Recorder recorder{log};
    boost::shared_ptr<VekDiscoverClient> client;

private:
    VekDiscoverClient::BusNotifier m_busNotifier;
    bool m_replaced{false};
};

class DiscoverOffline : public DiscoverTest {
protected:
    void SetUp() override
    {
        // The base comes first: it installs the clock and the notifier that the new client is to
        // use.
        DiscoverTest::SetUp();
        openOffline();
    }
};

} // namespace

TEST_F(DiscoverOffline, FirstAnnouncementGoesUpBetweenTwoStatusesAndItsRepeatOnlyReportsAlive)
{
    receive(notifyText("D", "anna,ben"));
    EXPECT_EQ(log.take(), (Events{"bus D 1", "up D [anna,ben] 2", "bus D 1"}));
    // The same two users in another order and with a space behind the comma: that is no change, so
    // no hook is called and the status comes once instead of twice.
    receive(notifyText("D", "ben, anna"));
    EXPECT_EQ(log.take(), (Events{"bus D 1"}));
    EXPECT_EQ(client->getHostname("D"), "127.0.0.1:29831");

    receive(notifyText("E", ""));
    EXPECT_EQ(log.take(), (Events{"bus E 1", "up E [] 0", "bus E 1"}));
}

TEST_F(DiscoverOffline, ChangedUserListRemovesBeforeItAdds)
{
    receive(notifyText("D", "anna,ben"));
    log.take();
    // Only the difference is reported: ben is removed and carl added, while anna, who is in both
    // lists, appears in neither event.
    receive(notifyText("D", "anna,carl"));
    EXPECT_EQ(log.take(), (Events{"remove D [ben] 1", "add D [carl] 1", "bus D 1"}));
    EXPECT_EQ(hostOf(L"ben"), L"(none)");
    EXPECT_EQ(hostOf(L"carl"), L"127.0.0.1:29831");
}

TEST_F(DiscoverOffline, UserMovesToTheDirectoryThatAnnouncedHerLast)
{
    receive(notifyText("D1", "anna", 29831));
    receive(notifyText("D2", "anna", 29832));
    log.take();
    EXPECT_EQ(hostOf(L"anna"), L"127.0.0.1:29832");
    // D1 repeats a list that has not changed, and still takes anna back: a user has one index
    // entry, and the latest announcement owns it. The move is told as a removal from D2 followed
    // by an addition to D1.
    receive(notifyText("D1", "anna", 29831));
    EXPECT_EQ(log.take(), (Events{"remove D2 [anna] 1", "add D1 [anna] 1", "bus D1 1"}));
    EXPECT_EQ(hostOf(L"anna"), L"127.0.0.1:29831");
    receive(notifyText("D2", "anna", 29832));
    EXPECT_EQ(log.take(), (Events{"remove D1 [anna] 1", "add D2 [anna] 1", "bus D2 1"}));
}

TEST_F(DiscoverOffline, UserIndexFoldsAsciiCaseAndKeepsTheEntryOfTheCurrentDirectory)
{
    receive(notifyText("D1", "Anna", 29831));
    EXPECT_EQ(hostOf(L"anna"), L"127.0.0.1:29831");
    EXPECT_EQ(hostOf(L"ANNA"), L"127.0.0.1:29831");
    log.take();
    // The move is recognised although D1 wrote "Anna". The removal comes before D2's first status,
    // and it names her in the spelling of the new announcement, not in D1's.
    receive(notifyText("D2", "anna", 29832));
    EXPECT_EQ(log.take(), (Events{"remove D1 [anna] 1", "bus D2 1", "up D2 [anna] 1", "bus D2 1"}));
    EXPECT_EQ(hostOf(L"Anna"), L"127.0.0.1:29832");

    // D1 still lists its own spelling; dropping it must not take D2's entry.
    receive(notifyText("D1", "", 29831));
    EXPECT_EQ(log.take(), (Events{"remove D1 [Anna] 1", "bus D1 1"}));
    EXPECT_EQ(hostOf(L"anna"), L"127.0.0.1:29832");
    // Nor may D1 going away.
    receive(notifyText("D1", "Anna", 29831));
    receive(notifyText("D2", "anna", 29832));
    // D2 announced her last, so the entry is D2's, although D1's own list still holds "Anna" when
    // it leaves.
    receive(byebyeText("D1"));
    EXPECT_EQ(hostOf(L"anna"), L"127.0.0.1:29832");
}

TEST_F(DiscoverOffline, SilentDirectoryExpiresAfterFiftySecondsAcrossTheTickWrap)
{
    struct Case {
        const char* why;
        uint32_t start;
        const char* users;
        Events expected;
    };
    // With no users an expiry is one status and no down hook. In the wrap case the tick passes
    // zero after 256 ms: 50001 ms after 0xFFFFFF00 it reads 49745, and only an unsigned 32-bit
    // difference turns that back into an age of 50001.
    const std::vector<Case> cases{
        {"with users", 100000, "anna", {"bus D 2", "down D [anna] 1 lost", "bus D 2"}},
        {"without users", 100000, "", {"bus D 2"}},
        {"across the wrap", 0xFFFFFF00u, "anna,ben", {"bus D 2", "down D [anna,ben] 2 lost", "bus D 2"}},
    };
    // Each case ends with D expired, so the next one announces it as new, on a clock of its own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        g_tick = c.start;
        receive(notifyText("D", c.users));
        log.take();
        g_tick = c.start + VekDiscoverClient::kExpiryMs;
        client->expireDirectories();
        EXPECT_EQ(log.take(), Events{}) << "exactly 50000 ms is not yet too long";
        g_tick = c.start + VekDiscoverClient::kExpiryMs + 1;
        client->expireDirectories();
        EXPECT_EQ(log.take(), c.expected);
        EXPECT_EQ(client->getHostname("D"), "");
        EXPECT_EQ(hostOf(L"anna"), L"(none)");
    }
}

TEST_F(DiscoverOffline, HeardFromAndSecondInterfaceAnnouncementsKeepADirectory)
{
    receive(notifyText("D", "anna"));
    log.take();
    // From another interface of the same machine, which lists the stored host.
    g_tick += 30000;
    receive(notifyText("D", "anna", 29831, "127.0.0.1"), "127.0.0.3");
    EXPECT_EQ(log.take(), (Events{"bus D 1"}));
    EXPECT_EQ(client->getHostname("D"), "127.0.0.1:29831");
    g_tick += 40000;
    // Restarts the silence without a datagram. The last announcement is 40000 ms old here and
    // would be 90000 ms old at the first expiry check below, far over the limit; counted from this
    // call it is exactly 50000, which is still allowed. An unknown id is ignored.
    client->heardFrom("D");
    client->heardFrom("unknown");
    g_tick += 50000;
    client->expireDirectories();
    EXPECT_EQ(log.take(), Events{});
    g_tick += 1;
    client->expireDirectories();
    EXPECT_EQ(log.take(), (Events{"bus D 2", "down D [anna] 1 lost", "bus D 2"}));
}

TEST_F(DiscoverOffline, HostsThatHaveNotAnsweredAreTriedOncePerPaceAcrossMoves)
{
    const uint32_t pace = VekDiscoverClient::kReconnectPaceMs;
    EXPECT_TRUE(client->mayReconnect("D")) << "nothing announced: the directory given";
    receive(notifyText("D", ""));
    // A granted question also starts the pace. The first one after the announcement is allowed,
    // and the next at the same tick is refused.
    EXPECT_TRUE(client->mayReconnect("D"));
    EXPECT_FALSE(client->mayReconnect("D"));
    // Announcements that move the directory to new hosts do not start the pace afresh.
    receive(notifyText("D", "", 40000));
    receive(notifyText("D", "", 40001));
    // One millisecond short of a pace since the granted try; the two moves in between have neither
    // shortened nor restarted it.
    g_tick += pace - 1;
    EXPECT_FALSE(client->mayReconnect("D"));
    receive(notifyText("E", "", 40100));
    EXPECT_TRUE(client->mayReconnect("E")) << "each server id has its own pace";
    // Exactly one pace since the granted try is enough, and this grant starts the next one.
    g_tick += 1;
    EXPECT_TRUE(client->mayReconnect("D"));
    EXPECT_FALSE(client->mayReconnect("D"));
    // A registration elsewhere says nothing of the announced host; one there does,
    // in any local form of its address.
    client->answeredAt("D", "127.0.0.1:40000");
    // The announced host is at port 40001 by now, so an answer from port 40000 does not lift the
    // pace.
    EXPECT_FALSE(client->mayReconnect("D"));
    client->answeredAt("D", "0.0.0.0:40001");
    // A host that has answered is not held to the pace: two questions at the same tick are both
    // granted.
    EXPECT_TRUE(client->mayReconnect("D"));
    EXPECT_TRUE(client->mayReconnect("D"));
    // The next move is to a host that has not answered again.
    receive(notifyText("D", "", 40002));
    // The tick has not moved since the last grant, so the new host, which has not answered, is
    // under the pace at once.
    EXPECT_FALSE(client->mayReconnect("D"));
    g_tick += pace;
    EXPECT_TRUE(client->mayReconnect("D"));
    EXPECT_FALSE(client->mayReconnect("D"));
}

TEST_F(DiscoverOffline, ByebyeReportsShutdownForKnownAndUnknownDirectories)
{
    receive(notifyText("D", "anna,ben"));
    receive(notifyText("E", ""));
    log.take();
    receive(byebyeText("D"));
    EXPECT_EQ(log.take(), (Events{"bus D 3", "down D [anna,ben] 2 bye", "bus D 3"}));
    receive(byebyeText("E"));
    EXPECT_EQ(log.take(), (Events{"bus E 3"}));
    // The client holds nothing under this id, yet the bus is told of the goodbye once. The
    // listeners hear nothing, as for E, which had no users.
    receive(byebyeText("nobody"));
    EXPECT_EQ(log.take(), (Events{"bus nobody 3"}));
    // The ServerID line has no line end, so the goodbye is incomplete and is dropped without even
    // a status.
    receive("BYEBYE 1.0\r\nServerID: X");
    EXPECT_EQ(log.take(), Events{});
    EXPECT_EQ(client->getHostname("D"), "");
}

TEST_F(DiscoverOffline, AnnouncementFromANewHostTakesTheDirectoryDownAndUpAgain)
{
    struct Case {
        const char* oldUsers;
        Events expected;
    };
    const std::vector<Case> cases{
        {"anna", {"bus D 2", "down D [anna] 1 lost", "bus D 1", "up D [anna,ben] 2", "bus D 1"}},
        {"", {"bus D 2", "down D [] 0 lost", "bus D 1", "up D [anna,ben] 2", "bus D 1"}},
    };
    LogCapture capture;
    for (const Case& c : cases) {
        receive(notifyText("D", c.oldUsers), "127.0.0.1");
        log.take();
        receive(notifyText("D", "anna,ben", 29831, "somewhere-else"), "127.0.0.2");
        EXPECT_EQ(log.take(), c.expected) << c.oldUsers;
        EXPECT_EQ(client->getHostname("D"), "127.0.0.2:29831");
        EXPECT_EQ(hostOf(L"anna"), L"127.0.0.2:29831");
        receive(byebyeText("D"));
        log.take();
    }
    const std::string text = capture.text(root);
    EXPECT_NE(text.find("directory D (127.0.0.2:29831) changed hostname (127.0.0.1:29831)"), std::string::npos)
        << text;
}

TEST_F(DiscoverOffline, RefusedDatagramsChangeNothing)
{
    receive(notifyText("D", "anna"));
    log.take();
    std::string nul = notifyText("D", "ben");
    // The text is complete apart from the inserted zero byte, so that byte alone is the reason for
    // the refusal.
    nul.insert(nul.find("Version"), 1, '\0');
    // In turn: the zero byte, an announcement that stops after a Server line in lower case, a
    // search as clients send it, an unknown word, and a complete announcement whose first word is
    // in lower case.
    for (const std::string& datagram :
         {nul, std::string("NOTIFY 1.0\r\nServer: kiv vek directory\r\n"), VekDiscoverDatagram::searchText(),
          std::string("HELLO"), std::string(notifyText("D", "ben")).replace(0, 6, "notify")}) {
        receive(datagram);
        EXPECT_EQ(log.take(), Events{});
    }
    EXPECT_EQ(hostOf(L"anna"), L"127.0.0.1:29831");
    EXPECT_EQ(hostOf(L"ben"), L"(none)");
}

TEST_F(DiscoverOffline, EveryListenerHearsEveryEventOnceInAddressOrder)
{
    Recorder second(log, "2:");
    client->addListener(&recorder); // twice: kept once
    client->addListener(&second);
    // The cast address belongs to no listener. Removing it may compare the pointer but must not
    // call through it.
    client->removeListener(reinterpret_cast<IVekDiscoverListener*>(&log)); // absent: nothing
    receive(notifyText("D", "anna"));
    // The order follows the addresses, not the order of adding, and where the two objects lie is
    // not fixed, so the expected list is chosen at run time. std::less is used because a plain
    // comparison of unrelated pointers has no defined order.
    const bool firstIsFixture = std::less<IVekDiscoverListener*>()(&recorder, &second);
    EXPECT_EQ(log.take(), firstIsFixture ? (Events{"bus D 1", "up D [anna] 1", "2:up D [anna] 1", "bus D 1"})
                                         : (Events{"bus D 1", "2:up D [anna] 1", "up D [anna] 1", "bus D 1"}));
    // second ends with this function, while the client lives on until TearDown, so it has to be
    // removed here.
    client->removeListener(&second);
    receive(byebyeText("D"));
    EXPECT_EQ(log.take(), (Events{"bus D 3", "down D [anna] 1 bye", "bus D 3"}));
}

TEST_F(DiscoverTest, OnLoopbackOnlyLocalSendersAreHeard)
{
    std::vector<uint32_t> local;
    getLocalAddresses(local);
    struct Case {
        const wchar_t* listen;  // vek.listenAddress, null: not set
        const char* sender;
        bool heard;
    };
    const std::vector<Case> cases{
        {nullptr, "127.0.0.1", true},    {nullptr, "127.0.0.2", true},    {nullptr, "10.1.2.3", false},
        {nullptr, "192.0.2.7", false},   {L"127.0.0.1", "10.1.2.3", false}, {L"not an address", "10.1.2.3", false},
        {L"0.0.0.0", "10.1.2.3", true},  {L"192.0.2.1", "192.0.2.7", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + (c.listen ? " listen set" : " default"));
        if (c.listen)
            setConfig(L"vek.listenAddress", c.listen);
        openOffline();
        receive(notifyText("D", "anna"), c.sender);
        receive(byebyeText("D"), c.sender);
        // An announcement with a user gives status, up, status, and the goodbye gives status,
        // down, status: six in all. A sender that is not heard leaves no event at all.
        EXPECT_EQ(log.take().size(), c.heard ? 6u : 0u);
        client->removeListener(&recorder);
        client.reset();
    }
    // A non-loopback address of this machine counts as local.
    CRegistry::getInstance()->setString(kVekConfigKey, L"vek.listenAddress", L"127.0.0.1");
    openOffline();
    for (uint32_t address : local) {
        in_addr a{};
        a.s_addr = address;
        receive(notifyText("D", ""), inet_ntoa(a));
        EXPECT_EQ(log.take().size(), 3u) << inet_ntoa(a);
        receive(byebyeText("D"));
        log.take();
    }
}

TEST_F(DiscoverTest, MulticastGroupComesFromTheSettingWhenItIsAnAddress)
{
    struct Case {
        const wchar_t* value;
        const char* group;
    };
    const std::vector<Case> cases{
        {nullptr, "239.255.255.251"},       {L"239.1.2.3", "239.1.2.3"},        {L"", "239.255.255.251"},
        {L"no group", "239.255.255.251"},   {L"255.255.255.255", "239.255.255.251"},
    };
    for (const Case& c : cases) {
        if (c.value)
            setConfig(L"vek.multicastGroup", c.value);
        client = VekDiscoverClient::createOffline();
        EXPECT_EQ(client->group(), ip(c.group)) << c.group;
        client.reset();
    }
}

TEST_F(DiscoverOffline, CutAndEmptyDatagramsAreLoggedAndDropped)
{
    LogCapture capture;
    std::string big = notifyText("D", "anna");
    // The padding comes after the closing blank line, so size alone decides. One byte over the
    // limit is dropped and logged as 90, which is EMSGSIZE on Linux; the same text at exactly the
    // limit is handled as usual.
    big.resize(VekDiscoverClient::kMaxDatagram + 1, ' ');
    receive(big);
    receive("");
    std::string full = notifyText("D", "anna");
    full.resize(VekDiscoverClient::kMaxDatagram, ' ');
    receive(full); // exactly the largest size is taken
    EXPECT_EQ(log.take(), (Events{"bus D 1", "up D [anna] 1", "bus D 1"}));
    receive("NOTIFY 1.0\r\nVersion: 2.00\r\n"); // refused and counted, the directory kept
    // Port 0 is out of range. Together with the datagram before it, which lacks most headers, it
    // makes up the "2 refused" in the log, and D keeps its host and user.
    receive(notifyText("D", "anna", 0));
    EXPECT_EQ(log.take(), Events{});
    EXPECT_EQ(hostOf(L"anna"), L"127.0.0.1:29831");
    const std::string text = capture.text(root);
    EXPECT_NE(text.find("ProcessPacket: failed data: 90"), std::string::npos) << text;
    EXPECT_NE(text.find("ProcessPacket: no data"), std::string::npos) << text;
    EXPECT_NE(text.find("Discovery datagram refused: an announcement without its headers, or with a port out of "
                        "range (2 refused)"),
              std::string::npos)
        << text;
    // An exact count over the whole capture: one more or one fewer line logged on these paths
    // changes it.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

TEST_F(DiscoverOffline, WaitForUserGivesUpAfterItsTimeOut)
{
    VekDiscoverClient::setTickSource(&steppingTick); // a second per look at the clock
    std::wstring host = L"unchanged";
    const auto start = std::chrono::steady_clock::now();
    // 404 is the answer when the time runs out, and the caller's host is then left as it was. The
    // 25 s pass on the stepping clock only, as the real-time bound below shows.
    EXPECT_EQ(client->waitForUser(L"nobody", 25000, host), 404);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(host, L"unchanged");
    receive(notifyText("D", "nobody"));
    // The wait folds case like the index: NOBODY finds the announced nobody, without waiting for
    // the time-out.
    EXPECT_EQ(client->waitForUser(L"NOBODY", 25000, host), 0);
    EXPECT_EQ(host, L"127.0.0.1:29831");
}

// ---- The real client on its socket, in a network of its own. ----

namespace {

// Opens a second socket on the discovery port, which hears the group's datagrams on loopback
// beside the client's own. To share the port both sockets need SO_REUSEADDR, set before bind.
// INVALID_SOCKET means the port could not be had; otherwise the caller closes the socket.
SOCKET openReceiver(const char* groupText = "239.255.255.251")
{
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(1901);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    ip_mreq join{};
    join.imr_multiaddr.s_addr = ip(groupText);
    join.imr_interface.s_addr = ip("127.0.0.1");
    setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
    return s;
}

// One datagram within ms, or empty with ok false.
std::string receiveOne(SOCKET s, int ms, bool& ok)
{
    pollfd p{s, POLLIN, 0};
    // An empty datagram and a time-out both give an empty string, so ok is what tells them apart.
    ok = poll(&p, 1, ms) == 1;
    if (!ok)
        return std::string();
    char buffer[9000];
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// receiveOne, with the kernel's arrival time of the datagram (SO_TIMESTAMP
// set) and the address and port of the socket that sent it.
std::string receiveStamped(SOCKET s, int ms, bool& ok, std::chrono::microseconds& at, sockaddr_in& sender)
{
    pollfd p{s, POLLIN, 0};
    ok = poll(&p, 1, ms) == 1;
    if (!ok)
        return std::string();
    char buffer[9000];
    // Aligned like cmsghdr, because the CMSG macros read the headers in place through that type.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval))];
    iovec io{buffer, sizeof buffer};
    msghdr m{};
    sender = sockaddr_in{};
    m.msg_name = &sender;
    m.msg_namelen = sizeof sender;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(s, &m, 0);
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
            timeval tv{};
            // Copied out byte by byte, as the data part need not be aligned for a timeval. Without
            // a time stamp at keeps the caller's value, which the caller can test for 0.
            std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
            at = std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
        }
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

void sendDatagram(const std::string& bytes, const char* to, const char* from = "127.0.0.1")
{
    // The order turns round here: sendDiscoveryDatagram takes the sending address before the
    // receiving one.
    sendDiscoveryDatagram(bytes, from, to);
}

// The inodes of the UDP sockets bound to port in this network namespace
// (/proc/net/udp lists the namespace of the reader).
std::set<std::string> udpSocketsOn(uint16_t port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    std::set<std::string> inodes;
    char wanted[8];
    // The table writes addresses as hex with the port behind a colon, so 1901 is looked for as
    // ":076D".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The fields are split at white space; queues and timer are pairs joined by a colon and
        // count as one each, which makes the inode the tenth.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // Only the end of the local column is compared: a socket elsewhere that merely talks to
        // this port must not count.
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
            inodes.insert("socket:[" + inode + "]");
    }
    return inodes;
}

bool groupJoinedOn(const std::string& device)
{
    std::ifstream igmp("/proc/net/igmp");
    std::string line, current;
    while (std::getline(igmp, line)) {
        if (!line.empty() && line[0] != '\t') {
            std::istringstream fields(line);
            std::string index;
            fields >> index >> current;
        } else if (current == device && line.find("FBFFFFEF") != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool waitUntil(const std::function<bool()>& condition, int ms = 3000)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Asked once more after the last sleep, so a condition that came true during it still counts.
    return condition();
}

// Callers use only whether the status is 0, which means that the whole chain joined by &&
// succeeded.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class DiscoverNetns : public DiscoverTest {
protected:
    void SetUp() override
    {
        if (!inOwnNetwork())
            GTEST_SKIP() << "runs in its own network namespace (vek_netns_tests)";
        // A discovery socket of an earlier test would add its datagrams to
        // this one's; a client ends with its last holder, within moments.
        ASSERT_TRUE(waitUntil([] { return udpSocketsOn(VekDiscoverClient::kPort).empty(); }, 10000))
            << "a discovery socket of an earlier test is still open";
        DiscoverTest::SetUp();
        // The base has just installed the frozen tick; the live client runs on the real clock
        // unless a test sets another.
        VekDiscoverClient::setTickSource(nullptr);
    }
    void TearDown() override
    {
        DiscoverTest::TearDown();
        // TearDown also runs after a skip, when the machine's own links must be left alone.
        // Deleting v0 takes its peer v1 along, and in the tests that made no pair the command
        // fails without effect.
        if (inOwnNetwork())
            run("ip link del v0");
        EXPECT_TRUE(waitUntil([] { return udpSocketsOn(VekDiscoverClient::kPort).empty(); }, 10000))
            << "the test's discovery client outlived it";
    }
    void openLive()
    {
        // This call starts the client when nobody holds one yet. A listen address or a log capture
        // that it should start with has to be in place before it.
        client = VekDiscoverClient::instance();
        client->addListener(&recorder);
    }
};

} // namespace

TEST_F(DiscoverNetns, StartSendsTheSearchTwiceTenMillisecondsApartOnLoopback)
{
    // Opened before the client, whose searches at the start would otherwise be sent while nobody
    // listens.
    SOCKET s = openReceiver();
    ASSERT_NE(s, INVALID_SOCKET);
    // The kernel's arrival times, not when this thread got round to reading:
    // on a loaded machine the first read can come late and shrink the gap.
    const int on = 1;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on), 0);
    openLive();
    EXPECT_EQ(VekDiscoverClient::instance().get(), client.get()) << "one client per process";
    // The fixture saw the port free: besides the receiver, the one socket on
    // it is this client's, and the searches are the datagrams it sends.
    EXPECT_EQ(udpSocketsOn(VekDiscoverClient::kPort).size(), 2u);
    auto fromTheClient = [](const sockaddr_in& sender) {
        return sender.sin_addr.s_addr == ip("127.0.0.1") && ntohs(sender.sin_port) == VekDiscoverClient::kPort;
    };
    bool ok = false;
    sockaddr_in firstFrom{}, secondFrom{};
    std::chrono::microseconds firstAt{0}, secondAt{0};
    const std::string first = receiveStamped(s, 5000, ok, firstAt, firstFrom);
    ASSERT_TRUE(ok);
    const std::string second = receiveStamped(s, 5000, ok, secondAt, secondFrom);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(fromTheClient(firstFrom)) << inet_ntoa(firstFrom.sin_addr) << ":" << ntohs(firstFrom.sin_port);
    EXPECT_TRUE(fromTheClient(secondFrom)) << inet_ntoa(secondFrom.sin_addr) << ":" << ntohs(secondFrom.sin_port);
    // receiveStamped leaves the 0 when the kernel supplied no time, and the gap computed below
    // would then mean nothing.
    ASSERT_GT(firstAt.count(), 0) << "no arrival time";
    const auto gap = secondAt - firstAt;
    EXPECT_EQ(first, "SEARCH 1.0\r\nServer: Kiv Vek Directory\r\n\r\n");
    EXPECT_EQ(second, first);
    // The lower bound proves that there is a pause between the two, just under the nominal 10 ms;
    // the upper one leaves room for a loaded machine.
    EXPECT_GE(gap, std::chrono::milliseconds(8));
    EXPECT_LT(gap, std::chrono::milliseconds(300));
    receiveOne(s, 300, ok);
    EXPECT_FALSE(ok) << "on loopback the search goes out of 127.0.0.1 only";
    closesocket(s);
}

namespace {
std::atomic<std::thread::id> g_waiter;
// Moves on only for the waiting thread, so the discovery thread's own looks
// at the clock do not shift the searches.
uint32_t waiterTick() { return std::this_thread::get_id() == g_waiter.load() ? g_tick.fetch_add(250) : g_tick.load(); }
} // namespace

TEST_F(DiscoverNetns, WaitForUserSearchesAtOnceAndThenEverySecond)
{
    SOCKET s = openReceiver();
    ASSERT_NE(s, INVALID_SOCKET);
    openLive();
    bool ok = false;
    receiveOne(s, 2000, ok); // the two searches of the start
    receiveOne(s, 1000, ok);
    ASSERT_TRUE(ok);
    // Stored before the tick source goes in, so that this thread's first read already moves the
    // clock.
    g_waiter = std::this_thread::get_id();
    VekDiscoverClient::setTickSource(&waiterTick);
    std::wstring host;
    // 250 ms a pass: searches at 250, 1250, ... 10250 ms, two datagrams each.
    EXPECT_EQ(client->waitForUser(L"nobody", 10000, host), 404);
    int searches = 0;
    // The datagrams have queued up in the receiver during the wait, which took little real time.
    // 200 ms of silence ends the count.
    for (;;) {
        const std::string d = receiveOne(s, 200, ok);
        if (!ok)
            break;
        EXPECT_EQ(d, VekDiscoverDatagram::searchText());
        ++searches;
    }
    // 250 to 10250 ms in steps of 1000 are 11 searches, and each is sent twice.
    EXPECT_EQ(searches, 22);
    closesocket(s);
}

TEST_F(DiscoverNetns, AnnouncementsDriveTheStatusAndHookSequence)
{
    openLive();
    // Each step builds on what the one before left. The third is D1's unchanged list, sent again
    // to take anna back from D2, and the goodbye at the end comes from the host that D1 moved to
    // in the fourth.
    const std::vector<std::pair<std::string, const char*>> steps{
        {notifyText("D1", "anna,ben"), "127.0.0.1"},
        {notifyText("D2", "anna", 29832), "127.0.0.2"},
        {notifyText("D1", "anna,ben"), "127.0.0.1"},
        {notifyText("D1", "anna,ben", 29831), "127.0.0.3"}, // a new host that does not list the old one
        {byebyeText("D1"), "127.0.0.3"},
    };
    const std::vector<Events> expected{
        {"bus D1 1", "up D1 [anna,ben] 2", "bus D1 1"},
        {"remove D1 [anna] 1", "bus D2 1", "up D2 [anna] 1", "bus D2 1"},
        {"remove D2 [anna] 1", "add D1 [anna] 1", "bus D1 1"},
        {"bus D1 2", "down D1 [anna,ben] 2 lost", "bus D1 1", "up D1 [anna,ben] 2", "bus D1 1"},
        {"bus D1 3", "down D1 [anna,ben] 2 bye", "bus D1 3"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        sendDiscoveryDatagram(steps[i].first, steps[i].second);
        const Events got = log.waitFor(expected[i].size());
        for (const std::string& e : got)
            std::cout << "  " << e << "\n";
        EXPECT_EQ(got, expected[i]) << "step " << i;
        if (i == 3) {
            EXPECT_EQ(client->getHostname("D1"), "127.0.0.3:29831");
        }
    }
}

TEST_F(DiscoverNetns, CutAndEmptyDatagramsDoNotStopTheThread)
{
    LogCapture capture;
    openLive();
    std::string big = notifyText("D", "anna");
    big.resize(9000, ' ');
    sendDatagram(big, "127.0.0.1");
    sendDatagram("", "127.0.0.1");
    sendDatagram(notifyText("D", "anna"), "127.0.0.1");
    // These events belong to the third datagram, so the thread has survived the two before it,
    // neither of which left an event.
    EXPECT_EQ(log.waitFor(3), (Events{"bus D 1", "up D [anna] 1", "bus D 1"}));
    // The thread writes its closing line only when the client ends, so the last reference has to
    // go before the log is read.
    client->removeListener(&recorder);
    client.reset();
    const std::string text = capture.text(root);
    EXPECT_NE(text.find("ProcessPacket: failed data: 90"), std::string::npos) << text;
    EXPECT_NE(text.find("ProcessPacket: no data"), std::string::npos) << text;
    EXPECT_NE(text.find("DiscoverClient thread done"), std::string::npos) << text;
}

namespace {

/// A process of uid 65534 that sends datagrams to the discovery port from a
/// socket bound to port (0: any free one), with SO_REUSEADDR as discovery
/// sockets have, and keeps the socket open until it is ended.
class OtherUsersSender {
public:
    // Two pipes keep the processes in step: the child writes to m_sent once its datagrams are out,
    // then waits on m_done with its socket still open. The client judges a datagram by the owner
    // of the sending socket, so the socket must still exist when the client looks.
    OtherUsersSender(const std::vector<std::string>& datagrams, const char* to, uint16_t port)
    {
        if (::pipe(m_done) != 0 || ::pipe(m_sent) != 0) return;
        m_child = ::fork();
        if (m_child == 0) {
            ::close(m_done[1]); // so that the parent's close ends the read below
            // The group ids go first, since a process that has given up uid 0 may no longer change
            // them. The child leaves through _exit throughout, so it neither runs the test
            // program's exit handlers nor flushes its copied output buffers.
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
            const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
            const int on = 1;
            ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(port);
            if (::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ::_exit(3);
            in_addr via{};
            via.s_addr = ip("127.0.0.1");
            ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
            sockaddr_in dest{};
            dest.sin_family = AF_INET;
            dest.sin_addr.s_addr = ip(to);
            dest.sin_port = htons(VekDiscoverClient::kPort);
            for (const std::string& d : datagrams)
                ::sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
            const char sent = 's';
            if (::write(m_sent[1], &sent, 1) != 1) ::_exit(4);
            char byte;
            // Nothing is ever written to this pipe: the read blocks until the parent closes its
            // end, and then returns 0.
            if (::read(m_done[0], &byte, 1) < 0) ::_exit(5);
            ::_exit(0);
        }
        ::close(m_done[0]);
        // Cleared so that the destructor does not close the same number again, which could belong
        // to another file by then.
        m_done[0] = -1;
        char byte = 0;
        m_ok = ::read(m_sent[0], &byte, 1) == 1;
    }
    // The write end is closed before the wait, because that is what lets the child finish; the
    // other way round both would wait forever.
    ~OtherUsersSender()
    {
        ::close(m_done[1]);
        if (m_child > 0) ::waitpid(m_child, nullptr, 0);
        ::close(m_done[0]);
        ::close(m_sent[0]);
        ::close(m_sent[1]);
    }
    bool sent() const { return m_ok; }

private:
    int m_done[2]{-1, -1};
    int m_sent[2]{-1, -1};
    pid_t m_child{-1};
    bool m_ok{false};
};

} // namespace

TEST_F(DiscoverNetns, AnnouncementsOfAnotherLocalUserAreRefused)
{
    if (::geteuid() != 0)
        KIV_SKIP_OR_FAIL("only root can send as another uid");
    LogCapture capture;
    openLive();
    {
        // Another user on this machine announces a directory, and says goodbye to another.
        OtherUsersSender other({notifyText("D", "anna"), byebyeText("E")}, "239.255.255.251", 0);
        ASSERT_TRUE(other.sent());
        // A refused datagram leaves no event to wait for, so the thread gets a fixed time to read
        // both before the log is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(log.take(), Events{});
        EXPECT_EQ(client->getHostname("D"), "");
    }
    // This user's announcement of the same directory is heard.
    sendDiscoveryDatagram(notifyText("D", "anna"), "127.0.0.1");
    EXPECT_EQ(log.waitFor(3), (Events{"bus D 1", "up D [anna] 1", "bus D 1"}));
    {
        // A port that another user's socket shares (as every discovery socket
        // shares 1901) could be that user's: what comes from it is refused.
        SOCKET mine = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(mine, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = ip("127.0.0.1");
        ASSERT_EQ(::bind(mine, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t length = sizeof local;
        ::getsockname(mine, reinterpret_cast<sockaddr*>(&local), &length);
        OtherUsersSender sharing({}, "127.0.0.1", ntohs(local.sin_port));
        ASSERT_TRUE(sharing.sent());
        // The same directory with another port: if this were accepted, it would show as a move to
        // 29999.
        const std::string moved = notifyText("D", "anna", 29999);
        sockaddr_in dest{};
        dest.sin_family = AF_INET;
        dest.sin_addr.s_addr = ip("127.0.0.1");
        dest.sin_port = htons(VekDiscoverClient::kPort);
        ::sendto(mine, moved.data(), moved.size(), 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(log.take(), Events{});
        EXPECT_EQ(client->getHostname("D"), "127.0.0.1:29831");
        closesocket(mine);
    }
    client->removeListener(&recorder);
    client.reset();
    const std::string text = capture.text(root);
    EXPECT_NE(text.find("refused: its socket belongs to uid 65534"), std::string::npos) << text;
}

TEST_F(DiscoverNetns, PortHeldWithoutAddressReuseLeavesAnInertClient)
{
    // No SO_REUSEADDR on this socket, so the client cannot bind beside it even though its own
    // socket allows sharing. The log then names error 98, EADDRINUSE on Linux.
    SOCKET holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(1901);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    LogCapture capture;
    openLive();
    EXPECT_FALSE(client->hasSocket());
    std::wstring host;
    // Without a socket the calls still return normally: the look-up runs into its 100 ms on the
    // real clock, and the search gives 0.
    EXPECT_EQ(client->waitForUser(L"anna", 100, host), 404);
    EXPECT_EQ(client->sendSearch(), 0);
    sendDatagram(notifyText("D", "anna"), "127.0.0.1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(client->getHostname("D"), "");
    EXPECT_EQ(log.take(), Events{});
    client->removeListener(&recorder);
    client.reset();
    closesocket(holder);
    const std::string text = capture.text(root);
    EXPECT_NE(text.find("Failed to bind discovery socket: 98"), std::string::npos) << text;
}

TEST_F(DiscoverNetns, OwnAddressOfTheDirectoryBecomesLoopbackForGetHostname)
{
    if (run("ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up && "
            "ip addr add 10.77.0.1/24 dev v0") != 0)
        KIV_SKIP_OR_FAIL("no veth pair here");
    openLive();
    sendDatagram(notifyText("D", "anna"), "127.0.0.1", "10.77.0.1");
    // Waits until the announcement is fully handled; the events themselves do not matter here.
    log.waitFor(3);
    EXPECT_EQ(client->getHostname("D"), "127.0.0.1:29831");
    EXPECT_EQ(hostOf(L"anna"), L"10.77.0.1:29831");
}

TEST_F(DiscoverNetns, IdleClientSleepsUntilADatagramOrTheExpiryOfWhatItKnows)
{
    // Taken before the client starts, so that the difference is its threads alone and only their
    // wake-ups are counted.
    const std::set<pid_t> before = kiv::test::threadsOfThisProcess();
    openLive();
    sendDatagram(notifyText("D", "anna"), "127.0.0.1");
    log.waitFor(3);
    const std::set<pid_t> started = kiv::test::threadsStartedSince(before);
    ASSERT_FALSE(started.empty());
    // Lets the start and the announcement settle, so that their wake-ups stay out of the
    // measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A look every 2000 ms (addresses, expiries) is two wake-ups or more here;
    // the directory falls silent only after 50 s.
    const long wakeups =
        kiv::test::wakeupsDuring(started, [] { std::this_thread::sleep_for(std::chrono::milliseconds(4500)); });
    EXPECT_LT(wakeups, 2) << "the idle discovery thread keeps waking";
    // A datagram is still heard at once.
    log.take();
    const auto sent = std::chrono::steady_clock::now();
    sendDatagram(notifyText("E", "bert"), "127.0.0.1");
    EXPECT_FALSE(log.waitFor(1).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
}

TEST_F(DiscoverNetns, MembershipFollowsTheAddressList)
{
    setConfig(L"vek.listenAddress", L"0.0.0.0"); // open to the network: every local address
    if (run("ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up") != 0)
        KIV_SKIP_OR_FAIL("no veth pair here");
    g_tick = 100000;
    g_tickReads = 0;
    VekDiscoverClient::setTickSource(&countedFrozenTick);
    openLive();
    ASSERT_TRUE(waitUntil([] { return groupJoinedOn("lo"); }));
    // v0 is up but has no address yet, so there is nothing to join the group on.
    EXPECT_FALSE(groupJoinedOn("v0"));

    // A pass measures its 4000 ms from the tick it read when the last pass
    // ended, after the start-up searches. Two more reads than now (that one
    // and the loop's next look) mean the thread waits in its loop, so a move
    // of the tick from here on starts the next pass.
    auto threadInLoop = [] {
        const int seen = g_tickReads.load();
        return waitUntil([seen] { return g_tickReads.load() >= seen + 2; }, 6000);
    };
    auto nextPass = [] {
        // The tick moves before the datagram goes out, so the woken thread already finds the
        // interval passed. The text is no valid message and serves only to end the thread's sleep.
        g_tick += VekDiscoverClient::kRefreshMs;
        sendDatagram("wake", "127.0.0.1");
    };
    // A tick moved before the thread's first reads would become its starting point instead of
    // elapsed time, and the pass would not come.
    ASSERT_TRUE(waitUntil([] { return g_tickReads.load() >= 2; })) << "the thread reached its loop";
    ASSERT_EQ(run("ip addr add 10.77.0.1/24 dev v0"), 0);
    nextPass();
    EXPECT_TRUE(waitUntil([] { return groupJoinedOn("v0"); })) << "joined on the new address";
    ASSERT_TRUE(threadInLoop());
    ASSERT_EQ(run("ip addr add 10.77.0.2/24 dev v0"), 0); // a second address on the same interface
    nextPass();
    // v0 has joined already, so its membership cannot show that the pass is over; the two further
    // clock reads do.
    ASSERT_TRUE(threadInLoop());
    EXPECT_TRUE(groupJoinedOn("v0"));
    // Removes both addresses at once, so nothing is left on v0 to keep the membership for.
    ASSERT_EQ(run("ip addr flush dev v0"), 0);
    nextPass();
    EXPECT_TRUE(waitUntil([] { return !groupJoinedOn("v0"); })) << "left on the departed ones";
    EXPECT_TRUE(groupJoinedOn("lo"));

    // Announcements still come in on loopback after all that.
    sendDatagram(notifyText("D", "anna"), "239.255.255.251");
    EXPECT_EQ(log.waitFor(3), (Events{"bus D 1", "up D [anna] 1", "bus D 1"}));
}
