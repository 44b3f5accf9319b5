// The satellite class for outside callers: its array helpers, the name
// table, the refusals after termination, and, in a private network
// namespace with the directory loaded in process, registration, requests
// between two objects, a raw-byte client answered through the second request
// event, and the failure codes of the event handlers.

#include "kiv/vek/VekIn.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekDirectoryContract.h"

#include "kiv/platform/HeldVariant.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>

namespace {

/// A BSTR freed at the end of the scope.
struct Text {
    // A null text gives a null BSTR, which SysFreeString accepts.
    explicit Text(const wchar_t* text) : b(SysAllocString(text)) {}
    ~Text() { SysFreeString(b); }
    // A copy would hold the same BSTR and free it a second time.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    BSTR b;
};

// A VT_I4 value owns no memory, so the result can be passed as a temporary or overwritten without
// VariantClear.
VARIANT number(LONG value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

TEST(VekIn, ArrayHelpersCheckArraysIndexesAndElementTypes)
{
    VekIn in;
    HeldVariant array;
    ASSERT_EQ(in.VarArrayCreate(&array.v, 2), 0);
    EXPECT_EQ(array.v.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(VUtil::GetArrayLength(array.v), 2);
    EXPECT_EQ(in.VarArraySetElement(&array.v, 1, number(7)), 0);
    HeldVariant element;
    ASSERT_EQ(in.VarArrayGetElement(&array.v, 1, &element.v), 0);
    EXPECT_EQ(element.v.vt, VT_I4);
    EXPECT_EQ(element.v.lVal, 7);

    HeldVariant empty;
    // Length 0 is valid and gives a real, empty array; only a negative length is refused.
    EXPECT_EQ(in.VarArrayCreate(&empty.v, 0), 0);
    EXPECT_EQ(VUtil::GetArrayLength(empty.v), 0);
    HeldVariant refused;
    EXPECT_EQ(in.VarArrayCreate(&refused.v, -1), VEK_R_ARRAYCREATE);
    // The refused variant still carries the array type, but with a null parray. A caller has to go
    // by the return code, not by vt.
    EXPECT_EQ(refused.v.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(refused.v.parray, nullptr);

    HeldVariant longs;
    // An array, but of plain longs: the helpers work on VARIANT elements only and must refuse it.
    VUtil::CreateArray(longs.v, VT_I4, 3);
    VARIANT notArray = number(5);
    struct {
        VARIANT* array;
        // The cases in turn: the index just past a length of 2, a negative index, a value that is
        // no array, a null pointer, and an array with the wrong element type. All give the same
        // code.
        LONG index;
    } bad[] = {{&array.v, 2}, {&array.v, -1}, {&notArray, 0}, {nullptr, 0}, {&longs.v, 0}};
    for (const auto& c : bad) {
        HeldVariant out;
        // A marker that a refused read must leave alone.
        out.v = number(99);
        EXPECT_EQ(in.VarArrayGetElement(c.array, c.index, &out.v), VEK_R_BADSERVICELIST) << c.index;
        EXPECT_EQ(out.v.lVal, 99) << "nothing copied";
        EXPECT_EQ(in.VarArraySetElement(c.array, c.index, number(1)), VEK_R_BADSERVICELIST) << c.index;
    }
    // Starts at -1 so that the 0 expected below must have been read from the array.
    LONG first = -1;
    VUtil::GetElement_I4(longs.v, 0, first);
    EXPECT_EQ(first, 0) << "no VARIANT written into a VT_I4 array";
}

TEST(VekIn, ServiceListsAndTheirFailures)
{
    VekIn in;
    HeldVariant services;
    // A list for one service. Its entry is itself an array, with the name at 0 and the help text
    // at 1, as the reads below show.
    ASSERT_EQ(in.CreateServices(&services.v, 1), 0);
    Text name(L"Echo"), help(L"answers");
    EXPECT_EQ(in.SetService(&services.v, 0, name.b, help.b), 0);
    HeldVariant entry;
    VUtil::GetElement_VARIANT(services.v, 0, entry.v);
    EXPECT_EQ(VUtil::GetElementWString(entry.v, 0), L"Echo");
    EXPECT_EQ(VUtil::GetElementWString(entry.v, 1), L"answers");

    // The list has length 1, so 0 is its only valid index.
    EXPECT_EQ(in.SetService(&services.v, 1, name.b, help.b), VEK_R_BADSERVICELIST);
    VARIANT notArray = number(1);
    EXPECT_EQ(in.SetService(&notArray, 0, name.b, help.b), VEK_R_BADSERVICELIST);
    HeldVariant negative;
    // A negative length gives the service list code here, whereas VarArrayCreate answers
    // VEK_R_ARRAYCREATE.
    EXPECT_EQ(in.CreateServices(&negative.v, -3), VEK_R_BADSERVICELIST);
    EXPECT_EQ(in.CreateServices(nullptr, 1), VEK_R_BADSERVICELIST);
}

TEST(VekIn, FixedAnswersAndTheNameTable)
{
    VekIn in;
    // These four answer the same way whatever they are given, so null arguments will do.
    EXPECT_EQ(in.PingSatellite(nullptr, 3, nullptr), -1);
    EXPECT_EQ(in.AddUser(nullptr), -1);
    EXPECT_EQ(in.RemoveUser(nullptr), -1);
    EXPECT_EQ(in.SetLog(nullptr), 0);

    // The look-up is case-sensitive, and -1 stands for an unknown name: "createservices" fails
    // where "CreateServices" gives 3. The table has no name for 12, which is used below as an id
    // that does not exist.
    const struct {
        const wchar_t* name;
        int id;
    } names[] = {{L"CreateServices", 3}, {L"SetService", 4}, {L"VarArrayCreate", 5}, {L"VarArrayGetElement", 6},
                 {L"VarArraySetElement", 7}, {L"UnRegister", 8}, {L"Request", 9}, {L"Register", 10},
                 {L"GetSatelliteId", 11}, {L"PingSatellite", 13}, {L"TerminateSatellite", 14},
                 {L"DirectoryPingSatellite", 15}, {L"DirectoryRegister", 16}, {L"SetLog", 17}, {L"AddUser", 18},
                 {L"RemoveUser", 19}, {L"StatusRequested", -1}, {L"createservices", -1}, {L"", -1}};
    for (const auto& n : names)
        EXPECT_EQ(VekIn::getIdOfName(n.name), n.id) << n.name;

    // By name: an array made and filled through VARIANT arguments.
    HeldVariant array;
    // The arguments stand in the order of the method's parameters, not reversed as in the
    // DISPPARAMS of IDispatch::Invoke. The array starts uninitialised, so each slot is filled
    // before a call counts it.
    VARIANT args[3];
    // A reference to the caller's VARIANT, through which invoke() delivers the new array.
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].byref = &array.v;
    args[1] = number(2);
    ASSERT_EQ(in.invoke(VekIn::getIdOfName(L"VarArrayCreate"), args, 2), 0);
    EXPECT_EQ(VUtil::GetArrayLength(array.v), 2);
    // The slot that held the length now holds the index; args[0] still refers to the same array.
    args[1] = number(1);
    args[2] = number(42);
    EXPECT_EQ(in.invoke(VekIn::kVarArraySetElement, args, 3), 0);
    HeldVariant out;
    // The third slot turns from the value to store into the place for the result. The 42 it held
    // needs no clearing.
    args[2].vt = VT_BYREF | VT_VARIANT;
    args[2].byref = &out.v;
    EXPECT_EQ(in.invoke(VekIn::kVarArrayGetElement, args, 3), 0);
    EXPECT_EQ(out.v.lVal, 42);

    EXPECT_EQ(in.invoke(12, args, 0), DISP_E_MEMBERNOTFOUND);
    // The count is checked against the method: VarArrayCreate takes two arguments and gets one.
    EXPECT_EQ(in.invoke(VekIn::kVarArrayCreate, args, 1), DISP_E_BADPARAMCOUNT);
    VARIANT textWanted[1] = {number(1)};
    // A number in place of the text still gets AddUser's fixed -1, while Register below, with the
    // right count but wrong types, is refused with DISP_E_TYPEMISMATCH.
    EXPECT_EQ(in.invoke(VekIn::kAddUser, textWanted, 1), -1);
    VARIANT reg[4] = {number(1), number(2), number(3), number(4)};
    EXPECT_EQ(in.invoke(VekIn::kRegister, reg, 4), DISP_E_TYPEMISMATCH);
}

TEST(VekIn, AfterTerminationBusCallsAreRefusedAndTouchNothing)
{
    VekIn in;
    // Never registered, so this needs no directory and the test runs without a private network.
    EXPECT_EQ(in.TerminateSatellite(), 0);
    Text destination(L"Somebody"), service(L"Echo");
    HeldVariant reply, code;
    // Markers: a refused Request must leave both outputs as they were.
    reply.v = number(11);
    code.v = number(12);
    EXPECT_EQ(in.Request(destination.b, service.b, number(1), &reply.v, VEK_NOFLAGS, &code.v), VEK_R_NOSERVER);
    EXPECT_EQ(reply.v.lVal, 11);
    EXPECT_EQ(code.v.lVal, 12);
    LONG id = 77;
    EXPECT_EQ(in.GetSatelliteId(&id), 0);
    // GetSatelliteId still returns 0 here and leaves the output unwritten, so a caller must set
    // the variable beforehand to notice that there is no id.
    EXPECT_EQ(id, 77);
    HeldVariant services;
    EXPECT_EQ(in.Register(destination.b, service.b, &services.v, &code.v), VEK_R_NOSERVER);
    EXPECT_EQ(in.UnRegister(&services.v, &code.v), VEK_R_NOSERVER);
    VEKSTATUS status = VEK_UNKNOWN;
    EXPECT_EQ(in.DirectoryPingSatellite(nullptr, destination.b, 1, 1, &status), VEK_R_NOSERVER);
    EXPECT_EQ(in.TerminateSatellite(), 0) << "a second termination is harmless";
}

// --- on a real directory ------------------------------------------------------------

class VekInNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here keeps the test body from running.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest vek_netns_tests)";
        const char* bin = std::getenv("KIV_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        InProcessDirectory& directory = InProcessDirectory::get(std::string(bin) + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set as the last step, once the directory really runs. TearDown also runs after a skip or
        // a failed assertion in SetUp, and must then neither close a directory that was not
        // started nor build a string from an unset KIV_BIN_DIR.
        m_started = true;
    }
    void TearDown() override
    {
        if (m_started)
            InProcessDirectory::get(std::string(std::getenv("KIV_BIN_DIR")) + "/VekDirectory.so").close(0);
    }

    /// Registers in with one service "Echo" under name: the registration's return code.
    LONG registerEcho(VekIn& in, const wchar_t* name, bool second)
    {
        // The checks in this helper are EXPECT, not ASSERT, because a fatal assertion can only
        // stand in a function returning void.
        HeldVariant services, code;
        EXPECT_EQ(in.CreateServices(&services.v, 1), 0);
        Text service(L"Echo"), help(L"answers"), directory(L"127.0.0.1"), satellite(name);
        EXPECT_EQ(in.SetService(&services.v, 0, service.b, help.b), 0);
        // The two ways to register differ in the extra argument after the directory; the service
        // list and the code are passed alike.
        const HRESULT hr = second ? in.DirectoryRegister(directory.b, 0, satellite.b, &services.v, &code.v)
                                  : in.Register(directory.b, satellite.b, &services.v, &code.v);
        EXPECT_EQ(hr, 0);
        // The code may come as a plain long or as an array with the code at index 0; both are
        // accepted.
        return code.v.vt == VT_I4 ? code.v.lVal : VUtil::GetElement_long(code.v, 0);
    }

    /// The port the directory holds for the satellite, asked through asker.
    int portOf(VekIn& asker, const wchar_t* satellite)
    {
        HeldVariant params, reply, code, list, registration;
        // Asks for the registration of the service "Echo", the one registerEcho() sets up.
        EXPECT_EQ(BuildGetServiceRegParams(params.v, satellite, L"Echo", L"Tester", 0), 0);
        Text directory(L"MainRegister"), service(L"GetServiceReg");
        EXPECT_EQ(asker.Request(directory.b, service.b, params.v, &reply.v, VEK_NOFLAGS, &code.v), 0);
        try {
            // The answer of the one destination, then its first registration.
            VUtil::GetElement_VARIANT(reply.v, 0, list.v);
            VUtil::GetElement_VARIANT(list.v, 0, registration.v);
        } catch (const VekException&) {
            // Reading an element that is not there throws, so a satellite without a registration
            // ends as port 0, just like an answer that cannot be parsed.
            return 0;
        }
        VekServiceRegistration out;
        return ParseServiceRegistration(registration.v, out) ? out.port : 0;
    }

    TempRoot m_root;

private:
    bool m_started{false};
};

TEST_F(VekInNetns, RequestsBetweenTwoObjectsReachTheHandlerAndCarryTheReplyBack)
{
    VekIn server, client;
    // Atomic, like the lock below, because the handler need not run on the test's thread.
    std::atomic<int> calls{0};
    std::wstring seenSource, seenService;
    std::mutex seenLock;
    server.advise([&](const std::wstring& source, const std::wstring& service, const VARIANT& in, VARIANT& reply,
                      LONG& code) -> HRESULT {
        {
            std::lock_guard<std::mutex> lock(seenLock);
            seenSource = source;
            seenService = service;
        }
        ++calls;
        // Releases what the reply holds before the plain struct assignment overwrites it.
        VariantClear(&reply);
        // The value goes out as 41 and comes back as 42, so the reply is computed from the
        // argument. The return code travels separately.
        reply = number(in.lVal + 1);
        code = 42;
        return 0;
    });
    ASSERT_EQ(registerEcho(server, L"EchoSat", false), 0);
    ASSERT_EQ(registerEcho(client, L"AskerSat", false), 0);
    LONG id = 0;
    EXPECT_EQ(server.GetSatelliteId(&id), 0);
    // An id above 0 shows that registration assigned one; after a termination the variable would
    // stay untouched.
    EXPECT_GT(id, 0);

    Text destination(L"EchoSat"), service(L"Echo");
    HeldVariant reply, code;
    EXPECT_EQ(client.Request(destination.b, service.b, number(41), &reply.v, VEK_NOFLAGS, &code.v), 0);
    HeldVariant first;
    // The reply and the code are arrays with one element per destination, and with a single
    // destination both answers are at index 0.
    VUtil::GetElement_VARIANT(reply.v, 0, first.v);
    EXPECT_EQ(first.v.lVal, 42);
    EXPECT_EQ(VUtil::GetElement_long(code.v, 0), 42);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seenSource, L"AskerSat");
    EXPECT_EQ(seenService, L"Echo");

