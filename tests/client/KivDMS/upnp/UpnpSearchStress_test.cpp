// Searches of a control point while players browse the device and the stack
// moves to another address, built with -fsanitize=thread
// (UpnpSearchStressTsan.cmake) and run in the test's own network namespace
// (run_in_netns.sh): a search must never meet the mini server's start or
// stop, which closes and opens again the socket the search is sent on.
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpDevice.h"
#include "kiv/dms/UpnpService.h"
#include "kiv/dms/UpnpWebServer.h"
#include "kiv/upnp/UpnpStack.h"

#include "CiSkip.h"
#include "TempRoot.h"
#include "UpnpTestSupport.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kServerType[] = "urn:schemas-upnp-org:device:MediaServer:1";
const char kDirectoryType[] = "urn:schemas-upnp-org:service:ContentDirectory:1";
// The action list is empty although Browse is served: the players post straight to the control
// path and do not read this description.
const char kScpd[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                     "<specVersion><major>1</major><minor>0</minor></specVersion><actionList/>"
                     "<serviceStateTable/></scpd>";

/// A ContentDirectory whose Browse answers one fixed item.
class BrowsedDirectory : public UpnpService {
public:
    BrowsedDirectory() : UpnpService(kDirectoryType, "urn:upnp-org:serviceId:ContentDirectory", "ContentDirectory", kScpd)
    {
        // Runs for many players at once, and so captures nothing and touches nothing but its own
        // request.
        addAction("Browse", [](UpnpActionRequest* request) {
            IXML_Document* result = upnpadapter::actionResult(request);
            UpnpAddToActionResponse(&result, "Browse", kDirectoryType, "Result", "<DIDL-Lite><item id=\"1\"/></DIDL-Lite>");
            UpnpAddToActionResponse(&result, "Browse", kDirectoryType, "NumberReturned", "1");
            // UpnpAddToActionResponse takes the address of the pointer and may create the
            // document, so the result is handed back to the request afterwards.
            upnpadapter::setActionResult(request, result);
        });
    }
};

// Atomic because the callback counts on the library's threads while the test thread reads.
std::atomic<int> g_found{0};

// Counts search results and ignores the other events the client is sent. One search can bring
// several results, so the total says that answers came, not how many searches were answered.
int countAnswers(Upnp_EventType type, const void*, void*)
{
    if (type == UPNP_DISCOVERY_SEARCH_RESULT)
        ++g_found;
    return 0;
}

/// The device on the stack's present address; rebuilt after a move.
class Server {
public:
    Server() { start(); }
    // Also runs after an explicit stop(), where resetting the empty pointers does nothing.
    ~Server() { stop(); }
    void start()
    {
        // The web server has to exist before the device, which is built with it.
        m_web = UpnpWebServer::getInstance(true);
        std::list<UpnpDevice::ServicePtr> services = {boost::make_shared<BrowsedDirectory>()};
        m_device = boost::make_shared<UpnpDevice>("Kiv", m_web, services);
        // Address and port are asked for once the device is up, and written under the lock because
        // the players read them all the while.
        std::lock_guard<std::mutex> hold(m_lock);
        m_host = UpnpGetServerIpAddress();
        m_port = UpnpGetServerPort();
    }
    void stop()
    {
        // The reverse of start(): the device goes before the web server it uses. Host and port
        // keep their old values, so until the next start() the players call an address that no
        // longer answers, and those calls are not counted.
        m_device.reset();
        m_web.reset();
    }
    // Copies both under one lock, so a player never pairs the new host with the old port.
    std::pair<std::string, uint16_t> where()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return {m_host, m_port};
    }

private:
    boost::shared_ptr<UpnpWebServer> m_web;
    boost::shared_ptr<UpnpDevice> m_device;
    // Guards m_host and m_port alone; the two pointers are touched only by the test's own thread.
    std::mutex m_lock;
    std::string m_host;
    uint16_t m_port{0};
};

class UpnpSearchStressNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            KIV_SKIP_OR_FAIL("runs only inside its own network namespace (run_in_netns.sh)");
        // SSDP over lo, the namespace's only interface.
        ASSERT_EQ(std::system("ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo"), 0);
    }
    TempRoot m_root;
};

TEST_F(UpnpSearchStressNetns, TwoHundredSearchesWhileFiftyClientsBrowseAndTheStackMoves)
{
    // The stack is acquired twice, for the device and for the control point, and released twice at
    // the end.
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpStack::acquire("127.0.0.1", 0), UPNP_E_SUCCESS); // the control point's
    UpnpClient_Handle handle = -1;
    ASSERT_EQ(UpnpStack::addClientListener(countAnswers, nullptr, &handle), UPNP_E_SUCCESS);
    Server server;

    std::atomic<int> searched{0}, refused{0}, browsed{0};
    std::atomic<bool> searchesDone{false};
    std::vector<std::thread> searchers, players;
    for (int t = 0; t < 4; ++t)
        searchers.emplace_back([&] {
            // Four threads with 50 searches each make the 200 of the final count.
            for (int i = 0; i < 50; ++i) {
                // A search may meet the move between reading the handle and sending.
                const int rc = UpnpStack::search(UpnpStack::clientHandle(), 1, kServerType, nullptr);
                // Raises exactly one of the two counters, so their sum is the number of searches
                // made.
                ++(rc == UPNP_E_SUCCESS ? searched : refused);
            }
        });
    for (int p = 0; p < 50; ++p)
        players.emplace_back([&] {
            // The time limit ends the loop even if the searches hang.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!searchesDone && std::chrono::steady_clock::now() < until) {
                // Asked for anew in each round, since the server may have moved since the last.
                const auto [host, port] = server.where();
                const std::string answer = upnptest::soapCall(
                    host, port, "/ContentDirectory/control", kDirectoryType, "Browse",
                    "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter>"
                    "<StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>");
                // Counts whole answers only: the status and the number from the handler's result
                // both have to be there.
                if (upnptest::httpStatus(answer) == 200 && answer.find("NumberReturned>1<") != std::string::npos)
                    ++browsed;
            }
        });

    // Twice while they run, the server follows an address change.
    for (const char* address : {"127.0.0.2", "127.0.0.1"}) {
        // Gives searches and browsing time to run on the present address before it is taken away.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        // The device is gone before the stack moves and is built again after it, so it comes up on
        // the new address.
        server.stop();
        ASSERT_EQ(UpnpStack::moveTo(address), UPNP_E_SUCCESS);
        server.start();
        EXPECT_EQ(server.where().first, address);
    }
    for (auto& searcher : searchers)
        searcher.join();
    // Set only after the last search, so that the players keep the device busy for as long as
    // searches are sent.
    searchesDone = true;
    for (auto& player : players)
        player.join();

    EXPECT_EQ(searched + refused, 200);
    EXPECT_GE(searched, 150) << "only a search that met a move may be refused";
    EXPECT_GT(g_found, 0) << "the device answered the searches";
    // One answer per player on average, not one from each.
    EXPECT_GE(browsed, 50);
    const auto [host, port] = server.where();
    // After both moves the device must still answer at its last address. The handler does not look
    // at the arguments, so ObjectID alone will do.
    EXPECT_EQ(upnptest::httpStatus(upnptest::soapCall(host, port, "/ContentDirectory/control", kDirectoryType, "Browse",
                                                      "<ObjectID>0</ObjectID>")),
              200);

    // Takes the device down before the releases below; left to the destructor, it would go only
    // after the stack had been released.
    server.stop();
    UpnpStack::removeClientListener(countAnswers, nullptr);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
    EXPECT_EQ(UpnpStack::release(), UPNP_E_SUCCESS);
}

} // namespace
