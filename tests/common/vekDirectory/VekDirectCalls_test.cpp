// Requests between satellites of one process, over the socket and by direct
// hand-over to the receiving server: the same answers, codes and threads,
// and only the socket way opens connections.

#include "VekDirectorySatellite.h"

#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekBus.h"
#include "kiv/vek/VekDirectServer.h"
#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekSatellite.h"

#include "kiv/platform/HeldVariant.h"

#include "TempRoot.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A satellite whose services show what they were given and where they ran.
class Peer : public VekSatellite {
public:
    // Guards ranOn and lastSource, which note() writes on the handler's thread while the tests
    // read them on their own. The counters are atomic and are read without it.
    std::mutex lock;
    std::thread::id ranOn;
    std::wstring lastSource;
    std::atomic<int> runs{0};
    std::atomic<int> slowRunning{0};
    std::atomic<int> slowDone{0};

    /// Element 0 of the parameters back, "null" for a null BSTR.
    int text(const wchar_t* source, const VARIANT& parameters, VARIANT* result)
    {
        note(source);
        HeldVariant element;
        VUtil::GetElement_VARIANT(parameters, 0, element.v);
        // Told apart by the pointer, so "null" comes back only if the transport hands over a null
        // BSTR. The null text case expects an empty text instead, which shows that null has become
        // empty on the way.
        const bool null = element.v.vt == VT_BSTR && element.v.bstrVal == nullptr;
        VUtil::CreateVariantArray(*result, 1);
        VUtil::PutElement_wstring(*result, 0, null ? L"null" : VUtil::GetElementWString(parameters, 0));
        return 0;
    }
    /// A result that no connection can carry.
    int unwritable(const wchar_t* source, const VARIANT&, VARIANT* result)
    {
        note(source);
        // The handler itself succeeds with 0. The failure arises afterwards, when VT_INT has to be
        // carried back, so the caller gets VEK_E_BADMESSAGE although one run was counted.
        result->vt = VT_INT;
        result->intVal = 1;
        return 0;
    }
    int notFound(const wchar_t* source, const VARIANT&, VARIANT*)
    {
        // Counted before the throw, so the 404 case still sees one handler run.
        note(source);
        throw VekNotFoundException(L"none here");
    }
    /// Asks the satellite named in element 0 for its "text", and returns that answer's code plus 10.
    int relay(const wchar_t* source, const VARIANT& parameters, VARIANT* result)
    {
        note(source);
        HeldVariant codes, params;
        VUtil::CreateVariantArray(params.v, 1);
        VUtil::PutElement_wstring(params.v, 0, L"nested");
        const std::wstring to = VUtil::GetElementWString(parameters, 0);
        HeldVariant results;
        // -100 marks a nested Request that failed as a whole. An inner code 0 comes back as 10,
        // which proves that the answer passed through this handler and not straight from "text".
        if (Request(to.c_str(), L"text", params.v, &results.v, VEK_NOFLAGS, &codes.v) != 0) return -100;
        // Element 0 of the results is the inner answer's own array. It is passed on whole, so
        // ask() unpacks a relayed answer just like a direct one and finds "nested" in it.
        VUtil::GetElement_VARIANT(results.v, 0, *result);
        return VUtil::GetElement_long(codes.v, 0) + 10;
    }
    int slow(const wchar_t* source, const VARIANT&, VARIANT*)
    {
        note(source);
        // slowRunning rises before the sleep and slowDone after it. Between the two a test knows
        // that the handler is inside its 300 ms.
        ++slowRunning;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ++slowDone;
        return 5;
    }

protected:
    void DeclareServices() override
    {
        AddService(L"text", L"", new VekSatelliteDelegateMember<Peer>(this, &Peer::text));
        AddService(L"unwritable", L"", new VekSatelliteDelegateMember<Peer>(this, &Peer::unwritable));
        AddService(L"notFound", L"", new VekSatelliteDelegateMember<Peer>(this, &Peer::notFound));
        AddService(L"relay", L"", new VekSatelliteDelegateMember<Peer>(this, &Peer::relay));
        AddService(L"slow", L"", new VekSatelliteDelegateMember<Peer>(this, &Peer::slow));
        // Registered; OnServiceRequested answers them before any handler.
        AddService(L"failHr", L"", new VekSatelliteDelegateMember<Peer>(this, &Peer::slow));
        AddService(L"throwPast", L"", new VekSatelliteDelegateMember<Peer>(this, &Peer::slow));
    }
    // Two service names are settled here, to show what the caller gets for a failed HRESULT and
    // for an exception that leaves this method. The rest goes to the base class, which leads to
    // the members registered above.
    LONG OnServiceRequested(int connection, const wchar_t* source, const wchar_t* service, VARIANT parameters, VARIANT* result,
                            int* returnCode) override
    {
        const std::wstring name = service;
        // The comma operator counts the run and then yields E_FAIL as the return value; returnCode
        // stays untouched.
        if (name == L"failHr") return note(source), E_FAIL;
        if (name == L"throwPast") {
            note(source);
            throw std::runtime_error("past the dispatcher");
        }
        return VekSatellite::OnServiceRequested(connection, source, service, parameters, result, returnCode);
    }

private:
    int note(const wchar_t* source)
    {
        // Thread and source change under one lock, so a reader that holds it sees the pair of a
        // single run.
        std::lock_guard<std::mutex> guard(lock);
        ranOn = std::this_thread::get_id();
        lastSource = source;
        return ++runs;
    }
};

