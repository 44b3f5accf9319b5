// Stream starts, reuse and pre-emption against a stand-in streaming service
// ("KivStreamer") on the bus of a private network namespace.
#include "kiv/contracts/StartStreamFromId.h"
#include "kiv/streamerproxy/CKivStreamerInterface.h"
#include "kiv/streamerproxy/DirectStreamProxy.h"
#include "kiv/streamerproxy/ProfileInfo.h"
#include "kiv/streamerproxy/StreamConnection.h"
#include "kiv/streamerproxy/StreamProxyManager.h"

#include "kiv/foundation/StreamStartFailure.h"

#include "ProfileTestSupport.h"
#include "ProxyBusFixture.h"
#include "RelayTestSupport.h"
#include "CiSkip.h"
#include "TempRoot.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kiv::streamerproxy;
using kiv::streamerproxy::test::OneShotEncoder;

namespace {

// Encodes a successful start into out, in the layout the service answers with. Apart from the
// port, the answer is the same for all callers, so the port tells a test which start a connection
// got its parameters from: 31000 is the fixture's, while 31500 and 31600 are set by single tests.
void startedOn(VARIANT& out, LONG port)
{
    kiv::contracts::StartStreamFromIdAnswer answer;
    answer.host = L"127.0.0.1";
    answer.port = port;
    answer.durationMs = 60000;
    answer.seekable = true;
    HeldVariant spec;
    VUtil::CreateArray(spec.v, VT_VARIANT, 2);
    VUtil::PutPair_long(spec.v, 0, L"abps", 64000);
    VUtil::PutPair_long(spec.v, 1, L"vbps", 136000);
    answer.streamSettings = kiv::contracts::WireValue::takeOver(spec.v);
    kiv::contracts::encode(answer, out);
}

// The callback handed to ReuseOrStartStream. It ignores its argument and answers true, so a false
// result in a test comes from the start itself and not from here.
bool connected(bool) { return true; }

/// An HTTP encoder on 127.0.0.1 (port 0) answering every connection with
/// answer, for a bounded count of connections and time.
class RepeatEncoder {
public:
    explicit RepeatEncoder(std::string answer) : m_answer(std::move(answer))
    {
        // Fills port by reference and has to run before the thread starts, because serve() copies
        // m_listener into its poll entry once and does not look at it again.
        m_listener = kiv::streamerproxy::test::listenLoopback(port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RepeatEncoder()
    {
        // The order matters: serve() sees the flag after at most one 100 ms poll when idle, and
        // the listener is closed once the thread has gone. Closing it earlier would leave the
        // thread polling a descriptor number that the process may already have given to something
        // else.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    uint16_t port{0};

private:
    void serve()
    {
        pollfd entry{m_listener, POLLIN, 0};
        // Each pass adds 100 to waited whether or not it slept, so the loop makes at most 600
        // passes. That is about a minute when nobody connects, and less waiting when connections
        // come in.
        for (int waited = 0, served = 0; waited < 60000 && !m_stop && served < 16; waited += 100) {
            // Covers the timeout (0) and a poll error (-1) alike: both go round again, which is
            // where m_stop is looked at.
            if (::poll(&entry, 1, 100) <= 0)
                continue;
            const int socket = ::accept(m_listener, nullptr, nullptr);
            if (socket < 0)
                continue;
            // The request is read before the answer goes out. On Linux, closing a socket that
            // still holds unread data resets the connection, and the player could then lose the
            // answer.
            kiv::streamerproxy::test::readRequestHead(socket, m_stop);
            ::send(socket, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
            ::close(socket);
            ++served;
        }
    }

    std::string m_answer;
    int m_listener{-1};
    // Written by the destructor's thread and read by the serving thread, hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// A player's connection over 127.0.0.1: its end and the accepted end
/// (the relay's), or false (nothing left open) when it could not be made.
bool connectPlayer(int& player, int& accepted)
{
    uint16_t port = 0;
    const int listener = kiv::streamerproxy::test::listenLoopback(port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    player = ::socket(AF_INET, SOCK_STREAM, 0);
    // One thread can do both ends, because the kernel completes the connection from the listener's
    // backlog before accept is called. The listener is then dropped; an accepted socket lives on
    // without it.
    const bool joined = ::connect(player, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    accepted = joined ? ::accept(listener, nullptr, nullptr) : -1;
    ::close(listener);
    // accepted is -1 here, whether connect or accept failed, so the player's end is the one
    // descriptor left to close.
    if (accepted < 0)
        ::close(player);
    return accepted >= 0;
}

/// One player's fetch of path through a direct relay: what the player got.
std::string fetchThroughRelay(StreamProxyManager* manager, const std::string& path, std::size_t expected)
{
    // Plays both sides of one request: the relay runs in a thread of its own while this thread
    // acts as the player. A failed connection gives a text that matches no HTTP answer, so the
    // caller's comparison fails with a readable message.
    int player = -1;
    int accepted = -1;
    if (!connectPlayer(player, accepted))
        return "(no connection)";
    auto relay = std::make_unique<DirectStreamProxy>(accepted, manager);
    std::thread connection([&relay] { relay->RunConnection(); });
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(player, request.data(), request.size(), MSG_NOSIGNAL);
    // Callers that compare the whole answer pass its exact size. The test of refusals passes 4096,
    // since it looks for parts of an answer whose length it does not know. The wait is limited to
    // 30 s.
    const std::string got = kiv::streamerproxy::test::readPlayer(player, expected, 30000);
    ::close(player);
    // The thread uses relay through a reference, so it must be joined before relay is reset. The
    // player's end is closed first, so that a relay still waiting on the player sees the
    // connection end and the join can return.
    connection.join();
    relay.reset();
    return got;
}

class StreamStartNetns : public ProxyBusFixture {
protected:
    void SetUp() override
    {
        ProxyBusFixture::SetUp();
        // A skip or fatal failure in the base's SetUp returns from that function alone, so it has
        // to be asked for here. manager then stays null, which TearDown checks before destroying
        // the instance.
        if (IsSkipped() || HasFatalFailure())
            return;
        manager = StreamProxyManager::getInstance(proxy.get());
        // Kept so that the stress-ng test can put the machine's own reading back in place of the
        // fed one.
        realLoad = manager->cpuLoad;
        // load is the busy share in percent, so 60 means 40 % idle. It is atomic because a relay's
        // thread may read it while the test's thread sets it.
        manager->cpuLoad = [this] { return load.load(); };
        // In kbps, as the pre-emption test's sum shows (230 less a guest's 200000 bps leaves 30).
        // A test that needs a shortage lowers it.
        manager->setUploadSpeed(1000, true);
        // Defaults for the tests: a start succeeds on port 31000, a stop succeeds, and the library
        // calls the medium a video. A later reply() for the same method replaces them.
        streamer.reply(L"StartStreamFromId", 0, [](VARIANT& out) { startedOn(out, 31000); });
        streamer.reply(L"StopStreams", 0);
        media.reply(L"GetMediumInfoFromId", 0, [](VARIANT& out) { StubServices::pairs(out, {{L"mediatype", L"video"}}); });
    }
    // The manager was given a raw pointer to the proxy, so it is destroyed before the base takes
    // down what it set up.
    void TearDown() override
    {
        if (manager)
            StreamProxyManager::destroyInstance();
        ProxyBusFixture::TearDown();
    }

    // Registers a session of user ann with one video entry, medium 1 as E0, which is the pair
    // connection() asks for. An empty guest makes it the owner's own session; with a name such as
    // bob the admission rules for guests apply.
    std::shared_ptr<ProfileInfo> profile(const std::wstring& key, const std::wstring& guest = L"", bool keep = false)
    {
        HeldVariant list;
        makeProfile(list.v, {{L"bitrate", L"800000"}, {L"videoTransport", L"http"}});
        SessionRegistration registration;
        registration.sessionKey = key;
        registration.user = L"ann";
        registration.guest = guest;
        registration.keepOtherSessions = keep;
        // registration points at list and does not own it, so list has to stay alive until
        // registerProfileInfo has returned.
        registration.profile = &list.v;
        const auto session = ProfileInfo::registerProfileInfo(registration);
        session->setEntries({StreamEntry{L"1", L"E0", false, L"/m/a.avi", 800, 60000}});
        return session;
    }
    // Makes a fresh connection for the same medium at each call, which stands for another request.
    // Being made does not list it with the manager; ReuseOrStartStream or RegisterConnection has
    // to run first.
    std::shared_ptr<StreamConnection> connection(const std::shared_ptr<ProfileInfo>& session)
    {
        return std::make_shared<StreamConnection>(*manager, session, L"1", L"E0");
    }

    TempRoot root;
    StreamProxyManager* manager{nullptr};
    std::function<int()> realLoad;
    std::atomic<int> load{0};
};

} // namespace

TEST_F(StreamStartNetns, AFetchWithinTheWindowReusesTheStreamAndALaterOneStartsAnother)
{
    // apart is in seconds, the unit of startTime. 30 lies inside the window for reuse and 50
    // outside it; the exact limit between them is not pinned here.
    struct Case {
        int64_t apart;
        int starts;
    } cases[] = {{30, 1}, {50, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apart);
        const auto session = profile(L"REUSE" + std::to_wstring(c.apart));
        const int before = streamer.calls(L"StartStreamFromId");
        auto first = connection(session);
        ASSERT_TRUE(first->ReuseOrStartStream(connected));
        EXPECT_EQ(first->params().encoderPort, 31000);
        EXPECT_FALSE(first->params().isAudio);
        // Ages the first stream instead of waiting. With 30 the second request finds it young
        // enough and the count stays at 1; with 50 a second start is made. The port is 31000
        // either way, so the count is what tells the two apart.
        first->startTime -= c.apart;
        auto second = connection(session);
        ASSERT_TRUE(second->ReuseOrStartStream(connected));
        EXPECT_EQ(streamer.calls(L"StartStreamFromId") - before, c.starts);
        EXPECT_EQ(second->params().encoderPort, 31000);
    }
}

// Players of one session (the media server's, shared by every TV of a
// model) each get a stream of their own, told apart by the streaming
// service, which stops and takes over only the same player's streams; and a
// session that keeps its user's other sessions says so, so that another
// player's stream is not stopped for it. One engine for two TVs, or the
// same-user rule on everything, cut each earlier player when the next began.
TEST_F(StreamStartNetns, EachPlayerOfASessionGetsAStreamOfItsOwn)
{
    const struct {
        const char* what;
        const wchar_t* second;
        bool keep;
        int starts;
    } cases[] = {
        {"the same player again", L"10.9.0.1", false, 1},
        {"another player", L"10.9.0.2", true, 2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring key = L"PLAYERS" + std::to_wstring(n++);
        const auto session = profile(key, L"", c.keep);
        const int before = streamer.calls(L"StartStreamFromId");
        std::vector<std::wstring> keys;
        // The first turn is the same in both cases, and the second is either that player again or
        // another one. The address has to be set before the start, since it takes part in the key
        // the service receives.
        for (const wchar_t* address : {L"10.9.0.1", c.second}) {
            auto player = connection(session);
            player->setPlayerAddress(address);
            ASSERT_TRUE(player->ReuseOrStartStream(connected));
            HeldVariant sent;
            streamer.input(L"StartStreamFromId", sent.v);
            // Slot 2 carries the key that the service tells players apart by. When the stream is
            // reused no new call is made, so the second turn reads the first start's input again.
            keys.push_back(VUtil::GetElementWString(sent.v, 2));
            EXPECT_EQ(VUtil::GetElement_bool(sent.v, 17), c.keep);
        }
        EXPECT_EQ(streamer.calls(L"StartStreamFromId") - before, c.starts);
        if (c.starts == 2) {
            // Two players give two keys, and the first is checked to begin with the session's own
            // key (PLAYERS1 in this case), so it can still be traced to its session.
            EXPECT_NE(keys[0], keys[1]);
            EXPECT_EQ(keys[0].rfind(key, 0), 0u);
        }
    }
}

TEST_F(StreamStartNetns, ConcurrentRequestsOfOneStreamMakeOneStart)
{
    // A slow start, so that every request comes while it runs.
    streamer.reply(L"StartStreamFromId", 0, [](VARIANT& out) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        startedOn(out, 31500);
    });
    const auto session = profile(L"CONCURRENT");
    constexpr int kRequests = 8;
    std::vector<std::shared_ptr<StreamConnection>> requests;
    for (int i = 0; i < kRequests; ++i)
        requests.push_back(connection(session));
    std::atomic<int> ran{0};
    std::vector<std::thread> threads;
    for (const auto& request : requests)
        threads.emplace_back([&ran, request] { ran += request->ReuseOrStartStream(connected) ? 1 : 0; });
    for (std::thread& thread : threads)
        thread.join();
    // All eight report success though one of them asked the service. The others waited for that
    // start and took its parameters, which port 31500 shows, since the fixture's default is 31000.
    EXPECT_EQ(ran, kRequests);
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);
    for (const auto& request : requests)
        EXPECT_EQ(request->params().encoderPort, 31500);
}

TEST_F(StreamStartNetns, AStartThatFailsLeavesTheWaitingRequestToStartItsOwn)
{
    // Holds the first start inside the service until the test lets go. The handler gives up by
    // itself after 1000 turns of 10 ms, about 10 s, so a failing test does not hang.
    std::atomic<bool> release{false};
    streamer.reply(L"StartStreamFromId", 503, [&release](VARIANT&) {
        for (int i = 0; i < 1000 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    const auto session = profile(L"FAILING");
    auto first = connection(session);
    auto second = connection(session);
    std::atomic<int> firstResult{-1};
    std::thread failing([&] { firstResult = first->ReuseOrStartStream(connected) ? 1 : 0; });
    // Makes sure that the first request is the one inside the failing start. Replacing the reply
    // before this point could let it succeed.
    ASSERT_TRUE(streamer.waitCalls(L"StartStreamFromId", 1, 10000));
    // Applies to the next call; the one already held still ends with 503.
    streamer.reply(L"StartStreamFromId", 0, [](VARIANT& out) { startedOn(out, 31600); });
    std::atomic<int> secondResult{-1};
    std::thread waiting([&] { secondResult = second->ReuseOrStartStream(connected) ? 1 : 0; });
    // The second request may or may not be waiting by now. Either way it has to make a start of
    // its own, so the results below do not depend on which thread is faster.
    release = true;
    failing.join();
    waiting.join();
    EXPECT_EQ(firstResult, 0);
    EXPECT_FALSE(manager->isConnectionListed(*first));
    EXPECT_EQ(secondResult, 1);
    EXPECT_EQ(second->params().encoderPort, 31600) << "never the failed start's parameters";
    // One call that failed and one that succeeded: the failure is neither shared with the second
    // request nor retried for the first.
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 2);
}

TEST_F(StreamStartNetns, TheOwnersStreamPreemptsGuestsWhenTheUploadIsShort)
{
    auto guest = connection(profile(L"GUEST", L"bob"));
    // The guest's running stream is put together by hand, without asking the service. That is why
    // the count of starts further down is 1, the owner's alone, and why id 77 is easy to recognise
    // in the stop.
    StreamParams running;
    running.encoderHost = L"127.0.0.1";
    running.encoderPort = 30000;
    running.streamId = 77;
    guest->setParams(running);
    guest->speedBps = 200000;
    guest->startTime = std::time(nullptr);
    guest->RegisterConnection();
    // Tells the manager that a stream runs; the streamStopped at the end of the test takes the
    // same argument and balances it.
    manager->streamStarted(false);
    manager->setUploadSpeed(230, true); // 30 kbps left beside the guest
    auto owner = connection(profile(L"OWNER"));
    ASSERT_TRUE(owner->ReuseOrStartStream(connected));
    ASSERT_EQ(streamer.calls(L"StopStreams"), 1);
    HeldVariant stopped, entry;
    // StopStreams takes an array with one entry for each stream to stop, and an entry holds the
    // stream's id and then the reason. One entry with id 77 shows that the guest was stopped and
    // nothing else.
    streamer.input(L"StopStreams", stopped.v, 0);
    ASSERT_EQ(VUtil::GetArrayLength(stopped.v), 1);
    VUtil::GetElement_VARIANT(stopped.v, 0, entry.v);
    EXPECT_EQ(VUtil::GetElement_long(entry.v, 0), 77);
    EXPECT_EQ(VUtil::GetElementWString(entry.v, 1), CKivStreamerInterface::kMainUserReason);
    // The guest's connection is marked as well, so its own side learns of the end and not the
    // service alone.
    EXPECT_TRUE(guest->ended);
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);

    // With enough bandwidth nobody is stopped.
    manager->setUploadSpeed(5000, true);
    auto second = std::make_shared<StreamConnection>(*manager, profile(L"OWNER2"), L"1", L"E0");
    ASSERT_TRUE(second->ReuseOrStartStream(connected));
    EXPECT_EQ(streamer.calls(L"StopStreams"), 1);
    manager->streamStopped(false);
}

TEST_F(StreamStartNetns, ARefusedGuestStartsNothing)
{
    manager->streamStarted(true);
    // Leaves 40 % idle, too little for a guest's video beside the stream already running. The
    // refusal has to come before the service is asked, and must leave no listed connection that a
    // later request could try to reuse.
    load = 60;
    auto guest = connection(profile(L"REFUSED", L"bob"));
    EXPECT_FALSE(guest->ReuseOrStartStream(connected));
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 0);
    EXPECT_FALSE(manager->isConnectionListed(*guest));
    manager->streamStopped(true);
}

TEST_F(StreamStartNetns, UnderAFullLoadAGuestsVideoIsRefusedAndTheOwnerStillStarts)
{
    load = 100;
    manager->streamStarted(true);
    // 504 is the manager's own code for a refusal. A player refused through the relay sees HTTP
    // 503 instead, as APlayerWhoseStreamIsNotStartedIsToldWhy checks.
    EXPECT_EQ(manager->CheckStreaming(L"GUESTKEY", L"bob", false, 100), 504);
    // The owner starts under the same full load, so the limit applies to the guest and is not a
    // general stop.
    auto owner = connection(profile(L"OWNERKEY"));
    EXPECT_TRUE(owner->ReuseOrStartStream(connected));
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);
    manager->streamStopped(true);
}

// The same with the machine's own load reading under stress-ng.
TEST_F(StreamStartNetns, UnderRealProcessorLoadAGuestsVideoIsRefusedAndTheOwnerStillStarts)
{
    if (system("command -v stress-ng >/dev/null 2>&1") != 0) {
        // A missing tool fails the test where CI is "true", so that the check cannot drop out
        // there unnoticed; on a developer's machine it is skipped.
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "stress-ng is not installed";
        GTEST_SKIP() << "stress-ng is not installed";
    }
    // sysconf gives -1 when it cannot tell, so at least one worker is asked for.
    const long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const pid_t stress = fork();
    ASSERT_GE(stress, 0);
    if (stress == 0) {
        const std::string workers = std::to_string(cpus);
        // The 20 s limit ends the workers even if a failed assertion leaves the test before
        // endStress runs.
        execlp("stress-ng", "stress-ng", "--cpu", workers.c_str(), "--timeout", "20s", "--quiet",
               static_cast<char*>(nullptr));
        // Reached if execlp fails. _exit leaves the child without running the exit handlers and
        // static destructors it copied from the test process.
        _exit(127);
    }
    manager->cpuLoad = realLoad;
    int idle = 100;
    // Waits at most 30 times 500 ms, 15 s, and stops as soon as less than half of the processor
    // time is idle. This stays within the workers' 20 s.
    for (int i = 0; i < 30 && idle >= 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        idle = 100 - realLoad();
    }
    const auto endStress = [stress] {
        kill(stress, SIGTERM);
        waitpid(stress, nullptr, 0);
    };
    // A machine the workers cannot load (its processors shared with other
    // machines) says nothing of the admission; the fed load above checks it.
    if (idle >= 50) {
        // The workers are ended and reaped before the skip leaves the test, so they do not load
        // the tests that follow.
        endStress();
        KIV_ALLOWED_SKIP("the processor never got busy (" << idle << " % idle under stress-ng)");
    }
    manager->streamStarted(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the load is measured since the last reading
    EXPECT_EQ(manager->CheckStreaming(L"GUESTKEY", L"bob", false, 100), 504);
    auto owner = connection(profile(L"OWNERKEY"));
    EXPECT_TRUE(owner->ReuseOrStartStream(connected));
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);
    manager->streamStopped(true);
    endStress();
}

TEST_F(StreamStartNetns, AStreamStartedBeforeItsPlayerIsSharedByTheNextRegistrationAndThePlayer)
{
    const auto session = profile(L"PRESTART");
    // Has neither session nor medium yet; PreStartStream brings both, as at a registration that
    // comes before any player.
    auto early = std::make_shared<StreamConnection>(*manager, nullptr, L"", L"E0");
    ASSERT_TRUE(early->PreStartStream(L"1", session, false, false, 0, true));
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);
    EXPECT_FALSE(early->starting);
    EXPECT_TRUE(early->closed) << "no player yet";
    EXPECT_EQ(early->params().encoderPort, 31000);
    EXPECT_TRUE(manager->isConnectionListed(*early));

    // A second registration within 5 s takes the running stream's parameters.
    auto again = std::make_shared<StreamConnection>(*manager, nullptr, L"", L"E0");
    ASSERT_TRUE(again->PreStartStream(L"1", session, false, false, 1, true));
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);
    EXPECT_EQ(again->params().encoderPort, 31000);
    EXPECT_FALSE(again->starting);

    // The player that comes then reuses it.
    auto player = connection(session);
    // An ordinary request for the same session, medium and entry. It finds the stream started
    // early, so one call to the service has served three connections.
    ASSERT_TRUE(player->ReuseOrStartStream(connected));
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);
    EXPECT_EQ(player->params().encoderPort, 31000);
}

TEST_F(StreamStartNetns, APlayerThroughTheRelayReusesTheStreamWithinTheWindowAndStartsAnotherAfter)
{
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    // Has to answer more than once: a reused stream still means a new HTTP connection to the
    // engine. Two cases with two fetches make four, well under its limit of 16.
    RepeatEncoder engine(answer);
    const LONG port = engine.port;
    streamer.reply(L"StartStreamFromId", 0, [port](VARIANT& out) { startedOn(out, port); });
    struct Case {
        int64_t apart;
        int starts;
    } cases[] = {{30, 1}, {50, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apart);
        const std::wstring key = L"RELAYED" + std::to_wstring(c.apart);
        const auto session = profile(key);
        // The relay gets nothing but the URL, whose first part is this key. Registering it and
        // checking it here keeps an unknown session from being mistaken for a failure of reuse.
        manager->RegisterSessionUser(L"ann", key, L"", false);
        ASSERT_TRUE(manager->IsValidSession(key));
        const std::string path =
            "/" + kiv::platform::wideToUtf8(key) + "/" + std::to_string(session->profileId()) + "/E0/x.avi";
        const int before = streamer.calls(L"StartStreamFromId");
        ASSERT_EQ(fetchThroughRelay(manager, path, answer.size()), answer);
        EXPECT_EQ(streamer.calls(L"StartStreamFromId") - before, 1);
        // The connection stays listed after its player has left, which is what makes reuse
        // possible. Filtering by key leaves the streams of the earlier case at their own age.
        for (const auto& listed : manager->connections())
            if (listed->sessionKey() == key)
                listed->startTime -= c.apart;
        ASSERT_EQ(fetchThroughRelay(manager, path, answer.size()), answer);
        EXPECT_EQ(streamer.calls(L"StartStreamFromId") - before, c.starts);
    }
}

TEST_F(StreamStartNetns, ARelayedPlayerTakesOverTheStreamItsRegistrationStarted)
{
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    RepeatEncoder engine(answer);
    const LONG port = engine.port;
    streamer.reply(L"StartStreamFromId", 0, [port](VARIANT& out) { startedOn(out, port); });
    const std::wstring key = L"REGISTERED";
    const auto session = profile(key);
    manager->RegisterSessionUser(L"ann", key, L"", false);
    ASSERT_TRUE(manager->IsValidSession(key));
    // Does what a registration does: it launches the stream for entry E0 before there is a player,
    // and the fetch below asks for the same entry.
    auto early = std::make_shared<StreamProxy>(key, true, manager);
    ASSERT_TRUE(early->launchStream(session, session->profileId(), false, ProxyMediumInfo(L"1"), L"E0"));
    // The launch runs on after launchStream returns, so the count is read once it has finished.
    ASSERT_TRUE(early->waitLaunched(20000));
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);
    const std::string path =
        "/" + kiv::platform::wideToUtf8(key) + "/" + std::to_string(session->profileId()) + "/E0/x.avi";
    ASSERT_EQ(fetchThroughRelay(manager, path, answer.size()), answer);
    EXPECT_EQ(streamer.calls(L"StartStreamFromId"), 1);
}

// A session without stream entries (the media server's: RegisterProfile
// then GetStreamURL) leaves the medium's kind to the library, and the engine
// is started for that kind: a song as audio (its profile's audio container),
// a video as video. Deciding "video" for want of an entry sent songs as
// MPEG-TS with AAC under an .mp3 URL.
TEST_F(StreamStartNetns, ARelayedMediumWithoutEntryIsStartedAsTheLibrarysKind)
{
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
    RepeatEncoder engine(answer);
    const LONG port = engine.port;
    streamer.reply(L"StartStreamFromId", 0, [port](VARIANT& out) { startedOn(out, port); });
    const struct {
        const wchar_t* mediaType;
        bool audio;
    } cases[] = {{L"audio.file", true}, {L"video.file", false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.mediaType));
        const std::wstring type = c.mediaType;
        media.reply(L"GetMediumInfoFromId", 0,
                    [type](VARIANT& out) { StubServices::pairs(out, {{L"title", L"t"}, {L"mediaType", type}}); });
        const std::wstring key = L"NOENTRIES" + std::to_wstring(n++);
        HeldVariant list;
        makeProfile(list.v, {{L"bitrate", L"1500"}, {L"audioTransport", L"http"}, {L"videoTransport", L"http"}});
        // Registered by hand because profile() would set an entry, and the entry would then decide
        // the medium's kind in place of the library.
        SessionRegistration registration;
        registration.sessionKey = key;
        registration.user = L"ann";
        registration.profile = &list.v;
        const auto session = ProfileInfo::registerProfileInfo(registration);
        manager->RegisterSessionUser(L"ann", key, L"", false);
        // With no entry to name, the URL carries the medium itself: MK7 reaches the service as K7,
        // the M being a mark in front of the id. The name ends in .mp3 in both cases, so it cannot
        // be what decides between audio and video.
        const std::string path =
            "/" + kiv::platform::wideToUtf8(key) + "/" + std::to_string(session->profileId()) + "/MK7/live.mp3";
        const int before = streamer.calls(L"StartStreamFromId");
        ASSERT_EQ(fetchThroughRelay(manager, path, answer.size()), answer);
        ASSERT_EQ(streamer.calls(L"StartStreamFromId") - before, 1);
        HeldVariant sent;
        streamer.input(L"StartStreamFromId", sent.v);
        EXPECT_EQ(kiv::platform::wideToUtf8(VUtil::GetElementWString(sent.v, 3)), "K7");
        // Slot 8 tells the service whether to start the engine for audio.
        EXPECT_EQ(VUtil::GetElement_bool(sent.v, 8), c.audio);
    }
}

