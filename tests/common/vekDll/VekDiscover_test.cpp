// The exported discovery listener: registration and its single release,
// copies that share the client without hearing, listeners opened and closed
// inside a hook, the host look-up, and on the real client in a private
// network namespace the NOTIFY and BYEBYE that a socket of this user sends.

#include "kiv/vek/VekDiscover.h"

#include "kiv/vek/VekDiscoverClient.h"

#include "BusTestSupport.h"
#include "CiSkip.h"
#include "TempRoot.h"

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string notifyText(const std::string& id, const std::string& users, uint16_t port = 29831)
{
    return "NOTIFY 1.0\r\nServer: Kiv Vek Directory\r\nVersion: 2.0\r\nServerID: " + id + "\r\nPort: " +
           std::to_string(port) + "\r\nAliases: \r\nUsers: " + users + "\r\n\r\n";
}

std::string byebyeText(const std::string& id) { return "BYEBYE 1.0\r\nServerID: " + id + "\r\n\r\n"; }

// Every hook of every listener, in the order heard.
struct Heard {
    // Guards events, since on the real client the hooks run while the test's own thread polls the
    // list.
    std::mutex lock;
    std::vector<std::string> events;
    void add(const std::string& e)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(e);
    }
    // Swapping empties the list, so each call gives only what was heard since the one before and
    // an expectation covers a single step.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    // Polls for at most about three seconds (300 times 10 ms) and then returns whatever has come,
    // so a missing event shows up as a failed comparison and not as a hang. The break also leaves
    // the guard's scope; take() locks the same non-recursive mutex and would block if the guard
    // were still held.
    std::vector<std::string> waitFor(size_t count)
    {
        for (int i = 0; i < 300; ++i) {
            {
                std::lock_guard<std::mutex> guard(lock);
                if (events.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return take();
    }
};

class Listener : public VekDiscover {
public:
    Listener(Heard& heard, std::string tag, boost::shared_ptr<VekDiscoverClient> client)
        : VekDiscover(std::move(client)), m_heard(heard), m_tag(std::move(tag))
    {
    }
    // Leaves the choice of client to the base class; the network tests use this form.
    Listener(Heard& heard, std::string tag) : m_heard(heard), m_tag(std::move(tag)) {}
    // Closing here, and not only in the base destructor, ends the registration while the overrides
    // and m_tag still exist.
    ~Listener() override { close(); }

    int OnVekDirectoryUp(const char* id, const char** users, unsigned count) override
    {
        // Recorded before anything else, because the next steps may destroy this object; the list
        // belongs to the fixture and survives it.
        m_heard.add(m_tag + " up " + id + " " + joined(users, count));
        if (deleteSelfOnUp) {
            delete this; // nothing of the object is touched after this
            return 0;
        }
        // An empty std::function throws when called, hence the test.
        if (onUp)
            onUp();
        return 0;
    }
    int OnVekDirectoryDown(const char* id, const char** users, unsigned count, bool goodbye) override
    {
        // The suffix keeps the two ways of going down apart: "bye" when goodbye is set, "lost"
        // otherwise.
        m_heard.add(m_tag + " down " + id + " " + joined(users, count) + (goodbye ? " bye" : " lost"));
        return 0;
    }
    int OnAddUser(const char* id, const char** users, unsigned count) override
    {
        m_heard.add(m_tag + " add " + id + " " + joined(users, count));
        return 0;
    }
    int OnRemoveUser(const char* id, const char** users, unsigned count) override
    {
        m_heard.add(m_tag + " remove " + id + " " + joined(users, count));
        return 0;
    }

    /// Renames the listener in what it hears.
    void setTag(std::string tag) { m_tag = std::move(tag); }
    // Runs after the event is recorded, and not at all when deleteSelfOnUp is set.
    std::function<void()> onUp;
    /// Closes and destroys the listener inside its own hook.
    bool deleteSelfOnUp{false};

private:
    // Gives "anna,ben" for two users and an empty string for a count of 0, when the array is not
    // read.
    static std::string joined(const char** users, unsigned count)
    {
        std::string s;
        for (unsigned i = 0; i < count; ++i)
            s += (i ? "," : "") + std::string(users[i]);
        return s;
    }
    // Only a reference, so the Heard must outlive the listener.
    Heard& m_heard;
    std::string m_tag;
};

using Events = std::vector<std::string>;

class VekDiscoverOffline : public ::testing::Test {
protected:
    // Hands the datagram to the client directly, without a socket. The hooks have run by the time
    // this returns, so the offline tests call take() without waiting.
    void receive(const std::string& datagram)
    {
        client->handleDatagram(datagram.data(), datagram.size(), inet_addr("127.0.0.1"));
    }
    /// A held reference less than use_count gives: the listeners' own.
    long references() const { return client.use_count() - 1; }

    TempRoot root;
    Heard heard;
    // The fixture's own reference, which references() subtracts. Declared after heard and
    // therefore released before it.
    boost::shared_ptr<VekDiscoverClient> client = VekDiscoverClient::createOffline();
};

} // namespace

// Tags the listeners "1", "2", ... by ascending address.
template <typename... L>
void tagByAddress(L*... listeners)
{
    std::vector<Listener*> all{listeners...};
    // std::less orders pointers to unrelated objects consistently, which the built-in < does not
    // promise. The tests call this again after adding a listener, since the new address may fall
    // before, between or after the others and shift the numbers.
    std::sort(all.begin(), all.end(), std::less<Listener*>());
    for (size_t i = 0; i < all.size(); ++i)
        all[i]->setTag(std::to_string(i + 1));
}

TEST_F(VekDiscoverOffline, ListenersHearInAddressOrderAndALaterOneOnlyWhatFollows)
{
    auto a = std::make_unique<Listener>(heard, "", client);
    auto b = std::make_unique<Listener>(heard, "", client);
    tagByAddress(a.get(), b.get());
    receive(notifyText("D", "anna,ben"));
    EXPECT_EQ(heard.take(), (Events{"1 up D anna,ben", "2 up D anna,ben"}));
    // Opened when D is already up. No "up" for it appears in the next list, so a new listener is
    // not told of directories already known.
    Listener late(heard, "", client);
    tagByAddress(a.get(), b.get(), &late);
    receive(byebyeText("D"));
    EXPECT_EQ(heard.take(), (Events{"1 down D anna,ben bye", "2 down D anna,ben bye", "3 down D anna,ben bye"}))
        << "the late listener hears the BYEBYE, in its place by address";
}

TEST_F(VekDiscoverOffline, CloseReleasesOnceAndCopiesShareTheClientWithoutHearing)
{
    auto original = std::make_unique<Listener>(heard, "O", client);
    EXPECT_EQ(references(), 1);
    {
        // Copies only the VekDiscover part of the listener: it takes a reference of its own to the
        // client but no registration.
        VekDiscover copy(*original);
        EXPECT_TRUE(copy.isOpen());
        EXPECT_EQ(references(), 2);
        receive(notifyText("D", "anna"));
        EXPECT_EQ(heard.take(), (Events{"O up D anna"})) << "a copy is not registered";
        char* host = copy.getHostname("D");
        ASSERT_NE(host, nullptr);
        EXPECT_STREQ(host, "127.0.0.1:29831");
        // The string belongs to the caller and is released with free(), not delete.
        std::free(host);
        copy.close();
        // The second close must not release again: the count goes from 2 to 1, not to 0.
        copy.close();
        EXPECT_EQ(references(), 1);
    }
    // D is already known with anna, so a second NOTIFY is heard as a change and names just the new
    // user.
    receive(notifyText("D", "anna,ben"));
    EXPECT_EQ(heard.take(), (Events{"O add D ben"})) << "closing the copy leaves the original registered";

    VekDiscover assigned(client);
    // The target already holds a reference. It has to give that up for the new one: 2 is the
    // original's plus this one, and a leaked one would make it 3.
    assigned = *original;
    EXPECT_EQ(references(), 2);
    original->close();
    original->close();
    EXPECT_FALSE(original->isOpen());
    EXPECT_EQ(references(), 1) << "one release for two closes";
    receive(byebyeText("D"));
    EXPECT_EQ(heard.take(), Events{});
    EXPECT_EQ(original->getHostname("D"), nullptr) << "closed";
    // The destructor closes a third time; the count below is still 1, the one held by assigned.
    original.reset();
    assigned = assigned; // self-assignment keeps the reference
    EXPECT_EQ(references(), 1);
}

TEST_F(VekDiscoverOffline, HostnameIsACopyThatOutlivesTheDirectory)
{
    Listener listener(heard, "O", client);
    receive(notifyText("D", "anna", 29900));
    // Taken while D is up and read after its BYEBYE, so the text cannot point into the client's
    // own entry.
    char* host = listener.getHostname("D");
    receive(byebyeText("D"));
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host, "127.0.0.1:29900");
    std::free(host);
    EXPECT_EQ(listener.getHostname("D"), nullptr) << "gone";
    EXPECT_EQ(listener.getHostname("nobody"), nullptr);
    EXPECT_EQ(listener.getHostname(nullptr), nullptr);
}

