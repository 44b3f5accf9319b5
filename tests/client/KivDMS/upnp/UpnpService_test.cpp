// The service base: the action table, the description folder and the
// folders that serve nothing.
#include "kiv/dms/UpnpAdapter.h"
#include "kiv/dms/UpnpService.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Each accented letter takes two bytes, so a length counted in characters would be too small, and
// reading byte by byte cuts through a letter. The text is 56 bytes long.
const std::string kScpd = "<?xml version=\"1.0\" encoding=\"utf-8\"?><scpd>\xc3\xa9t\xc3\xa9</scpd>";

// Owns a libupnp request for the length of a scope. It must not be copied, as both copies would
// delete the same request.
struct Request {
    UpnpActionRequest* request{UpnpActionRequest_new()};
    explicit Request(const char* action) { UpnpActionRequest_strcpy_ActionName(request, action); }
    ~Request() { UpnpActionRequest_delete(request); }
};

// Reads in steps of chunk until nothing more comes. An error ends the loop just as the end does
// and shows up as a text that is too short. With a chunk of 7 the 56 bytes take eight reads, and a
// ninth returns 0.
std::string readAll(UpnpService& service, void* handle, unsigned chunk)
{
    std::string out;
    std::vector<char> buffer(chunk);
    for (int n; (n = service.scpd_readFunc(handle, buffer.data(), chunk)) > 0;)
        out.append(buffer.data(), static_cast<std::size_t>(n));
    return out;
}

} // namespace

TEST(UpnpServiceActions, OnlyAnExactlyNamedActionRunsOthersGet401)
{
    TempRoot root;
    auto service = boost::make_shared<UpnpService>("urn:test:service:T:1", "urn:test:serviceId:T", "T", kScpd);
    // A plain int is enough: the handler runs inside onActionRequest, on this thread.
    int runs = 0;
    service->addAction("Ping", [&](UpnpActionRequest*) { ++runs; });
    struct Case {
        const char* action;
        int errCode;
        // Names match by case and in full; the empty name is unknown like any other.
        int runs;
    } cases[] = {{"Ping", 0, 1}, {"ping", 401, 0}, {"PING", 401, 0}, {"Pong", 401, 0}, {"", 401, 0}};
    for (const Case& c : cases) {
        // A new capture for each case, so that the lines of earlier cases are not counted again.
        LogCapture log;
        runs = 0;
        Request r(c.action);
        service->onActionRequest(r.request);
        EXPECT_EQ(upnpadapter::errCode(r.request), c.errCode) << c.action;
        // Without a text libupnp would answer 501 whatever the code.
        EXPECT_STREQ(UpnpActionRequest_get_ErrStr_cstr(r.request), c.errCode ? "Invalid Action" : "") << c.action;
        EXPECT_EQ(runs, c.runs) << c.action;
        const std::string line = std::string("Unknown action ") + c.action + " for serviceId \"urn:test:serviceId:T\"";
        // An unknown action leaves exactly one line in the log, a known one none.
        EXPECT_EQ(log.count(line), c.errCode ? 1 : 0) << c.action;
    }
}

TEST(UpnpServiceActions, AServiceWithoutActionsAnswers401AndAHandlerMayBindMore)
{
    TempRoot root;
    auto service = boost::make_shared<UpnpService>("urn:test:service:T:1", "urn:test:serviceId:T", "T", kScpd);
    Request first("Later");
    service->onActionRequest(first.request);
    // The same name is answered further down once it is bound, so the table has to be consulted
    // for each request.
    EXPECT_EQ(upnpadapter::errCode(first.request), 401);

    // A handler runs outside the table's lock: binding from inside it must not deadlock.
    service->addAction("Bind", [&](UpnpActionRequest*) {
        // Sets a code of its own, 7, by which the test knows that this handler ran and not the 401
        // path.
        service->addAction("Later", [](UpnpActionRequest* r) { upnpadapter::setErrCode(r, 7); });
    });
    Request bind("Bind");
    service->onActionRequest(bind.request);
    Request again("Later");
    service->onActionRequest(again.request);
    EXPECT_EQ(upnpadapter::errCode(again.request), 7);
}