// A player whose stream is not started hears so, with the reason, and when
// the refusal may pass, when to come back; a close without a word left it
// waiting, or retrying at once.
TEST_F(StreamStartNetns, APlayerWhoseStreamIsNotStartedIsToldWhy)
{
    // told is the text the service sends along with its code, or null for none; reason is what
    // must appear in the player's answer. retry is true for the refusal by load, which passes when
    // the load falls, and false for the two failed starts.
    const struct {
        const char* what;
        const wchar_t* guest;
        int load;
        int code;
        const wchar_t* told;
        const char* reason;
        bool retry;
    } cases[] = {
        {"a guest's video without idle processor time", L"bob", 60, 503, nullptr, "Not enough idle processor time", true},
        {"a launch that the streaming service fails", L"", 0, 503, nullptr, "The stream could not be started", false},
        {"a medium that does not open", L"", 0, kiv::foundation::kMediumUnreadable, L"Failed to open Cut.mp4: broken",
         "The stream could not be started: Failed to open Cut.mp4: broken", false},
    };
    manager->streamStarted(true); // another stream runs
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        load = c.load;
        const wchar_t* told = c.told;
        streamer.reply(L"StartStreamFromId", c.code, [told](VARIANT& out) {
            if (!told)
                return;
            // The service's text goes back as an array of one string. Without it the player gets
            // the general sentence; with it the text follows after a colon, as in the third case.
            VUtil::CreateVariantArray(out, 1);
            VUtil::PutElement_wstring(out, 0, told);
        });
        const std::wstring key = L"NOTSTARTED" + std::to_wstring(n++);
        const auto session = profile(key, c.guest);
        manager->RegisterSessionUser(L"ann", key, L"", false);
        const std::string path =
            "/" + kiv::platform::wideToUtf8(key) + "/" + std::to_string(session->profileId()) + "/E0/x.avi";
        const std::string got = fetchThroughRelay(manager, path, 4096);
        // The status line with its line end is 34 characters long. It is the same in all three
        // cases, also for kMediumUnreadable, so the service's own code does not reach the player
        // as a status.
        EXPECT_EQ(got.substr(0, 34), "HTTP/1.1 503 Service Unavailable\r\n") << got;
        EXPECT_NE(got.find(c.reason), std::string::npos) << got;
        // The leading line break ties the match to the start of a header line, so the words inside
        // the reason's text would not count.
        EXPECT_EQ(got.find("\r\nRetry-After: ") != std::string::npos, c.retry) << got;
    }
    manager->streamStopped(true);
}

