// The Pemko listener with device events written into a socket pair (no
// device is plugged in a test run), and once with udev's own monitor.

#include "ProcessTestSupport.h"

#include "kiv/launcher/IPemkoLauncher.h"
#include "kiv/launcher/PemkoEvents.h"
#include "kiv/launcher/PemkoUdevMonitor.h"

#include "kiv/foundation/CRegistry.h"

#include <QCoreApplication>
#include <QObject>

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const wchar_t* const kConfig = L"Software\\Dorvane\\Kiv\\Config";

/// Records the thread of every start it is asked for.
class RecordingLauncher : public IPemkoLauncher {
public:
    bool startPemkoSetup() override
    {
        // A start made wrongly on the listener's thread must be recorded and reported by the test,
        // not race with the main thread reading the list.
        std::lock_guard<std::mutex> lock(m_lock);
        m_threads.push_back(std::this_thread::get_id());
        return true;
    }
    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_threads;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::thread::id> m_threads;
};

/// Device events as datagrams of "NAME=value" texts, each ended by a 0 byte.
class SocketSource : public IPemkoDeviceSource {
public:
    // Takes over the descriptor; the destructor closes it.
    explicit SocketSource(int fd) : m_fd{fd} {}
    ~SocketSource() override { ::close(m_fd); }
    int fd() const override { return m_fd; }
    // Takes one datagram without blocking. No waiting event, a closed peer (0 bytes) and an error
    // all give false and leave device untouched.
    bool receive(PemkoDeviceProperties& device) override
    {
        char buffer[1024];
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return false;
        const std::string all(buffer, static_cast<std::size_t>(got));
        // Cuts the datagram at its 0 bytes. In "ACTION=add\0SUBSYSTEM=usb\0" the first end is 10,
        // the entry "ACTION=add" is stored as ACTION and add, and the next entry begins at 11. An
        // entry without "=" is skipped.
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = all.find('\0', at);
            const std::string entry = all.substr(at, end - at);
            const std::size_t equals = entry.find('=');
            if (equals != std::string::npos)
                device[entry.substr(0, equals)] = entry.substr(equals + 1);
            // A last entry without its 0 byte gives npos; adding 1 to that would wrap to 0 and
            // read the datagram again without end.
            at = end == std::string::npos ? all.size() : end + 1;
        }
        return true;
    }

private:
    int m_fd;
};