TEST_F(VekDiscoverOffline, HooksMayOpenAndCloseListenersWithoutDeadlock)
{
    Listener* first = new Listener(heard, "F", client);
    Listener* second = new Listener(heard, "S", client);
    // Which object has the lower address is up to the allocator. After the swap first may carry
    // the tag "S", so the checks below cut off the tag.
    if (std::less<Listener*>()(second, first))
        std::swap(first, second); // first hears before second
    std::unique_ptr<Listener> opened;
    first->onUp = [&] {
        // The NOTIFY for E further down runs this hook again; without the test, reset() would
        // replace the listener opened the first time.
        if (!opened)
            opened.reset(new Listener(heard, "N", client));
        second->close(); // its turn in this event would come next
    };
    receive(notifyText("D", "anna"));
    std::vector<std::string> got = heard.take();
    // One event only: second was closed before its turn, and the listener opened in the hook does
    // not hear the event under way.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(1), " up D anna");
    receive(notifyText("D", "anna,ben"));
    got = heard.take();
    EXPECT_EQ(got.size(), 2u) << "the first and the one opened in its hook";
    for (const std::string& e : got)
        EXPECT_EQ(e.substr(1), " add D ben");

    // A listener closing and destroying itself in its own hook.
    Listener* self = new Listener(heard, "X", client);
    self->deleteSelfOnUp = true;
    receive(notifyText("E", "cid"));
    // Drops the "up" events for E, among them the last one X may be heard in.
    heard.take();
    receive(byebyeText("E"));
    for (const std::string& e : heard.take())
        EXPECT_NE(e[0], 'X');
    delete first;
    delete second;
    opened.reset();
    // References closed inside a hook go on a thread of their own.
    for (int i = 0; i < 200 && client.use_count() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The one left is the fixture's own reference.
    EXPECT_EQ(client.use_count(), 1);
}

namespace {

// Only the presence of the variable counts; its value is not looked at.
bool inOwnNetwork() { return std::getenv("KIV_IN_NETNS") != nullptr; }

class VekDiscoverNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inOwnNetwork())
            GTEST_SKIP() << "runs in its own network namespace (vek_netns_tests)";
    }
    TempRoot root;
    Heard heard;
};

} // namespace

