// The root device on the real stack, inside the test's own network
// namespace (run_in_netns.sh): what control points fetch, call and subscribe.
#include "kiv/dms/UpnpDevice.h"
#include "kiv/dms/UpnpLibrary.h"
#include "kiv/dms/UpnpMediaReceiverRegistrar.h"
#include "kiv/dms/UpnpWebImage.h"
#include "kiv/dms/UpnpWebMemory.h"
#include "kiv/dms/UpnpWebVirtualFolder.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/upnp/UpnpStack.h"

#include "CiSkip.h"
#include "LoopbackConnect.h"
#include "LogCapture.h"
#include "TempRoot.h"
#include "UpnpTestSupport.h"

#include <upnp/ixml.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace upnptest;

namespace {

const char kHost[] = "127.0.0.1";
const char kRegistrarType[] = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

// Moves on by one character after a hit, so overlapping hits count: "aa" is found twice in "aaa".
int occurrences(const std::string& text, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// Holds a complete running server for each test. The layers depend on each other: the stack first,
// then the web server, which cannot start without it, then the services and the device. Tests that
// need a restart call stop() and start() themselves.
class UpnpDeviceNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            KIV_SKIP_OR_FAIL("runs only inside its own network namespace (run_in_netns.sh)");
        // The installation is the build: its bin/ holds the icons.
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", utf8ToWide(KIV_DMS_INSTALL_DIR));
        start();
    }
    void TearDown() override { stop(); }

    void start()
    {
        // Port 0 leaves the choice to the stack, which is why m_port is read only after the start.
        m_library = boost::make_shared<UpnpLibrary>(kHost, 0);
        m_server = UpnpWebServer::getInstance(true);
        // The order matters: the description lists the services in it, and one test takes the
        // registrar as the last element.
        m_services = {makeContentDirectory(), makeConnectionManager(), boost::make_shared<UpnpMediaReceiverRegistrar>()};
        // The name holds markup characters and a control character that XML does not allow. The
        // description must show them as &lt;, &gt;, &amp; and U+FFFD.
        m_device = boost::make_shared<UpnpDevice>("Kiv <test> & co\x07", m_server, m_services);
        m_port = UpnpGetServerPort();
    }
    // Releases in the reverse order of start(). Resetting empty pointers and clearing an empty
    // list do nothing, so TearDown may call it again after a test already did.
    void stop()
    {
        m_device.reset();
        m_services.clear();
        m_server.reset();
        m_library.reset();
    }

    std::string get(const std::string& path, const std::string& headers = "") { return httpGet(kHost, m_port, path, headers); }

    TempRoot m_root;
    boost::shared_ptr<UpnpLibrary> m_library;
    boost::shared_ptr<UpnpWebServer> m_server;
    // Kept beside the device so that tests can compare what is served with what each service
    // object returns.
    std::list<UpnpDevice::ServicePtr> m_services;
    boost::shared_ptr<UpnpDevice> m_device;
    uint16_t m_port{0};
};

/// Records the remaining path of every get-info.
struct RecordingFolder : UpnpWebVirtualFolder {
    explicit RecordingFolder(const std::string& path) : UpnpWebVirtualFolder(path)
    {
        // The lambda holds this, so the folder must stay where it is while the server can call it.
        // Returning -1 reports that there is no such file, so the request ends once its path is
        // recorded.
        getInfo = [this](void*, const char* rest, UpnpFileInfo*) {
            last = rest;
            return -1;
        };
    }
    // Written while the server handles a request, so it is read only after get() has returned.
    std::string last;
};

using kiv::test::connectFrom;

// True only if one send call took all the bytes. MSG_NOSIGNAL makes a connection closed by the
// peer a false result instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

/// One answer from fd (all until the end of the stream without a length).
std::string readAnswer(int fd, int timeoutMs = 5000)
{
    return readHttpMessage(fd, timeoutMs, false);
}

/// Whether the peer closed fd within timeoutMs (anything still sent is read first).
bool closedWithin(int fd, int timeoutMs)
{
    // Fixed once, so data that keeps arriving does not extend the wait: with 2000 ms and a read
    // after 500 ms, the next poll gets about 1500 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The test of left comes first because a negative timeout would make poll wait without
        // end. A poll error counts as not closed.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[4096];
        // 0 is an orderly close and a negative value an error such as a reset; both mean that the
        // connection is gone.
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            return true;
    }
}