/// The single code of a request and its first result element as text.
struct Answer {
    // Stays -100 when the Request fails or its codes are not a one-element VT_I4 array. The tests
    // expect no such code, so a malformed answer cannot pass for a good one.
    int code{-100};
    std::wstring text;
};

// Unwraps the answer layer by layer: one code, one result, then the first element of that result's
// own array. It returns at the first layer of another shape with what it has so far, so a code can
// come back with an empty text.
Answer ask(VekSatellite& from, const wchar_t* to, const wchar_t* service, const VARIANT& params)
{
    HeldVariant results, codes;
    Answer a;
    if (from.Request(to, service, params, &results.v, VEK_NOFLAGS, &codes.v) != 0) return a;
    if (codes.v.vt != (VT_ARRAY | VT_I4) || VUtil::GetArrayLength(codes.v) != 1) return a;
    a.code = VUtil::GetElement_long(codes.v, 0);
    if (results.v.vt != (VT_ARRAY | VT_VARIANT) || VUtil::GetArrayLength(results.v) != 1) return a;
    HeldVariant first;
    VUtil::GetElement_VARIANT(results.v, 0, first.v);
    // A failed service leaves no parameter list here. The text then stays empty, which is what the
    // failing cases expect.
    if (first.v.vt == (VT_ARRAY | VT_VARIANT) && VUtil::GetArrayLength(first.v) > 0) a.text = VUtil::GetElementWString(first.v, 0);
    return a;
}

/// Established TCP connections whose local or remote port is port.
int connectionsOf(unsigned port)
{
    std::FILE* f = std::fopen("/proc/net/tcp", "r");
    // -1 is neither 0 nor above 0, so an unreadable table fails the check in both modes.
    if (!f) return -1;
    char line[512];
    int n = 0;
    // Drops the header line.
    std::fgets(line, sizeof line, f);
    while (std::fgets(line, sizeof line, f)) {
        unsigned local = 0, remote = 0, state = 0;
        // The kernel prints ports and states in hex, so port 8080 stands there as 1F90 and state
        // 01 means established. A loopback connection has both of its ends in this table and
        // therefore counts twice, which does not matter to a test for zero or more.
        if (std::sscanf(line, " %*d: %*8X:%4X %*8X:%4X %2X", &local, &remote, &state) == 3 && state == 0x01 &&
            (local == port || remote == port))
            ++n;
    }
    std::fclose(f);
    return n;
}