// A player's own connection (a player on the local network, straight to the
// machine's port) is found by its stream URL while its stream runs, so that
// the player can pause and seek it through the streaming service; a URL of
// another medium of the session, and the URL once the player left, find none.
TEST_F(StreamStartNetns, APlayersDirectConnectionIsFoundByItsUrlWhileItPlays)
{
    // A live engine output: the answer's head and a first piece, then the
    // connection is held open, as a live stream is while it plays.
    OneShotEncoder engine("HTTP/1.1 200 OK\r\nContent-Type: video/mpeg\r\n\r\nlive", 0,
                          OneShotEncoder::Then::holdUntilRelease);
    const LONG port = engine.port;
    streamer.reply(L"StartStreamFromId", 0, [port](VARIANT& out) { startedOn(out, port); });
    const std::wstring key = L"DIRECTID";
    const auto session = profile(key);
    // Gives the session a second medium, so that the E1 address below names something that exists
    // in the session but is not playing.
    session->setEntries({StreamEntry{L"1", L"E0", false, L"/m/a.avi", 800, 60000},
                         StreamEntry{L"2", L"E1", false, L"/m/b.avi", 800, 60000}});
    manager->RegisterSessionUser(L"ann", key, L"", false);
    const std::wstring base = L"http://127.0.0.1:80/" + key + L"/" + std::to_wstring(session->profileId()) + L"/";

    int player = -1;
    int accepted = -1;
    ASSERT_TRUE(connectPlayer(player, accepted));
    // Unlike in fetchThroughRelay, no thread is started here for the connection; accept sees to
    // its running, and the test is left with a shared pointer.
    const std::shared_ptr<DirectStreamProxy> relay = DirectStreamProxy::accept(accepted, manager);
    ASSERT_TRUE(relay);
    const std::string request = "GET /" + kiv::platform::wideToUtf8(key) + "/" +
                                std::to_string(session->profileId()) + "/E0/x.ts HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(player, request.data(), request.size(), MSG_NOSIGNAL);
    // Once the piece has arrived the stream is surely running, so the lookup below cannot come too
    // early.
    EXPECT_NE(kiv::streamerproxy::test::readPlayer(player, 4, 10000).find("live"), std::string::npos);

    HeldVariant sent;
    streamer.input(L"StartStreamFromId", sent.v);
    // Slot 1 holds the stream's id as sent to the service. FindStreamId must give the same one,
    // since that is the id a pause or seek has to name.
    const int32_t started = VUtil::GetElement_long(sent.v, 1);
    int32_t found = 0;
    EXPECT_EQ(manager->FindStreamId(base + L"E0/x.ts", found), 0);
    EXPECT_EQ(found, started);
    EXPECT_NE(found, 0);
    EXPECT_EQ(manager->FindStreamId(base + L"E1/x.ts", found), 404);

    ::close(player);
    engine.release();
    bool gone = false;
    // The relay notices the player's departure in its own time, so the lookup is repeated for up
    // to 200 times 50 ms, 10 s, until it answers 404.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = manager->FindStreamId(base + L"E0/x.ts", found) == 404;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the stream of a player that left is still found";
}