// Looks only at the header part, so a body with the same words does not count. The comparison is
// case-sensitive, and an empty answer gives false.
bool saysClose(const std::string& answer)
{
    return answer.substr(0, answer.find("\r\n\r\n")).find("CONNECTION: close") != std::string::npos;
}

/// A registrar action as an HTTP/1.1 player sends it, with extra header lines.
std::string isAuthorized(uint16_t port, const std::string& headers = "", const char* version = "HTTP/1.1")
{
    // Built first because Content-Length is taken from its size. The length is the last header
    // line, which the chunked test uses to cut it off. Each line passed in headers must bring its
    // own line end.
    const std::string body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                             "<s:Body><u:IsAuthorized xmlns:u=\"urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1\">"
                             "<DeviceID></DeviceID></u:IsAuthorized></s:Body></s:Envelope>";
    return std::string("POST /MediaReceiverRegistrar/control ") + version + "\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPACTION: \"" + kRegistrarType
        + "#IsAuthorized\"\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Needs both the HTTP status and the result value 1, since an answer may carry 200 without the
// expected result.
bool authorized(const std::string& answer)
{
    return httpStatus(answer) == 200 && answer.find("dt:dt=\"int\">1</Result>") != std::string::npos;
}

} // namespace

TEST_F(UpnpDeviceNetns, DescriptionDocumentIsServedAtTheRoot)
{
    const std::string response = get("/");
    ASSERT_EQ(httpStatus(response), 200) << response;
    EXPECT_NE(response.find("text/xml; charset=\"UTF-8\""), std::string::npos);
    const std::string body = httpBody(response);
    // The served text must be the device's own, byte for byte; the checks below can then use
    // either.
    EXPECT_EQ(body, m_device->getDescription());
    EXPECT_EQ(body.find('\n'), std::string::npos);
    // The searches below would also pass on broken XML, so a real parser has to accept the
    // document first.
    IXML_Document* parsed = ixmlParseBuffer(body.c_str());
    ASSERT_NE(parsed, nullptr) << body;
    ixmlDocument_free(parsed);

    // Made at the first start and therefore different in each fresh store, so the expected text is
    // built from the stored value.
    std::wstring udn;
    ASSERT_TRUE(readRegistryString(L"SOFTWARE\\Dorvane\\Kiv\\DMS", L"UDN", udn));
    // The literals are wrapped in std::string so that they have the same type as the UDN entry,
    // which is built at run time; a braced list in a range for needs one type.
    for (const std::string& part :
         {std::string("<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"),
          std::string("<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50</dlna:X_DLNADOC>"),
          std::string("<friendlyName>Kiv &lt;test&gt; &amp; co\xEF\xBF\xBD</friendlyName>"),
          "<UDN>uuid:" + wideToUtf8(udn) + "</UDN>",
          std::string("<UPC/>"),
          std::string("<SCPDURL>MediaReceiverRegistrar/scpd.xml</SCPDURL>"),
          std::string("<icon><mimetype>image/png</mimetype><width>120</width><height>120</height><depth>32</depth>"
                      "<url>/0/0/kivLogo_120.png</url></icon><icon><mimetype>image/jpeg</mimetype>")})
        EXPECT_NE(body.find(part), std::string::npos) << part;
    // The closing bracket in the search text keeps tags such as serviceType out of the count.
    EXPECT_EQ(occurrences(body, "<service>"), 3);
    EXPECT_LT(body.find("ContentDirectory:1"), body.find("ConnectionManager:1"));
    EXPECT_LT(body.find("ConnectionManager:1"), body.find("X_MS_MediaReceiverRegistrar:1"));
}

TEST_F(UpnpDeviceNetns, PublishedPathsServeTheirContentAndNothingElse)
{
    for (const auto& service : m_services) {
        const std::string response = get("/" + service->getName() + "/scpd.xml");
        EXPECT_EQ(httpStatus(response), 200) << service->getName();
        EXPECT_EQ(httpBody(response), service->getScpd()) << service->getName();
        // The control address is for POST; a plain GET on it must not return a document.
        EXPECT_NE(httpStatus(get("/" + service->getName() + "/control")), 200) << service->getName();
    }
    for (const char* icon : {"kivLogo_120.png", "kivLogo_120.jpg"}) {
        const std::string response = get(std::string("/0/0/") + icon);
        EXPECT_EQ(httpStatus(response), 200) << icon;
        EXPECT_EQ(httpBody(response), readFileBytes(std::string(KIV_DMS_INSTALL_DIR) + "/bin/" + icon)) << icon;
    }
    // Names outside the icon list, also ones that climb, never reach a file.
    for (const char* path : {"/0/0/Kiv", "/0/0/../bin/Kiv", "/0/0/..%2fbin/Kiv", "/0/0/kivLogo_120.gif"}) {
        const std::string response = get(path);
        EXPECT_NE(httpStatus(response), 0) << path;
        // Status 200 is accepted only with the device description as the body. The bytes of any
        // other file would fail here.
        EXPECT_TRUE(httpStatus(response) != 200 || httpBody(response) == m_device->getDescription()) << path;
    }
}