/// true: direct calls on (the default); false: every request by socket.
class BothPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        // The switch is shared by the whole process. Its old value is kept for TearDown, and the
        // new one is set before the directory and the peers start.
        was = VekDirectServer::enabled();
        VekDirectServer::setEnabled(GetParam());
        ASSERT_EQ(directory.start(), 0);
        ASSERT_EQ(a.Connect(L"127.0.0.1", L"A"), 0);
        ASSERT_EQ(b.Connect(L"127.0.0.1", L"B"), 0);
    }
    void TearDown() override
    {
        // The peers leave while the directory still runs, and the switch goes back last, when
        // nothing of this test is connected.
        a.Disconnect();
        b.Disconnect();
        directory.stop();
        VekDirectServer::setEnabled(was);
    }

    bool was{true};
    TempRoot root;
    VekDirectorySatellite directory;
    // Declared last and so destroyed first, before the directory and the temporary root.
    Peer a, b;
};

} // namespace

TEST_P(BothPaths, AnswersAndCodesAreTheSocketsOnes)
{
    HeldVariant hello, nullText, notCarried;
    VUtil::CreateVariantArray(hello.v, 1);
    VUtil::PutElement_wstring(hello.v, 0, L"hello");
    VUtil::CreateVariantArray(nullText.v, 1);
    HeldVariant null;
    null.v.vt = VT_BSTR;
    null.v.bstrVal = nullptr;
    VUtil::PutElement_VARIANT(nullText.v, 0, null.v);
    notCarried.v.vt = VT_INT;
    notCarried.v.intVal = 3;
    struct Case {
        const char* what;
        const wchar_t* service;
        const VARIANT* params;
        int code;
        const wchar_t* text;
        int runs; ///< handler runs the request makes
    } cases[] = {
        {"a text and back", L"text", &hello.v, 0, L"hello", 1},
        {"a null text arrives empty", L"text", &nullText.v, 0, L"", 1},
        {"parameters the wire cannot carry never reach the handler", L"text", &notCarried.v,
         static_cast<int>(VEK_E_BADMESSAGE), L"", 0},
        {"a result the wire cannot carry", L"unwritable", &hello.v, static_cast<int>(VEK_E_BADMESSAGE), L"", 1},
        {"a bus exception's code", L"notFound", &hello.v, 404, L"", 1},
        {"a failed result of the request handler", L"failHr", &hello.v, E_FAIL, L"", 1},
        {"an exception past the dispatcher", L"throwPast", &hello.v, static_cast<int>(VEK_E_BADMESSAGE), L"", 1},
    };
    for (const auto& c : cases) {
        // b counts across all cases, so each case compares the growth and not the total. For the
        // parameters that cannot be carried, the growth must be 0.
        const int before = b.runs;
        const Answer got = ask(a, L"B", c.service, *c.params);
        EXPECT_EQ(got.code, c.code) << c.what;
        EXPECT_EQ(got.text, c.text) << c.what;
        EXPECT_EQ(b.runs - before, c.runs) << c.what;
        // Without a run, lastSource would still be that of an earlier case and prove nothing.
        if (c.runs) {
            std::lock_guard<std::mutex> guard(b.lock);
            EXPECT_EQ(b.lastSource, L"A") << c.what;
        }
    }
    // The server still answers after each of them.
    EXPECT_EQ(ask(a, L"B", L"text", hello.v).code, 0);
}