// Holds both ends of a socket pair: tests write events into m_pair[1], and the listener reads them
// from m_pair[0] once opener() has handed that end over. Starts arrive through m_mainThread and
// run when a test processes Qt events.
class PemkoEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureQtApplication();
        m_root = std::make_unique<TempRoot>();
        m_log = std::make_unique<LogCapture>();
        // SOCK_SEQPACKET keeps message boundaries, so one send is one event for one recv, and it
        // is connection-based, so closing one end is seen at the other.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, m_pair), 0);
    }
    void TearDown() override
    {
        // An end that was handed over or already closed is -1 and must not be closed again.
        if (m_pair[0] >= 0)
            ::close(m_pair[0]);
        if (m_pair[1] >= 0)
            ::close(m_pair[1]);
        m_log.reset();
        m_root.reset();
    }

    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
    static void setIds(const wchar_t* vendor, const wchar_t* product)
    {
        ASSERT_TRUE(CRegistry::getInstance()->setString(kConfig, L"tessaro.pemko.idVendor", vendor));
        ASSERT_TRUE(CRegistry::getInstance()->setString(kConfig, L"tessaro.pemko.idProduct", product));
    }

    /// Hands the reading end to the listener, once.
    PemkoEvents::SourceOpener opener()
    {
        return [this]() -> std::unique_ptr<IPemkoDeviceSource> {
            ++m_opened;
            // Ownership passes to the SocketSource, and the -1 keeps TearDown from closing the
            // descriptor a second time. A further call finds -1 and gets no source.
            const int fd = m_pair[0];
            m_pair[0] = -1;
            return fd < 0 ? nullptr : std::make_unique<SocketSource>(fd);
        };
    }

    void send(const std::string& action, const std::string& devtype, const std::string& vendor, const std::string& product)
    {
        // The 0 bytes are appended as characters; inside a string literal they would end the text
        // early.
        std::string event = "ACTION=" + action + '\0' + "SUBSYSTEM=usb" + '\0' + "DEVTYPE=" + devtype + '\0';
        // An empty vendor leaves the property out altogether, which differs from sending it empty.
        if (!vendor.empty())
            event += "idVendor=" + vendor + '\0';
        event += "idProduct=" + product + '\0';
        // MSG_NOSIGNAL turns a closed reading end into a failed send in place of a SIGPIPE that
        // would end the test program.
        ASSERT_EQ(::send(m_pair[1], event.data(), event.size(), MSG_NOSIGNAL), static_cast<ssize_t>(event.size()));
    }

    /// Waits up to timeoutMs until the listener has read everything sent.
    bool waitConsumed(int timeoutMs) const
    {
        const int64_t t0 = nowMillis();
        int unread = 0;
        // On a Unix socket SIOCOUTQ tells how much the peer has not read yet; it falls to 0 once
        // the listener has taken the event.
        while (::ioctl(m_pair[1], SIOCOUTQ, &unread) == 0 && unread > 0) {
            if (millisSince(t0) > timeoutMs)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return unread == 0;
    }

    /// Runs the main thread's events until done() or timeoutMs.
    static bool runEventsUntil(const std::function<bool()>& done, int timeoutMs)
    {
        const int64_t t0 = nowMillis();
        // The condition is tested before the time, so one that already holds succeeds without any
        // event being run.
        while (!done()) {
            if (millisSince(t0) > timeoutMs)
                return false;
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<LogCapture> m_log;
    int m_pair[2]{-1, -1};
    int m_opened{0};
    RecordingLauncher m_launcher;
    // Belongs to the thread that runs the tests, so calls posted to it are executed there, during
    // processEvents.
    QObject m_mainThread;
};

TEST_F(PemkoEventsTest, EachPlugOfTheDeviceStartsTheWizardOnTheMainThread)
{
    setIds(L"1b3f", L"2008");
    PemkoEvents events(&m_launcher, &m_mainThread, opener());
    // These six must be ignored. They are queued ahead of the good plug and read in order, so one
    // accepted by mistake would add a start to the count checked at the end.
    send("remove", "usb_device", "1b3f", "2008");
    send("change", "usb_device", "1b3f", "2008");
    send("add", "usb_interface", "1b3f", "2008");
    send("add", "usb_device", "046d", "2008");
    send("add", "usb_device", "", "2008");
    send("add", "usb_device", "1b3f", "20x8");
    send("add", "usb_device", "1b3f", "2008");
    ASSERT_TRUE(runEventsUntil([&] { return m_launcher.threads().size() >= 1; }, 10000));
    // A second plug, with its vendor in capitals, shows that the listener goes on after the first.
    send("add", "usb_device", "1B3F", "2008");
    ASSERT_TRUE(runEventsUntil([&] { return m_launcher.threads().size() >= 2; }, 10000));
    // Stopped before the last processEvents, so that no start can be posted after the count is
    // taken.
    events.stop();
    QCoreApplication::processEvents(); // whatever was still posted
    const std::vector<std::thread::id> threads = m_launcher.threads();
    ASSERT_EQ(threads.size(), 2u);
    for (const std::thread::id& id : threads)
        EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(m_log->count("[PemkoEvents::waitforPemkoEvents] Pemko device plugged in"), 2);
}

TEST_F(PemkoEventsTest, NothingStartsWhileTheMainThreadDoesNotRunItsEvents)
{
    setIds(L"1b3f", L"2008");
    {
        PemkoEvents events(&m_launcher, &m_mainThread, opener());
        send("add", "usb_device", "1b3f", "2008");
        // Read by the listener, which posts before it waits again and so
        // before it can answer the stop.
        ASSERT_TRUE(waitConsumed(5000));
        events.stop();
    }
    // The listener has accepted the plug and is gone, yet the start is still waiting in the main
    // thread's event queue.
    EXPECT_TRUE(m_launcher.threads().empty());
    // The posted start outlives the PemkoEvents object, which was destroyed at the end of the
    // block, so it must not depend on it.
    ASSERT_TRUE(runEventsUntil([&] { return !m_launcher.threads().empty(); }, 10000));
    EXPECT_EQ(m_launcher.threads().front(), std::this_thread::get_id());
}

TEST_F(PemkoEventsTest, WithoutIdsTheListenerWaitsOnlyForItsStop)
{
    // One id missing is enough to make the settings unusable.
    setIds(L"1b3f", L"");
    {
        PemkoEvents events(&m_launcher, &m_mainThread, opener());
    } // the destructor stops it
    // Read after the destructor has stopped the listener, so no opening can follow the check.
    EXPECT_EQ(m_opened, 0);
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[PemkoEvents::waitforPemkoEvents] Closing"), std::string::npos);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST_F(PemkoEventsTest, ASourceThatCannotBeOpenedEndsTheListener)
{
    setIds(L"1b3f", L"2008");
    PemkoEvents events(&m_launcher, &m_mainThread, [] { return std::unique_ptr<IPemkoDeviceSource>(); });
    events.stop();
    // Stopping again must do no harm, even for a listener that ended by itself; the destructor
    // stops it once more.
    events.stop();
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[PemkoEvents::waitforPemkoEvents] Cannot create event for pemko driver"), std::string::npos);
    // "Closing" is logged for an end by request, not for one by failure.
    EXPECT_EQ(log.find("Closing"), std::string::npos);
}

TEST_F(PemkoEventsTest, ASourceThatHungUpIsAFailedWait)
{
    setIds(L"1b3f", L"2008");
    ::close(m_pair[1]);
    // The number may be reused for another descriptor, which TearDown would then close.
    m_pair[1] = -1;
    PemkoEvents events(&m_launcher, &m_mainThread, opener());
    events.stop();
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[PemkoEvents::waitforPemkoEvents] Error while waiting for the driver events"), std::string::npos);
    EXPECT_EQ(log.find("Closing"), std::string::npos);
}

TEST_F(PemkoEventsTest, UdevsMonitorIsWaitedOnUntilTheStop)
{
    // Tried beforehand, because a machine without a udev monitor would make the listener end with
    // an error that says nothing about its waiting.
    if (!PemkoUdevMonitor::open())
        KIV_SKIP_OR_FAIL("no udev monitor here");
    setIds(L"1b3f", L"2008");
    // Without an opener the listener uses udev's monitor.
    PemkoEvents events(&m_launcher, &m_mainThread);
    events.stop();
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[PemkoEvents::waitforPemkoEvents] Closing"), std::string::npos);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    EXPECT_TRUE(m_launcher.threads().empty());
}

} // namespace