TEST_F(UpnpDeviceNetns, FolderLookUpTakesTheLongestPublishedPrefix)
{
    auto images = boost::make_shared<RecordingFolder>("/images/");
    m_server->addVirtualFolder(images);
    // Adding the folder ties it to the server, and its URL is made from the server's address, the
    // port chosen at the start and the folder's path.
    EXPECT_EQ(images->getServer(), m_server);
    EXPECT_EQ(images->getUrl(), "http://127.0.0.1:" + std::to_string(m_port) + "/images/");
    struct Case {
        const char* path;
        // False means that some other folder takes the path. "/imagesabc" lacks the slash of
        // "/images/" and falls to the root, which leaves "imagesabc";
        // "/ContentDirectory/scpd.xmlx" matches the published scpd.xml and leaves "x".
        bool images;
        const char* rest;
    } cases[] = {
        {"/images/w/1/h/2/x.jpg", true, "w/1/h/2/x.jpg"},
        {"/images/", true, ""},
        {"/imagesabc", false, "imagesabc"},
        {"/ContentDirectory/scpd.xmlx", false, "x"},
        {"/nothing/else", false, "nothing/else"},
    };
    for (const Case& c : cases) {
        // findFolder moves this pointer past the matched prefix. A copy is used so that c.path
        // keeps the full text for the messages.
        const char* path = c.path;
        const UpnpWebServer::HandlerPtr folder = m_server->findFolder(path);
        ASSERT_TRUE(folder) << c.path;
        EXPECT_EQ(folder.get() == images.get(), c.images) << c.path;
        EXPECT_STREQ(path, c.rest) << c.path;
    }
    get("/images/w/5/a.png");
    // The same split, this time for a request that came in through the stack.
    EXPECT_EQ(images->last, "w/5/a.png");
}

TEST_F(UpnpDeviceNetns, RegistrarAnswersOverSoapAndActionsFindTheirService)
{
    for (const char* action : {"IsAuthorized", "IsValidated"}) {
        const std::string response = soapCall(kHost, m_port, "/MediaReceiverRegistrar/control", kRegistrarType, action,
                                              "<DeviceID></DeviceID>");
        EXPECT_EQ(httpStatus(response), 200) << response;
        EXPECT_NE(response.find("<Result xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" dt:dt=\"int\">1</Result>"),
                  std::string::npos)
            << response;
    }
    // Action names are compared with their case. The refusal is a SOAP fault: HTTP 500 with UPnP
    // error 401, invalid action, in the body.
    const std::string wrongCase = soapCall(kHost, m_port, "/MediaReceiverRegistrar/control", kRegistrarType,
                                           "isauthorized", "<DeviceID>x</DeviceID>");
    EXPECT_EQ(httpStatus(wrongCase), 500);
    EXPECT_NE(wrongCase.find("<errorCode>401</errorCode>"), std::string::npos) << wrongCase;

    // Carries two extra header lines to show that a service can see the headers of the request
    // that called it.
    const std::string search = soapCall(kHost, m_port, "/ContentDirectory/control",
                                        "urn:schemas-upnp-org:service:ContentDirectory:1", "GetSearchCapabilities", "",
                                        "User-Agent: KivProbe/1.0 DLNADOC/1.50\r\nX-Kiv-Probe: seen\r\n");
    EXPECT_EQ(httpStatus(search), 200) << search;
    EXPECT_NE(search.find("<SearchCaps"), std::string::npos) << search;
    // The pair holds the probe header first and the user agent second.
    EXPECT_EQ(lastActionHeaders(), std::make_pair(std::string("seen"), std::string("KivProbe/1.0 DLNADOC/1.50")));

    // This service refuses the action itself, with the same error 401 as an unknown name gets from
    // the registrar.
    const std::string none = soapCall(kHost, m_port, "/ConnectionManager/control",
                                      "urn:schemas-upnp-org:service:ConnectionManager:1", "GetProtocolInfo", "");
    EXPECT_NE(none.find("<errorCode>401</errorCode>"), std::string::npos) << none;
}