TEST_F(StreamStartNetns, TheStartFilledFromTheProfileIsWhatTheServiceGetsAndANamelessHostIsLocalhost)
{
    struct Case {
        bool forceTranscoding;
        const wchar_t* guest;
        bool keep;
        bool audio;
        const wchar_t* host;
        const wchar_t* expectedHost;
    } cases[] = {
        {false, L"", false, false, L"127.0.0.1", L"127.0.0.1"},
        {true, L"bob", true, true, L"127.0.0.1", L"127.0.0.1"},
        {false, L"", true, false, L"", L"localhost"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::wstring host = c.host;
        streamer.reply(L"StartStreamFromId", 0, [host](VARIANT& out) {
            startedOn(out, 31000);
            VUtil::PutElement_wstring(out, 0, host);
        });
        HeldVariant list, resolved;
        // The two profiles differ by videoCodec, which is in the resolved one alone. Finding h264
        // in the call therefore proves which of them was sent.
        makeProfile(list.v, {{L"bitrate", L"800000"}});
        makeProfile(resolved.v, {{L"bitrate", L"800000"}, {L"videoCodec", L"h264"}});
        SessionRegistration registration;
        registration.sessionKey = L"FILLED" + std::to_wstring(n++);
        registration.user = L"ann";
        registration.guest = c.guest;
        registration.keepOtherSessions = c.keep;
        registration.profile = &list.v;
        registration.resolved = &resolved.v;
        const auto session = ProfileInfo::registerProfileInfo(registration);
        StartedStream started;
        ASSERT_EQ(StreamConnection::StartProfileStream(*session, L"PLAYERKEY", L"7", 2500, c.audio, c.forceTranscoding,
                                                       started),
                  0);
        EXPECT_EQ(started.host, c.expectedHost);
        EXPECT_EQ(started.port, 31000);
        HeldVariant sent, device;
        streamer.input(L"StartStreamFromId", sent.v);
        // The call has a fixed number of slots, 0 to 18, and the service reads them by position. A
        // slot added or moved in the middle would shift the ones behind it.
        ASSERT_EQ(VUtil::GetArrayLength(sent.v), 19);
        EXPECT_EQ(VUtil::GetElementWString(sent.v, 0), L"ann");
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 1), started.streamId);
        // The key given to StartProfileStream goes out as it is, not the session's own key
        // (FILLED0 in the first case).
        EXPECT_EQ(VUtil::GetElementWString(sent.v, 2), L"PLAYERKEY");
        EXPECT_EQ(VUtil::GetElementWString(sent.v, 3), L"7");
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 4), 0);
        EXPECT_EQ(VUtil::GetElement_long(sent.v, 5), 2500);
        VUtil::GetElement_VARIANT(sent.v, 6, device.v);
        // The device's resolved profile, left to the service's defaults by a forced transcoding.
        std::wstring codec;
        if (c.forceTranscoding)
            EXPECT_EQ(device.v.vt, VT_EMPTY);
        else
            EXPECT_TRUE(VUtil::FindPair_string(device.v, L"videoCodec", codec) && codec == L"h264");
        EXPECT_EQ(VUtil::GetElementWString(sent.v, 7), c.guest);
        EXPECT_EQ(VUtil::GetElement_bool(sent.v, 8), c.audio);
        // These eight slots stay empty in a start filled from a profile. They still have to be
        // present, so that the flag for keeping other sessions lands in slot 17.
        for (LONG slot = 9; slot <= 16; ++slot) {
            HeldVariant empty;
            VUtil::GetElement_VARIANT(sent.v, slot, empty.v);
            EXPECT_EQ(empty.v.vt, VT_EMPTY) << slot;
        }
        EXPECT_EQ(VUtil::GetElement_bool(sent.v, 17), c.keep);
    }
}