TEST_F(VekDiscoverNetns, NotifyAndByebyeReachListenersInAddressOrder)
{
    auto a = std::make_unique<Listener>(heard, "");
    auto b = std::make_unique<Listener>(heard, "");
    tagByAddress(a.get(), b.get());
    sendDiscoveryDatagram(notifyText("DN", "anna"), "127.0.0.1");
    // The datagram arrives through a socket, so the events have to be waited for.
    EXPECT_EQ(heard.waitFor(2), (Events{"1 up DN anna", "2 up DN anna"}));
    char* host = a->getHostname("DN");
    ASSERT_NE(host, nullptr);
    EXPECT_STREQ(host, "127.0.0.1:29831");
    std::free(host);

    Listener late(heard, "");
    tagByAddress(a.get(), b.get(), &late);
    sendDiscoveryDatagram(byebyeText("DN"), "127.0.0.1");
    const Events byes = heard.waitFor(3);
    EXPECT_EQ(byes, (Events{"1 down DN anna bye", "2 down DN anna bye", "3 down DN anna bye"}));
}

TEST_F(VekDiscoverNetns, LastListenerClosedInItsHookReleasesTheClientElsewhere)
{
    boost::weak_ptr<VekDiscoverClient> weak;
    {
        Listener* only = new Listener(heard, "O");
        // The shared pointer returned here is a temporary that ends with the statement. Keeping it
        // would hold the client alive, and the wait below could never succeed.
        weak = VekDiscoverClient::instance();
        // Must be set before the datagram is sent, or the hook could run without deleting the
        // listener.
        only->deleteSelfOnUp = true; // the only reference goes inside the hook
        sendDiscoveryDatagram(notifyText("DX", "anna"), "127.0.0.1");
        heard.waitFor(1);
    }
    bool gone = false;
    // Waits up to about three seconds, as the release need not be finished when the event is
    // heard.
    for (int i = 0; i < 300 && !gone; ++i) {
        gone = weak.expired();
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << "the client and its thread went without a deadlock";
    Listener again(heard, "A"); // a new client
    EXPECT_TRUE(again.isOpen());
}