TEST_F(UpnpDeviceNetns, AnActionForAnUnknownServiceIdIsOnlyLogged)
{
    LogCapture log;
    // Built by hand and given straight to the device, so the service id can be one that no service
    // in the description has.
    UpnpActionRequest* request = UpnpActionRequest_new();
    UpnpActionRequest_strcpy_ActionName(request, "IsAuthorized");
    UpnpActionRequest_strcpy_ServiceID(request, "urn:nobody:serviceId:None");
    EXPECT_EQ(m_device->onUpnpEvent(UPNP_CONTROL_ACTION_REQUEST, request), 0);
    // Neither an error code nor a result is set: the device leaves the request as it was.
    EXPECT_EQ(UpnpActionRequest_get_ErrCode(request), 0);
    EXPECT_EQ(UpnpActionRequest_get_ActionResult(request), nullptr);
    UpnpActionRequest_delete(request);
    EXPECT_EQ(log.count("No service for UPnP Action event \"IsAuthorized\" (service id: \"urn:nobody:serviceId:None\")"), 1);
}

TEST_F(UpnpDeviceNetns, OnlyTheRegistrarAcceptsSubscriptionsWithItsFourCounters)
{
    struct Case {
        const char* path;
        bool notified;
    } cases[] = {{"/MediaReceiverRegistrar/event", true}, {"/ContentDirectory/event", false}, {"/ConnectionManager/event", false}};
    for (const Case& c : cases) {
        // A new listener, and so a new port, for each case keeps a late event of one subscription
        // from being taken for another's.
        OneShotListener listener;
        const std::string response = httpExchange(
            kHost, m_port,
            std::string("SUBSCRIBE ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
                + "\r\nCALLBACK: <http://127.0.0.1:" + std::to_string(listener.port())
                + "/notify>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\nConnection: close\r\n\r\n");
        // The status does not tell the services apart, as all three answer 200; only the initial
        // event that follows does.
        EXPECT_EQ(httpStatus(response), 200) << c.path << response;
        // An expected event returns as soon as it is there, while silence has to be waited out in
        // full, hence the shorter limit for it.
        const std::string notify = listener.receive(c.notified ? 5000 : 1500);
        if (!c.notified) {
            EXPECT_TRUE(notify.empty()) << c.path << notify;
            continue;
        }
        ASSERT_EQ(notify.rfind("NOTIFY /notify", 0), 0u) << notify;
        const std::size_t denied = notify.find("<AuthorizationDeniedUpdateID>0</AuthorizationDeniedUpdateID>");
        const std::size_t granted = notify.find("<AuthorizationGrantedUpdateID>0</AuthorizationGrantedUpdateID>");
        const std::size_t revoked = notify.find("<ValidationRevokedUpdateID>0</ValidationRevokedUpdateID>");
        const std::size_t succeeded = notify.find("<ValidationSucceededUpdateID>0</ValidationSucceededUpdateID>");
        // Checking the last position is enough: npos is the largest value, so a missing earlier
        // counter would break the ascending chain below.
        ASSERT_NE(succeeded, std::string::npos) << notify;
        EXPECT_TRUE(denied < granted && granted < revoked && revoked < succeeded) << notify;
    }
}

TEST_F(UpnpDeviceNetns, EventsGoOnlyBackToTheSubscribersOwnAddress)
{
    // The subscriber is 127.0.0.2; the server's own loopback and a third
    // address listen too, and must never hear from the server.
    OneShotListener own("127.0.0.2"), server("127.0.0.1"), third("127.0.0.3");
    // Makes one URL in angle brackets, as the CALLBACK header wants it; joining two results makes
    // a list of callbacks.
    const auto at = [](const char* host, const OneShotListener& listener) {
        return std::string("<http://") + host + ":" + std::to_string(listener.port()) + "/notify>";
    };
    const std::string ownUrl = at("127.0.0.2", own);
    // One foreign address spoils the whole header: a list is refused even if its first URL is the
    // subscriber's own. The case with the header twice puts a line end into the value to start a
    // second CALLBACK line. The accepted case gives the SID used further down.
    struct Case {
        const char* what;
        std::string callback;
        int status;
    } cases[] = {
        {"the server's loopback", at("127.0.0.1", server), 412},
        {"IPv6 loopback", "<http://[::1]:39919/>", 412},
        {"another host", at("127.0.0.3", third), 412},
        {"a list with one URL elsewhere", ownUrl + at("127.0.0.1", server), 412},
        {"the same header twice, once elsewhere", ownUrl + "\r\nCALLBACK: " + at("127.0.0.3", third), 412},
        {"the subscriber itself", ownUrl, 200},
    };
    LogCapture log;
    UpnpStack::setLogger(getModuleLogger()); // the server's log, as the module's start gives it
    std::string sid;
    for (const Case& c : cases) {
        // The callback is judged against the address the connection comes from, so the socket is
        // bound to 127.0.0.2.
        const int fd = connectFrom(m_port, "127.0.0.2");
        ASSERT_GE(fd, 0);
        sendAll(fd, "SUBSCRIBE /MediaReceiverRegistrar/event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
                        + "\r\nCALLBACK: " + c.callback + "\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n");
        const std::string answer = readAnswer(fd);
        ::close(fd);
        EXPECT_EQ(httpStatus(answer), c.status) << c.what << "\n" << answer;
        // Only the accepted answer's SID is kept. "SID: " has five characters, so the value starts
        // at named + 5 and its length is reduced by the same 5.
        const std::size_t named = answer.find("SID: ");
        if (c.status == 200 && named != std::string::npos)
            sid = answer.substr(named + 5, answer.find("\r\n", named) - named - 5);
    }
    EXPECT_EQ(own.receive(5000).rfind("NOTIFY /notify", 0), 0u) << "the accepted subscription has its initial event";
    // Asked after the accepted event has arrived, so the server has had time to send to the others
    // as well.
    EXPECT_EQ(server.receive(500), "");
    EXPECT_EQ(third.receive(500), "");
    // Five of the six requests are refused, yet the log holds a single warning.
    EXPECT_EQ(log.count("[WARN"), 1) << "said once, not once a request";
    EXPECT_EQ(log.count("refused a subscription from 127.0.0.2"), 1);

    // A renewal names its subscription, not a callback.
    ASSERT_FALSE(sid.empty());
    // Sent without CALLBACK and NT; the check of callbacks must let such a request through.
    const int fd = connectFrom(m_port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    sendAll(fd, "SUBSCRIBE /MediaReceiverRegistrar/event HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port)
                    + "\r\nSID: " + sid + "\r\nTIMEOUT: Second-300\r\n\r\n");
    const std::string renewed = readAnswer(fd);
    ::close(fd);
    EXPECT_EQ(httpStatus(renewed), 200) << renewed;
}

TEST_F(UpnpDeviceNetns, ConcurrentFetchesAndCallsAllGetWholeAnswers)
{
    // The expected texts are taken before the threads start, so a cut or mixed-up answer differs
    // from them.
    const std::string description = m_device->getDescription();
    const std::string scpd = m_services.back()->getScpd();
    const std::string icon = readFileBytes(std::string(KIV_DMS_INSTALL_DIR) + "/bin/kivLogo_120.png");
    // Threads only count their successes, and the one expectation is made after they have ended.
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    constexpr int kThreads = 8, kRounds = 12;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                bool ok = false;
                // Shifts the kind of request by thread and round, so different kinds run side by
                // side: thread 5 in round 2 gives 7 % 4 = 3, a SOAP call. In 12 rounds a thread
                // makes each kind three times.
                switch ((t + i) % 4) {
                case 0: ok = httpBody(get("/")) == description; break;
                case 1: ok = httpBody(get("/MediaReceiverRegistrar/scpd.xml")) == scpd; break;
                case 2: ok = httpBody(get("/0/0/kivLogo_120.png")) == icon; break;
                case 3:
                    ok = soapCall(kHost, m_port, "/MediaReceiverRegistrar/control", kRegistrarType, "IsValidated",
                                  "<DeviceID>d</DeviceID>")
                             .find("dt:dt=\"int\">1</Result>")
                        != std::string::npos;
                    break;
                }
                if (ok)
                    ++good;
            }
        });
    }
    // The threads use locals of this test by reference, so they must end before it returns and
    // before good is read.
    for (auto& thread : threads)
        thread.join();
    // 8 threads with 12 rounds each, so 96 whole answers.
    EXPECT_EQ(good.load(), kThreads * kRounds);
}