TEST_P(BothPaths, HandlersRunOnTheServersThreadsAndNestedRequestsAnswer)
{
    HeldVariant toA, toB;
    VUtil::CreateVariantArray(toA.v, 1);
    VUtil::PutElement_wstring(toA.v, 0, L"A");
    VUtil::CreateVariantArray(toB.v, 1);
    VUtil::PutElement_wstring(toB.v, 0, L"B");
    struct Case {
        const char* what;
        Peer* caller;
        const wchar_t* to;
        const VARIANT* relayTo;
    } cases[] = {
        {"B asks A back while A waits for B", &a, L"B", &toA.v},
        {"B asks itself inside its own handler", &a, L"B", &toB.v},
        {"A asks itself, which asks itself again", &a, L"A", &toA.v},
    };
    for (const auto& c : cases) {
        // In the first case A asks B for "relay", B asks A for "text", and the inner code 0
        // returns as 10. A server that handled one request at a time would block in the two cases
        // where a satellite asks itself.
        const Answer got = ask(*c.caller, c.to, L"relay", *c.relayTo);
        EXPECT_EQ(got.code, 10) << c.what;
        EXPECT_EQ(got.text, L"nested") << c.what;
    }
    HeldVariant hello;
    VUtil::CreateVariantArray(hello.v, 1);
    VUtil::PutElement_wstring(hello.v, 0, L"hello");
    ASSERT_EQ(ask(a, L"B", L"text", hello.v).code, 0);
    // The "text" request just before was b's last run, so ranOn belongs to it. It must differ from
    // the test's thread even when the request is handed over directly.
    std::lock_guard<std::mutex> guard(b.lock);
    EXPECT_NE(b.ranOn, std::this_thread::get_id());
}

TEST_P(BothPaths, OnlyTheSocketWayOpensConnectionsToTheServer)
{
    HeldVariant hello;
    VUtil::CreateVariantArray(hello.v, 1);
    VUtil::PutElement_wstring(hello.v, 0, L"hello");
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    // Callers on several threads at once, each answer its own.
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&, t] {
            HeldVariant mine;
            VUtil::CreateVariantArray(mine.v, 1);
            // t is captured by value because the loop goes on changing it. The text is different
            // in each thread, so an answer given to the wrong caller shows up as a failure.
            const std::wstring text = L"caller " + std::to_wstring(t);
            VUtil::PutElement_wstring(mine.v, 0, text);
            for (int i = 0; i < 50; ++i) {
                // 8 threads with 50 requests each make 400 requests through the one satellite a.
                const Answer got = ask(a, L"B", L"text", mine.v);
                if (got.code != 0 || got.text != text) ++failures;
            }
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Counted after all callers have ended but before the satellites disconnect. The socket mode
    // therefore relies on connections that stay open between requests.
    const int open = connectionsOf(b.getSatellitePort());
    if (GetParam())
        EXPECT_EQ(open, 0);
    else
        EXPECT_GT(open, 0);
}

TEST_P(BothPaths, ASatelliteThatGoesLetsItsRunningRequestEnd)
{
    auto target = std::make_unique<Peer>();
    ASSERT_EQ(target->Connect(L"127.0.0.1", L"Target"), 0);
    HeldVariant none;
    std::atomic<bool> back{false};
    std::thread caller([&] {
        // The answer is not checked; what matters is that the call returns.
        ask(a, L"Target", L"slow", none.v);
        back = true;
    });
    // Waits up to 150 times 20 ms, 3 s in all, for the handler to start. Disconnecting earlier
    // would not meet a running request.
    for (int i = 0; i < 150 && target->slowRunning == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(target->slowRunning.load(), 1);
    // Must not return while the handler runs: slowDone is checked right after it, and the Peer
    // that the handler uses is destroyed next.
    target->Disconnect();
    EXPECT_EQ(target->slowDone.load(), 1);
    target.reset();
    caller.join();
    EXPECT_TRUE(back);
    // The caller goes on to others.
    HeldVariant hello;
    VUtil::CreateVariantArray(hello.v, 1);
    VUtil::PutElement_wstring(hello.v, 0, L"hello");
    EXPECT_EQ(ask(a, L"B", L"text", hello.v).code, 0);
}

// The generator names the instances, so a failure reads as ".../Direct" or ".../Socket" instead of
// an index.
INSTANTIATE_TEST_SUITE_P(Vek, BothPaths, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Direct" : "Socket"; });