    // The server goes: its requests now fail, the client's call says so.
    EXPECT_EQ(server.TerminateSatellite(), 0);
    HeldVariant late, lateCode;
    // The call itself still returns 0. That the destination is gone shows only in its element of
    // the code array, so a caller has to check both.
    EXPECT_EQ(client.Request(destination.b, service.b, number(1), &late.v, VEK_NOFLAGS, &lateCode.v), 0);
    EXPECT_NE(VUtil::GetElement_long(lateCode.v, 0), 42);
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(VekInNetns, ARawClientIsAnsweredThroughTheSecondEventWithItsSocket)
{
    VekIn server, asker;
    // No port is -1, so the comparison below cannot succeed if the handler never ran.
    std::atomic<int> peerPort{-1};
    std::atomic<int> firstEvents{0};
    // Two handlers under one advise(): the first takes requests without a connection, the second
    // also gets the socket the request came in on.
    server.advise(
        [&](const std::wstring&, const std::wstring&, const VARIANT&, VARIANT&, LONG&) -> HRESULT {
            ++firstEvents;
            return 0;
        },
        [&](SOCKET connection, const std::wstring& source, const std::wstring& service, const VARIANT& in,
            VARIANT& reply, LONG& code) -> HRESULT {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            // Gives the client's end of the connection; the port is in network byte order and
            // needs ntohs before it is compared.
            if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
                peerPort = ntohs(peer.sin_port);
            // Any other source or service name ends in E_FAIL, so the zero result expected below
            // also confirms that both names arrived.
            if (source != L"py" || service != L"Echo")
                return E_FAIL;
            VariantClear(&reply);
            reply = number(in.lVal * 2);
            code = 7;
            return 0;
        });
    ASSERT_EQ(registerEcho(server, L"PySat", true), 0);
    ASSERT_EQ(registerEcho(asker, L"Asker", false), 0);
    // The raw client connects to the satellite itself, so the test first asks the directory for
    // its port through the other object.
    const int port = portOf(asker, L"PySat");
    ASSERT_GT(port, 0);

    const std::string command = std::string("python3 ") + KIV_VEKIN_CLIENT + " " + std::to_string(port) + " Echo 21";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    // The line has to be read before pclose(), which ends the stream.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    int clientPort = 0;
    char hr[16] = {}, code[16] = {}, value[64] = {};
    // Each width is one less than its buffer, leaving room for the terminating zero: 15 for 16 and
    // 63 for 64. Fewer than four fields means the client printed something else, and the line is
    // shown.
    ASSERT_EQ(std::sscanf(line, "%d %15s %15s %63s", &clientPort, hr, code, value), 4) << line;
    EXPECT_EQ(clientPort, peerPort.load()) << "the handler got the client's own connection";
    EXPECT_STREQ(hr, "00000000");
    EXPECT_STREQ(code, "7");
    // The type and then the value in hex: 0003 is VT_I4 and 0000002a is 42, the 21 sent and
    // doubled by the handler.
    EXPECT_STREQ(value, "00030000002a");
    // The raw request must reach the second handler only, not both.
    EXPECT_EQ(firstEvents.load(), 0);
}

TEST_F(VekInNetns, HandlerResultsNoHandlersAndThrowingHandlers)
{
    VekIn server, client;
    // Registered before any handler exists; advise() and unadvise() below work on a satellite
    // already running.
    ASSERT_EQ(registerEcho(server, L"EchoSat", false), 0);
    ASSERT_EQ(registerEcho(client, L"AskerSat", false), 0);
    Text destination(L"EchoSat"), service(L"Echo");

    // No handler: HRESULT 0, an empty reply and return code 0.
    {
        HeldVariant reply, code;
        EXPECT_EQ(client.Request(destination.b, service.b, number(1), &reply.v, VEK_NOFLAGS, &code.v), 0);
        HeldVariant first;
        VUtil::GetElement_VARIANT(reply.v, 0, first.v);
        EXPECT_EQ(first.v.vt, VT_EMPTY);
        EXPECT_EQ(VUtil::GetElement_long(code.v, 0), 0);
    }
    // Handlers in turn: the last one's result counts (the first one's
    // failure does not end the request); a dropped one is not called.
    std::atomic<int> dropped{0};
    // advise() returns the number under which unadvise() later finds the handler.
    const unsigned failing = server.advise(
        [](const std::wstring&, const std::wstring&, const VARIANT&, VARIANT&, LONG&) -> HRESULT { return E_FAIL; });
    // The comma expression counts the call and then returns 0.
    const unsigned gone = server.advise([&](const std::wstring&, const std::wstring&, const VARIANT&, VARIANT&,
                                            LONG&) -> HRESULT { return ++dropped, 0; });
    const unsigned last = server.advise(
        [](const std::wstring&, const std::wstring&, const VARIANT&, VARIANT&, LONG& code) -> HRESULT {
            code = 5;
            return 0;
        });
    EXPECT_TRUE(server.unadvise(gone));
    // A handler can be removed once; a number no longer in use gives false.
    EXPECT_FALSE(server.unadvise(gone));
    {
        HeldVariant reply, code;
        EXPECT_EQ(client.Request(destination.b, service.b, number(1), &reply.v, VEK_NOFLAGS, &code.v), 0);
        // The first handler returned E_FAIL, the last one 0 with code 5, and 5 is what the client
        // sees.
        EXPECT_EQ(VUtil::GetElement_long(code.v, 0), 5);
        EXPECT_EQ(dropped.load(), 0);
    }
    // Both remaining handlers go, so that the throwing one below is alone and its outcome is not
    // replaced by a later handler's.
    EXPECT_TRUE(server.unadvise(failing));
    EXPECT_TRUE(server.unadvise(last));
    // A handler that throws: the request fails with 0x2001A.
    server.advise([](const std::wstring&, const std::wstring&, const VARIANT&, VARIANT&, LONG&) -> HRESULT {
        throw std::runtime_error("handler failed");
    });
    {
        HeldVariant reply, code;
        // The exception stays on the serving side: Request still returns 0, and the failure
        // arrives as the destination's code.
        EXPECT_EQ(client.Request(destination.b, service.b, number(1), &reply.v, VEK_NOFLAGS, &code.v), 0);
        EXPECT_EQ(VUtil::GetElement_long(code.v, 0), VEK_R_FIRING);
    }
}

} // namespace