TEST_F(UpnpDeviceNetns, ASoapActionsConnectionIsKeptAndServesThePlayersNextRequests)
{
    const int fd = connectFrom(m_port);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; ++i) {
        // The middle round asks for keep-alive in words; the other two rely on HTTP/1.1 keeping a
        // connection by default.
        ASSERT_TRUE(sendAll(fd, isAuthorized(m_port, i == 1 ? "Connection: keep-alive\r\n" : "")));
        const std::string answer = readAnswer(fd);
        EXPECT_TRUE(authorized(answer)) << i << answer;
        EXPECT_FALSE(saysClose(answer)) << i << answer;
    }
    // Any request may follow on it; the web server's answer closes it.
    ASSERT_TRUE(sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n\r\n"));
    const std::string description = readAnswer(fd);
    EXPECT_EQ(httpStatus(description), 200);
    EXPECT_EQ(httpBody(description), m_device->getDescription());
    // The close must really happen, not just be announced.
    EXPECT_TRUE(closedWithin(fd, 2000));
    ::close(fd);

    // A kept connection the player leaves silent is closed after a few seconds.
    const int idle = connectFrom(m_port);
    ASSERT_TRUE(sendAll(idle, isAuthorized(m_port)));
    EXPECT_FALSE(saysClose(readAnswer(idle)));
    // Together the two checks put the idle limit between 3 and about 7 seconds: still open after
    // the first 3, closed within the next 4.
    EXPECT_FALSE(closedWithin(idle, 3000));
    EXPECT_TRUE(closedWithin(idle, 4000));
    ::close(idle);
}

