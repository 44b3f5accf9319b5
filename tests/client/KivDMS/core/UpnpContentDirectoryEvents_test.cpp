// The content directory's events on the real stack, inside the test's own
// network namespace (run_in_netns.sh): a subscriber on loopback gets the
// system update id at once, and a new one after the library changed, no
// more often than the moderation gap allows.
#include "kiv/dms/UpnpConnectionManager.h"
#include "kiv/dms/UpnpContentDirectory.h"
#include "kiv/dms/UpnpDevice.h"
#include "kiv/dms/UpnpLibrary.h"
#include "kiv/dms/UpnpWebServer.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "UpnpTestSupport.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace upnptest;

namespace {

const char kHost[] = "127.0.0.1";
// Serves both as the gap set on the directory and as the yardstick for the timing checks: an
// immediate event must arrive in under 400 ms, and the check for a stray event waits three gaps,
// 1200 ms.
constexpr std::chrono::milliseconds kGap{400};

/// The text of element name in an event body; "<none>" when it is missing.
std::string variable(const std::string& notify, const std::string& name)
{
    // A plain text search, not an XML parse, so an element written with attributes would not be
    // found. For "<A>42</A>" and name "A", open is found at 0 and close at 5, so the text is 5 - 0
    // - 3 = 2 characters long.
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const std::size_t at = notify.find(open);
    if (at == std::string::npos) return notify.find("<" + name + "/>") != std::string::npos ? "" : "<none>";
    const std::size_t end = notify.find(close, at);
    return end == std::string::npos ? "<none>" : notify.substr(at + open.size(), end - at - open.size());
}

class UpnpContentDirectoryEventsNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This check comes before anything is built. GoogleTest still calls TearDown when SetUp
        // ends early, and the resets there then act on null pointers.
        if (!std::getenv("KIV_IN_NETNS"))
            KIV_SKIP_OR_FAIL("runs only inside its own network namespace (run_in_netns.sh)");
        m_library = boost::make_shared<UpnpLibrary>(kHost, 0);
        m_server = UpnpWebServer::getInstance(true);
        m_directory = boost::make_shared<UpnpContentDirectory>();
        // Set before the device takes the service, so that no event goes out under another gap.
        m_directory->setEventGap(kGap);
        m_device = boost::make_shared<UpnpDevice>(
            "Kiv events", m_server,
            std::list<UpnpDevice::ServicePtr>{m_directory, boost::make_shared<UpnpConnectionManager>()});
        // Read once the server and device exist; subscribe() needs it for the request and its Host
        // header.
        m_port = UpnpGetServerPort();
    }
    void TearDown() override
    {
        // Released in the reverse of the order in SetUp: the device was built from the server and
        // the services, so it lets go of them first, and the library goes last.
        m_device.reset();
        m_directory.reset();
        m_server.reset();
        m_library.reset();
    }

    // Sends a raw SUBSCRIBE whose CALLBACK names the listener's port, so the listener must already
    // exist. Returns the whole HTTP answer for the caller to check.
    std::string subscribe(const OneShotListener& listener, const std::string& service = "ContentDirectory")
    {
        return httpExchange(kHost, m_port,
                            "SUBSCRIBE /" + service + "/event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                                "\r\nCALLBACK: <http://127.0.0.1:" + std::to_string(listener.port()) +
                                "/notify>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\nConnection: close\r\n\r\n");
    }

    // Declared first and therefore destroyed last, after the shared pointers below.
    TempRoot m_root;
    boost::shared_ptr<UpnpLibrary> m_library;
    boost::shared_ptr<UpnpWebServer> m_server;
    boost::shared_ptr<UpnpContentDirectory> m_directory;
    boost::shared_ptr<UpnpDevice> m_device;
    uint16_t m_port{0};
};

TEST_F(UpnpContentDirectoryEventsNetns, ASubscriberGetsTheUpdateIdAtOnceAndEachChangeModerated)
{
    using Clock = std::chrono::steady_clock;
    OneShotListener listener;
    const std::string answer = subscribe(listener);
    ASSERT_EQ(200, httpStatus(answer)) << answer;
    EXPECT_NE(answer.find("SID: uuid:"), std::string::npos) << answer;

    const std::string initial = listener.receive(5000);
    // rfind with position 0 matches only at the start, so this is a "starts with" test. It is
    // fatal because the later steps compare against this event.
    ASSERT_EQ(0u, initial.rfind("NOTIFY /notify", 0)) << "the subscription's initial event: " << initial;
    const uint64_t first = m_directory->getSystemUpdateIdValue();
    EXPECT_EQ(std::to_string(first), variable(initial, "SystemUpdateID")) << initial;
    EXPECT_EQ("", variable(initial, "ContainerUpdateIDs")) << initial;

    // A change with no event in the gap goes out at once.
    const Clock::time_point changed = Clock::now();
    m_directory->libraryChanged();
    const std::string second = listener.receive(3000);
    const Clock::time_point secondAt = Clock::now();
    const uint64_t renewed = m_directory->getSystemUpdateIdValue();
    EXPECT_GT(renewed, first);
    EXPECT_EQ(std::to_string(renewed), variable(second, "SystemUpdateID")) << second;
    EXPECT_LT(secondAt - changed, kGap) << "not held back";

    // A burst inside the gap: one event at its end, with the last id.
    for (int i = 0; i < 5; ++i) m_directory->libraryChanged();
    const uint64_t last = m_directory->getSystemUpdateIdValue();
    // Five calls after renewed must give five new ids; a value made from the clock in whole
    // seconds alone would repeat here.
    EXPECT_EQ(renewed + 5, last) << "each change a new id, even within one second";
    const std::string third = listener.receive(3000);
    const Clock::time_point thirdAt = Clock::now();
    EXPECT_EQ(std::to_string(last), variable(third, "SystemUpdateID")) << third;
    // Both times are taken on receipt, not on sending. If the second event was read a little late,
    // the interval looks shorter than it was, hence the 50 ms of tolerance: 350 ms is enough.
    EXPECT_GE(thirdAt - secondAt, kGap - std::chrono::milliseconds(50)) << "no sooner than the gap";
    EXPECT_EQ("", listener.receive(static_cast<int>(kGap.count()) * 3)) << "one event for the whole burst";
}

TEST_F(UpnpContentDirectoryEventsNetns, AConnectionManagerSubscriberGetsItsThreeVariables)
{
    OneShotListener listener;
    const std::string answer = subscribe(listener, "ConnectionManager");
    ASSERT_EQ(200, httpStatus(answer)) << answer;
    const std::string initial = listener.receive(5000);
    ASSERT_EQ(0u, initial.rfind("NOTIFY /notify", 0)) << "taken and answered, not left silent: " << initial;
    EXPECT_EQ("0", variable(initial, "CurrentConnectionIDs")) << initial;
    EXPECT_EQ("", variable(initial, "SinkProtocolInfo")) << initial;
    // Presence is checked apart from content, so a failure tells a missing variable from a wrong
    // list.
    EXPECT_NE("<none>", variable(initial, "SourceProtocolInfo")) << initial;
    EXPECT_NE(std::string::npos, variable(initial, "SourceProtocolInfo").find("http-get:*:audio/mpeg:")) << initial;
}

} // namespace