TEST(UpnpServiceActions, ConcurrentRequestsAndBindingsOnOneService)
{
    TempRoot root;
    auto service = boost::make_shared<UpnpService>("urn:test:service:T:1", "urn:test:serviceId:T", "T", kScpd);
    // Atomic, unlike in the tests above, because six threads run the handler at once.
    std::atomic<int> runs{0};
    service->addAction("Ping", [&](UpnpActionRequest*) { ++runs; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // One thread adds 200 new names while the others look up theirs, so the table
                // grows under the lookups. That thread sends its own "Ping" requests too.
                if (t == 0)
                    service->addAction("Extra" + std::to_string(i), [](UpnpActionRequest*) {});
                Request r("Ping");
                service->onActionRequest(r.request);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 6 threads with 200 requests each, 1200 in all: no lookup may fail while the table changes.
    EXPECT_EQ(runs.load(), 6 * 200);
}

TEST(UpnpServiceFolders, DescriptionIsReadWholeFromEveryOpenInAnyChunkSize)
{
    auto service = boost::make_shared<UpnpService>("urn:test:service:T:1", "urn:test:serviceId:T", "T", kScpd);
    UpnpFileInfo* info = UpnpFileInfo_new();
    ASSERT_EQ(service->scpd_getInfoFunc(nullptr, "", info), 0);
    // The length is in bytes, and has to agree with what the reads below deliver.
    EXPECT_EQ(UpnpFileInfo_get_FileLength(info), static_cast<off_t>(kScpd.size()));
    EXPECT_STREQ(UpnpFileInfo_get_ContentType_cstr(info), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(UpnpFileInfo_get_IsDirectory(info), 0);
    EXPECT_EQ(UpnpFileInfo_get_IsReadable(info), 1);
    UpnpFileInfo_delete(info);

    for (unsigned chunk : {1u, 7u, 4096u}) {
        // Both handles are opened before either is read. If they shared one position, the second
        // read would find nothing left.
        void* a = service->scpd_openFunc(nullptr, "", UPNP_READ);
        void* b = service->scpd_openFunc(nullptr, "", UPNP_READ);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(readAll(*service, a, chunk), kScpd) << chunk;
        EXPECT_EQ(readAll(*service, b, chunk), kScpd) << chunk; // the second reader is not disturbed
        char byte;
        // Reading on after the end keeps giving 0, not an error.
        EXPECT_EQ(service->scpd_readFunc(a, &byte, 1), 0);
        EXPECT_EQ(service->scpd_closeFunc(a), 0);
        EXPECT_EQ(service->scpd_closeFunc(b), 0);
    }
    EXPECT_EQ(service->scpd_openFunc(nullptr, "", UPNP_WRITE), nullptr);
    // Closing a null handle counts as success.
    EXPECT_EQ(service->scpd_closeFunc(nullptr), 0);
}

TEST(UpnpServiceFolders, WriteSeekAndTheControlAndEventFoldersAreRefused)
{
    TempRoot root;
    auto service = boost::make_shared<UpnpService>("urn:test:service:T:1", "urn:test:serviceId:T", "T", kScpd);
    LogCapture log;
    // Stands in for a handle as well as for data. It is not one the service gave out, so the
    // functions that refuse must do so without looking into it.
    char buffer[8] = {};
    for (const auto& handler : {service->getControlHandler(), service->getEventHandler()}) {
        // The null info must not be written to, as there is nothing to describe.
        EXPECT_EQ(handler->getInfo(nullptr, "", nullptr), -1);
        EXPECT_EQ(handler->open(nullptr, "", UPNP_READ), nullptr);
        EXPECT_EQ(handler->read(buffer, buffer, 8), -1);
        EXPECT_EQ(handler->write(buffer, buffer, 8), -1);
        EXPECT_EQ(handler->seek(buffer, 0, 0), -1);
        EXPECT_EQ(handler->close(buffer), -1);
    }
    const auto scpd = service->getScpdHandler();
    EXPECT_EQ(scpd->write(buffer, buffer, 8), -1);
    EXPECT_EQ(scpd->seek(buffer, 0, 0), -1);
    // Taken after the calls on all three handlers, so one text holds the lines of each folder.
    const std::string text = log.text();
    for (const char* line : {"UpnpService::ctrl_getInfoFunc not implemented", "UpnpService::evt_closeFunc not implemented",
                             "UpnpService::ctrl_openFunc not implemented", "UpnpService::scpd_writeFunc not implemented",
                             "UpnpService::scpd_seekFunc not implemented"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(UpnpServiceFolders, APublishedHandlerKeepsItsServiceAlive)
{
    // Declared outside the block, so that it outlives the test's own pointer to the service.
    UpnpWebServer::HandlerPtr handler;
    boost::weak_ptr<UpnpService> weak;
    {
        auto service = boost::make_shared<UpnpService>("urn:test:service:T:1", "urn:test:serviceId:T", "T", kScpd);
        weak = service;
        handler = service->getScpdHandler();
    }
    // The handler now holds the only strong reference. A web server can thus go on serving a
    // folder after the service's creator has let go of it.
    EXPECT_FALSE(weak.expired());
    void* h = handler->open(nullptr, "", UPNP_READ);
    char buffer[4096];
    // The buffer is larger than the description, so one read brings it whole.
    EXPECT_EQ(handler->read(h, buffer, sizeof buffer), static_cast<int>(kScpd.size()));
    handler->close(h);
    // The open handle is closed first, while the service still exists. Dropping the handler must
    // then end the service, which shows that the two do not hold each other in a circle.
    handler.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(UpnpServiceSubscriptions, TheBaseAcceptsNoneAndEventsNothing)
{
    // An ordinary local object: these two calls need no shared owner, unlike the handlers above.
    UpnpService service("urn:test:service:T:1", "urn:test:serviceId:T", "T", kScpd);
    UpnpSubscriptionRequest* request = UpnpSubscriptionRequest_new();
    EXPECT_FALSE(service.acceptSubscription(request));
    EXPECT_TRUE(service.getEventedVariables().empty());
    UpnpSubscriptionRequest_delete(request);
}