TEST_F(UpnpDeviceNetns, AnAnswerSaysItClosesWhereTheConnectionCannotBeKept)
{
    struct Case {
        const char* what;
        std::string requests; // sent at once
    } cases[] = {
        {"the player asks to close", isAuthorized(m_port, "Connection: close\r\n")},
        {"HTTP/1.0", isAuthorized(m_port, "", "HTTP/1.0")},
        {"a web request", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        const int fd = connectFrom(m_port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.requests));
        const std::string answer = readAnswer(fd);
        EXPECT_EQ(httpStatus(answer), 200) << c.what << answer;
        // The header and the real close are checked apart, because a player that is not told would
        // send its next request into a closed connection.
        EXPECT_TRUE(saysClose(answer)) << c.what << answer;
        EXPECT_TRUE(closedWithin(fd, 2000)) << c.what;
        ::close(fd);
    }

    // Two requests sent at once: libupnp may read some of the second with
    // the first. It is answered on the connection, or the first answer
    // closes it and the player sends it again; it is never left unanswered.
    const int fd = connectFrom(m_port);
    ASSERT_GE(fd, 0);
    // One send carries both requests, so the second may already be in the server's buffer when the
    // first is handled.
    ASSERT_TRUE(sendAll(fd, isAuthorized(m_port) + isAuthorized(m_port)));
    const std::string first = readAnswer(fd);
    EXPECT_TRUE(authorized(first)) << first;
    // Both outcomes are allowed, but they must match what the first answer said: a close that
    // really comes, or a second answer.
    if (saysClose(first))
        EXPECT_TRUE(closedWithin(fd, 2000));
    else
        EXPECT_TRUE(authorized(readAnswer(fd))) << "the second request was lost";
    ::close(fd);
}

// An action whose body comes in chunks is answered as one by its length;
// one nested far past any control point's is refused before ixml parses it
// (which would take a worker for minutes), and the next action is answered
// at once.
TEST_F(UpnpDeviceNetns, ChunkedActionsAreAnsweredAndDeeplyNestedOnesRefusedUnparsed)
{
    // The chunked request is made from the plain one: the head is cut at Content-Length, its last
    // header line, and Transfer-Encoding takes its place. The body starts four characters after
    // the blank line is found.
    const std::string whole = isAuthorized(m_port);
    const std::size_t lengthAt = whole.find("Content-Length: ");
    const std::size_t headEnd = whole.find("\r\n\r\n") + 4;
    const std::string head = whole.substr(0, lengthAt) + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string body = whole.substr(headEnd);
    // A chunk is its size in hexadecimal, a line end, the bytes and another line end; 3000 bytes
    // give "bb8" as the size. A chunk of size 0 ends the body.
    const auto chunk = [](const std::string& bytes) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        return size + bytes + "\r\n";
    };
    // Splits the XML at an arbitrary place, so it can be read only after the two parts are joined.
    const std::size_t half = body.size() / 2;
    const int fd = connectFrom(m_port);
    ASSERT_TRUE(sendAll(fd, head + chunk(body.substr(0, half)) + chunk(body.substr(half)) + "0\r\n\r\n"));
    const std::string answer = readAnswer(fd);
    EXPECT_TRUE(authorized(answer)) << answer;
    ::close(fd);

    // 100,000 levels in chunks of 3000 bytes, each within the most a body may hold.
    std::string levels;
    // 1000 tags of 3 bytes make one chunk, and 100 chunks make 300,000 bytes. No element is
    // closed, so each tag goes one level deeper.
    for (int level = 0; level < 1000; ++level)
        levels += "<e>";
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += chunk(levels);
    const auto began = std::chrono::steady_clock::now();
    // The nested request and the one after it come from different addresses, so the second stands
    // for a player that had no part in the first.
    const int rude = connectFrom(m_port, "127.0.0.2");
    sendAll(rude, head + deep + "0\r\n\r\n"); // cut short once refused
    const std::string refused = readAnswer(rude, 3000);
    EXPECT_EQ(httpStatus(refused), 400) << refused;
    EXPECT_TRUE(closedWithin(rude, 1000));
    ::close(rude);
    const int next = connectFrom(m_port, "127.0.0.3");
    ASSERT_TRUE(sendAll(next, isAuthorized(m_port, "Connection: close\r\n")));
    EXPECT_TRUE(authorized(readAnswer(next, 3000)));
    ::close(next);
    // Covers the refusal, the close and the next action together, so a worker stuck in the parser
    // would show here.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

TEST_F(UpnpDeviceNetns, OnePeerKeepsTwoConnectionsAndAStopEndsEveryWait)
{
    // Kept connections hold workers: one peer keeps two, the others close.
    std::vector<int> mine;
    // One entry for each connection, in the order they were opened: true if the answer did not
    // announce a close.
    std::vector<bool> kept;
    for (int i = 0; i < 4; ++i) {
        mine.push_back(connectFrom(m_port));
        ASSERT_GE(mine.back(), 0);
        ASSERT_TRUE(sendAll(mine.back(), isAuthorized(m_port)));
        const std::string answer = readAnswer(mine.back());
        ASSERT_TRUE(authorized(answer)) << answer;
        kept.push_back(!saysClose(answer));
    }
    // The first two connections use up what one peer may keep; the third and fourth are still
    // answered, but told to close.
    EXPECT_EQ(kept, (std::vector<bool>{true, true, false, false}));
    // Another peer is kept still, and the first peer's kept ones still answer.
    const int other = connectFrom(m_port, "127.0.0.2");
    ASSERT_GE(other, 0);
    ASSERT_TRUE(sendAll(other, isAuthorized(m_port)));
    EXPECT_FALSE(saysClose(readAnswer(other)));
    // An earlier connection is used again, to show that refusing to keep later ones did not end
    // it.
    ASSERT_TRUE(sendAll(mine[0], isAuthorized(m_port)));
    EXPECT_TRUE(authorized(readAnswer(mine[0])));

    // Stopping does not wait out the kept connections' silence.
    const auto began = std::chrono::steady_clock::now();
    stop();
    // Shorter than the 3 seconds for which an idle connection is known to stay open, so a stop
    // that waited for the idle limit would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2000));
    // The server's side must be closed too, so the players are not left with half-open
    // connections.
    EXPECT_TRUE(closedWithin(mine[0], 500));
    EXPECT_TRUE(closedWithin(other, 500));
    for (int fd : mine)
        ::close(fd);
    ::close(other);
    start();
    // The same address had used up its kept connections before the stop; the new start must count
    // from zero.
    const int again = connectFrom(m_port);
    ASSERT_TRUE(sendAll(again, isAuthorized(m_port)));
    EXPECT_FALSE(saysClose(readAnswer(again))) << "kept again once the stack runs again";
    ::close(again);
}

TEST_F(UpnpDeviceNetns, ImageUrlsFollowTheServersPortAcrossARestart)
{
    // Only builds URLs here: it is not added to the server, and its image source is null because
    // no image is fetched.
    UpnpWebImage images("/images/", nullptr);
    const std::string before = images.getImageUrl("7", 32, 32, ".jpg", true);
    EXPECT_EQ(before, "http://127.0.0.1:" + std::to_string(m_port) + "/images/w/32/h/32/t/true/u/false/7.jpg");
    stop();
    // Only the stack is started again, on a port asked for by number so that it differs. It goes
    // into m_library so that TearDown releases it.
    m_library = boost::make_shared<UpnpLibrary>(kHost, static_cast<uint16_t>(m_port + 11));
    // The stack is asked again instead of relying on m_port + 11, as it may have taken another
    // port.
    const unsigned port = UpnpGetServerPort();
    ASSERT_NE(port, m_port);
    // The same object gives the new port, so the port is looked up at each call and not stored
    // when the object is made.
    EXPECT_EQ(images.getImageUrl("7", 32, 32, ".jpg", true),
              "http://127.0.0.1:" + std::to_string(port) + "/images/w/32/h/32/t/true/u/false/7.jpg");
}

TEST_F(UpnpDeviceNetns, StoppingReleasesTheStackAndASecondStartKeepsTheIdentity)
{
    const std::string first = m_device->getDescription();
    // One reference for the whole server, held while it runs; it must be back at zero after the
    // stop.
    EXPECT_EQ(UpnpStack::references(), 1);
    stop();
    EXPECT_EQ(UpnpStack::references(), 0);
    // With false the call only looks for a running server and does not make one.
    EXPECT_FALSE(UpnpWebServer::getInstance(false));
    start();
    // The whole text is compared, including the UDN, which the second start has to read back from
    // the store.
    EXPECT_EQ(m_device->getDescription(), first);
    EXPECT_EQ(httpStatus(get("/")), 200);
}

TEST_F(UpnpDeviceNetns, ACallbackArrivingAfterTheDeviceIsGoneIsDropped)
{
    // libupnp may still hold the cookie of a device that was destroyed.
    void* cookie = m_device.get();
    // Only the device goes. The registrar and the web server still live, so an answer below could
    // come only from using the destroyed device.
    m_device.reset();
    UpnpActionRequest* request = UpnpActionRequest_new();
    UpnpActionRequest_strcpy_ActionName(request, "IsAuthorized");
    UpnpActionRequest_strcpy_ServiceID(request, "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar");
    // The cookie now points to freed memory. The callback has to recognize that before it uses the
    // pointer, and still return 0.
    EXPECT_EQ(UpnpDevice::upnpCallback(UPNP_CONTROL_ACTION_REQUEST, request, cookie), 0);
    EXPECT_EQ(UpnpActionRequest_get_ErrCode(request), 0);
    EXPECT_EQ(UpnpActionRequest_get_ActionResult(request), nullptr);
    UpnpActionRequest_delete(request);
}

TEST_F(UpnpDeviceNetns, StartFailuresCarryLibupnpsCodeAndText)
{
    // A path libupnp refuses: the exception names it, the table keeps what it had.
    LogCapture log;
    try {
        m_server->addVirtualFolder("", boost::make_shared<UpnpWebMemory>("text/plain", "x"));
        // Reached only if nothing was thrown. FAIL leaves the test at once, and TearDown still
        // stops the server.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to add virtual dir \"\": " + UpnpStack::describe(UPNP_E_INVALID_PARAM));
    }
    // The failed addition must not have disturbed the folders published before it.
    EXPECT_EQ(httpBody(get("/")), m_device->getDescription());

    // libupnp started behind the layer's back refuses a second start.
    stop();
    // Called directly, so UpnpStack does not count this start, while libupnp itself is already
    // running.
    ASSERT_EQ(UpnpInit("127.0.0.1", 0), UPNP_E_SUCCESS);
    try {
        UpnpLibrary library(kHost, 0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to initialized UPnP library: " + UpnpStack::describe(UPNP_E_INIT));
    }
    // The failed start must give back the reference it took, or a later start would take the stack
    // for running.
    EXPECT_EQ(UpnpStack::references(), 0);
    // Ends the direct UpnpInit above; until then the start() below would fail in the same way.
    UpnpFinish();
    EXPECT_NE(log.text().find("Failed to initialized UPnP library: "), std::string::npos);
    start();
}

// Uses no fixture, so no stack runs here, provided that each earlier test has stopped its own.
TEST(UpnpWebServerErrors, WithoutTheStackTheServerCannotStart)
{
    try {
        UpnpWebServer::getInstance(true);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string expected = "Failed to enable web server: " + UpnpStack::describe(UPNP_E_FINISH);
        EXPECT_EQ(std::string(e.what()), expected);
    }
    // A failed creation must leave no half-made server behind for a later call to find.
    EXPECT_FALSE(UpnpWebServer::getInstance(false));
}
