// The library's satellite without a bus: its service table, the counting and
// logging around dispatch, admission, the request times, the delayed
// restart, outgoing requests after shutdown and the refusal of bad input.

#include "SatelliteTestSupport.h"

#include "kiv/service/VekRequestChecker.h"
#include "kiv/store/RequestTimes.h"

#include "kiv/vek/VekErrorKinds.h"

#include "kiv/foundation/CRegistry.h"

#include "kiv/platform/Tick.h"
#include "kiv/foundation/ResultCodes.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since the start, rounded down. The steady clock keeps the result unaffected
// by changes to the system time.
long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls about every 20 ms on the calling thread. The condition is tested before the deadline, so
// one that already holds succeeds even with ms at 0, and a slow condition can run past the
// deadline.
bool eventually(const std::function<bool()>& test, int ms = 8000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!test()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

TEST(CVekCtlTable, EightyNineServicesInTheirOrder)
{
    std::size_t count = 0;
    const CVekCtl::Service* services = CVekCtl::services(count);
    // A fatal check, because the anchors below index the table up to 88 and would read past the
    // end of a shorter one.
    ASSERT_EQ(count, 89u);
    std::set<std::wstring> names;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_NE(services[i].handler, nullptr);
        EXPECT_NE(std::wstring(services[i].helpText), L"");
        names.insert(services[i].name);
    }
    // The set drops duplicates, so 89 entries prove that no two services share a name.
    EXPECT_EQ(names.size(), 89u);
    // Samples spread from the first to the last entry. Moving a service shifts its neighbours:
    // taking one from the front to the end would put IsReady at 59 instead of 60.
    const std::pair<std::size_t, const wchar_t*> anchors[] = {
        {0, L"SearchMedia"},        {6, L"SetUserSetting"},    {20, L"CreateSharedPlaylist"},
        {31, L"GetMediaFromSource"}, {60, L"IsReady"},          {69, L"EnableTagWriting"},
        {72, L"ClearTags"},         {84, L"StartIndexing"},    {88, L"GetDiskFolderContent"}};
    for (const auto& [index, name] : anchors) EXPECT_EQ(std::wstring(services[index].name), name) << index;
    EXPECT_EQ(std::wstring(services[0].helpText), L"search media");
}

// Sends requests that succeed, throw or lack parameters, and checks that the pending count returns
// to 0 after each logged one.
TEST_F(SatelliteTest, DispatchLogsEveryServiceButTheIndexingState)
{
    EXPECT_EQ(call(L"ClearTags", {login}), 0);
    // The count includes the request being logged, so a single one reads 1 on entry and 0 on
    // return.
    EXPECT_TRUE(log->has(LOG_DEBUG, L"Service ClearTags requested - 1 requests pending"));
    EXPECT_TRUE(log->has(LOG_INFO, L"Service ClearTags returned 0x0 - 0 requests pending"));
    // A handler that throws is logged with its code, and the count is back to 0.
    HeldVariant notAList, out;
    // A plain number where the service expects an array of parameters.
    notAList.v.vt = VT_I4;
    EXPECT_EQ(ctl->call(L"SearchMedia", notAList.v, &out.v), 1);
    EXPECT_TRUE(log->has(LOG_INFO, L"Service SearchMedia returned 0x1 - 0 requests pending"));
    EXPECT_EQ(call(L"GetIndexingState", {}), 0);
    EXPECT_FALSE(log->mentions(L"GetIndexingState"));
    EXPECT_EQ(call(L"PlaylistCreate", {login}), 1);
    EXPECT_TRUE(log->has(LOG_INFO, L"Service PlaylistCreate returned 0x1 - 0 requests pending"));
}

// Takes the refusals in turn: no application, upgrade, shutdown. Shutdown comes last because this
// satellite admits nothing afterwards, and only a newly built one answers again.
TEST_F(SatelliteTest, AdmissionRefusesWithoutApplicationDuringUpgradeAndAfterShutdown)
{
    DispatchingCtl orphan(nullptr);
    orphan.declare();
    HeldVariant in, out;
    params(in.v, {login});
    EXPECT_EQ(orphan.call(L"ClearTags", in.v, &out.v), -1);

    app->setUpgrading(true);
    EXPECT_EQ(call(L"ClearTags", {login}), 14);
    EXPECT_TRUE(log->has(LOG_INFO, L"Vek request error : currently upgrading"));
    // IsReady is still answered during an upgrade, when ClearTags gets 14.
    EXPECT_EQ(call(L"IsReady", {}), 0);
    app->setUpgrading(false);

    ctl->shutdown();
    EXPECT_EQ(call(L"ClearTags", {login}), -1);
    HeldVariant codes;
    // An outgoing request is refused as well, and the empty codes variant shows that nothing was
    // filled in.
    EXPECT_EQ(ctl->request(L"KivLauncher", L"RestartKiv", &in.v, &out.v, VEK_NOFLAGS, &codes.v),
              E_FAIL);
    EXPECT_TRUE(log->has(LOG_WARN, L"Cannot execute Vek request RestartKiv because KivMedia is shutting down"));
    EXPECT_EQ(codes.v.vt, VT_EMPTY);
    // A new satellite is a new lifetime of the module.
    ctl = std::make_unique<DispatchingCtl>(app.get());
    // The new satellite has to declare itself too, as the orphan above did, before it is called.
    ctl->declare();
    EXPECT_EQ(call(L"ClearTags", {login}), 0);
}

// Runs the same request twice against an application that has not started: once another thread
// makes it ready, once another thread shuts the satellite down. Both must end the wait promptly.
TEST_F(SatelliteTest, TheWaitForReadinessEndsWhenReadyOrAtShutdown)
{
    app->setStarted(false);
    std::thread starter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        app->setStarted(true);
    });
    auto start = Clock::now();
    EXPECT_EQ(call(L"ClearTags", {login}), 0);
    starter.join();
    // The thread may begin its 300 ms sleep before the clock is read, so the measured time can
    // fall slightly short of 300; the bound allows 50 ms for that.
    EXPECT_GE(msSince(start), 250);
    EXPECT_LT(msSince(start), 1500);
    EXPECT_TRUE(log->has(LOG_DEBUG, L"[CKivMediaApp::IsReady] not ready"));

    app->setStarted(false);
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ctl->shutdown();
    });
    start = Clock::now();
    // A request caught waiting by the shutdown gets E_PENDING, unlike one that arrives after it,
    // which gets -1.
    EXPECT_EQ(call(L"ClearTags", {login}), E_PENDING);
    stopper.join();
    EXPECT_LT(msSince(start), 1500);
}

TEST_F(SatelliteTest, AdmittedRequestsStampTheTimesAndCallbacksOnlyOne)
{
    // Puts the times 100 s into the past, so that an untouched stamp cannot pass the checks for
    // one younger than 5 s.
    resetRequestTimes(kiv::platform::GetTickCount() - 100000);
    const uint32_t before = getLastClientRequestTime();
    {
        // The checker lives only for this block. Built with these flags it renews the time of the
        // last request but leaves the client's time alone.
        VekRequestChecker callback(app.get(), false, true);
    }
    EXPECT_EQ(getLastClientRequestTime(), before);
    EXPECT_LT(kiv::platform::GetTickCount() - getLastRequestTime(), 5000u);
    EXPECT_EQ(call(L"ClearTags", {login}), 0);
    EXPECT_LT(kiv::platform::GetTickCount() - getLastClientRequestTime(), 5000u);
}

TEST_F(SatelliteTest, TheDelayedRestartWaitsForTheLastRequest)
{
    // The library waits 5 s; the path is the same after a fraction of it.
    EXPECT_EQ(VekRequestChecker::restartDelayMs(), 5000);
    const int delayMs = 1000;
    // The delay is static and so shared by the whole process; the last line puts it back. The
    // checks in between are EXPECTs, which let a failing test still reach that line.
    VekRequestChecker::setRestartDelayMs(delayMs);
    {
        VekRequestChecker first(app.get(), true, false);
        first.setRestartScan(true);
    }
    {
        // Ends the first wait and waits again itself.
        VekRequestChecker second(app.get(), true, false);
        second.setRestartScan(true);
    }
    EXPECT_TRUE(log->has(LOG_DEBUG, L"[VekRequestChecker::delayedRestartThread] new Vek request"));
    const auto start = Clock::now();
    EXPECT_TRUE(eventually([&] {
        return log->has(LOG_DEBUG, L"[VekRequestChecker::delayedRestartThread] no new Vek request, restarting scan");
    }));
    // The clock starts only after the second checker is gone, so part of the delay may already
    // have passed: with 1000 ms, anything from 700 ms is accepted.
    EXPECT_GE(msSince(start), delayMs - 300);
    VekRequestChecker::setRestartDelayMs(VekRequestChecker::kRestartDelayMs);
}

// Sends each service a request with missing, surplus or wrongly typed elements and checks after
// every one that the number of property links is unchanged.
TEST_F(SatelliteTest, BadParametersAnswerOneAndChangeNothing)
{
    CMedium medium = created(L"audio.file");
    ASSERT_EQ(medium.setPropertyValue(L"genre", L"Rock"), 0);
    const long long links = rows(L"MediumPropMap");
    HeldVariant text, garbage, nested, pairOfNumbers;
    texts(text.v, {L"x"});
    garbage.v.vt = VT_R8;
    VUtil::CreateArray(nested.v, VT_VARIANT, 1);
    // A pair in shape only: its first element is the number 5 and the second is never set.
    VUtil::CreateArray(pairOfNumbers.v, VT_VARIANT, 2);
    VUtil::PutElement_long(pairOfNumbers.v, 0, 5);
    VUtil::PutElement_VARIANT(nested.v, 0, pairOfNumbers.v);
    HeldVariant ids;
    texts(ids.v, {medium.getKivId()});
    struct Case {
        const wchar_t* service;
        // An initializer_list does not own its elements. They live as long as the cases array
        // because it is brace-initialised in place; a Case copied somewhere longer-lived would
        // refer to destroyed parameters.
        std::initializer_list<Param> elements;
        int expected;
    };
    const Case cases[] = {
        {L"SearchMedia", {login, L"q", L"", L"", L""}, 1},
        {L"SearchMedia", {login, L"q", L"", L"", L"", 0, 10, L"key"}, 1},
        {L"SearchMedia", {7, L"q", L"", L"", L"", 0, 10}, 1},
        {L"SearchMedia", {login, L"q", L"", L"", L"", L"zero", 10}, 1},
        {L"GetMediumFromId", {login, medium.getKivId(), L"yes"}, 1},
        {L"GetMediumFromId", {login}, 1},
        {L"GetMediumListInfoFromId", {login, garbage.v}, 1},
        {L"SetMediaAttributes", {login, L"id", text.v}, 1},
        {L"SetMediaAttributes", {login, ids.v}, 1},
        {L"SetMediaAttributeList", {login, garbage.v}, 1},
        {L"SetPlayPosition", {login, medium.getKivId(), L"12"}, 1},
        {L"EditProperties", {login, L"genre", L"Rock"}, 1},
        {L"RemoveProperties", {login, L"genre", garbage.v}, 1},
        {L"AddSinglePropertyValue", {login, medium.getKivId(), L"genre"}, 1},
        {L"ClearTags", {}, 1},
        {L"EnableTagWriting", {login}, 1},
        // Pairs that are no pairs are skipped; the request itself succeeds.
        {L"SetMediaAttributes", {login, ids.v, nested.v}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.service, c.elements), c.expected) << kiv::platform::wideToUtf8(c.service);
        EXPECT_EQ(rows(L"MediumPropMap"), links) << kiv::platform::wideToUtf8(c.service);
    }
    // The row count cannot reveal a value replaced by another, so the genre itself is compared at
    // the end.
    EXPECT_EQ(medium.getProperty(L"genre"), L"Rock");
}

TEST_F(SatelliteTest, EnableTagWritingSetsTheFlagAndTheRegistry)
{
    struct Case {
        VARIANT_BOOL given;
        bool enabled;
        DWORD stored;
    };
    // VARIANT_TRUE is -1, and the plain 1 is neither of the two standard values. It must still
    // count as true, and the registry holds 1 for both.
    for (const Case& c : {Case{VARIANT_TRUE, true, 1}, Case{VARIANT_FALSE, false, 0}, Case{1, true, 1}}) {
        HeldVariant in, out;
        // This service also accepts a bare boolean in place of a parameter array.
        in.v.vt = VT_BOOL;
        in.v.boolVal = c.given;
        EXPECT_EQ(ctl->call(L"EnableTagWriting", in.v, &out.v), 0);
        EXPECT_EQ(app->isTagWritingEnabled(), c.enabled);
        // Starts at a value that is neither 0 nor 1, so a read that leaves it untouched cannot
        // pass as a stored flag.
        DWORD value = 7;
        ASSERT_TRUE(readRegistryDWORD(L"Software\\Dorvane\\Kiv", L"writeTags", value));
        EXPECT_EQ(value, c.stored);
    }
}

// Follows three requests through the login and share key checks: no login, only an unknown key,
// then a known one. The log is examined last, so that it covers all three.
TEST_F(SatelliteTest, SearchMediaRefusesAMissingLoginAndMasksShareKeys)
{
    ASSERT_TRUE(run(L"INSERT INTO ShareUsers(PersonPublicKey, ContactEmail) VALUES ('secretkey12345', 'a@b.c');"));
    // The row was inserted straight into the database, so the application has to load the share
    // users before it can know the key.
    app->loadShareUsers(login);

    // No login: -1, the out-parameters untouched.
    HeldVariant in, out;
    params(in.v, {L"", L"q", L"", L"", L"", 0, 10});
    // A marker: if the refused call wrote an answer, the type would no longer be VT_I4.
    out.v.vt = VT_I4;
    out.v.lVal = 77;
    EXPECT_EQ(ctl->call(L"SearchMedia", in.v, &out.v), -1);
    EXPECT_EQ(out.v.vt, VT_I4);
    EXPECT_TRUE(log->has(LOG_INFO, L"[CVekCtl::SearchMedia] Bad parameter: missing Login"));

    // Keys of which none is known: the empty seven-element answer.
    HeldVariant unknown;
    texts(unknown.v, {L"nobodyskey99"});
    params(in.v, {login, L"q", L"", L"", L"", 0, 10, unknown.v});
    EXPECT_EQ(ctl->call(L"SearchMedia", in.v, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 7);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 0), 0);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 1), 0);
    HeldVariant groups;
    VUtil::GetElement_VARIANT(out.v, 2, groups.v);
    EXPECT_EQ(groups.v.vt, VT_EMPTY);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 5), 0);
    EXPECT_EQ(VUtil::GetElement_long(out.v, 6), 0);
    EXPECT_TRUE(log->has(LOG_INFO, L"CKivMediaApp::GetSharedMedia : public users not found"));

    // A known key reaches the search and is never logged whole.
    HeldVariant known;
    texts(known.v, {L"secretkey12345"});
    params(in.v, {login, L"title=q", L"", L"", L"", 0, 10, known.v});
    EXPECT_EQ(ctl->call(L"SearchMedia", in.v, &out.v), 0);
    // Only the first four characters of the key appear, followed by an ellipsis: secretkey12345
    // becomes secr….
    EXPECT_TRUE(log->has(LOG_INFO, L" - media shared to secr\u2026 "));
    // Makes sure the parameters were logged at all; otherwise the two checks for absent keys would
    // pass on an empty log.
    EXPECT_TRUE(log->mentions(L"InParams"));
    EXPECT_FALSE(log->mentions(L"secretkey12345"));
    EXPECT_FALSE(log->mentions(L"nobodyskey99"));
}

// Without a login the library's media come from its first account: with no
// account yet (a first start) the answer is 404, which a caller can tell
// from the -1 of a mapping that cannot be read.
TEST_F(SatelliteTest, MediaWithoutALoginTellNoAccountYetFromAFailure)
{
    const std::string mapping = file("userMapping"), aside = mapping + ".aside";
    ASSERT_EQ(std::rename(mapping.c_str(), aside.c_str()), 0);
    // Both results are only stored here and compared after the mapping is back in place, so a
    // wrong code does not leave the fixture without its file.
    const int noAccount = call(L"GetMediaFromSource", {L"PVR"});
    // A directory under the file's name exists but cannot be read as a file, which produces the
    // failure without touching permissions.
    std::filesystem::create_directory(mapping);
    const int unreadable = call(L"GetMediaFromSource", {L"PVR"});
    // The directory must go first, since a file cannot be renamed onto a directory.
    std::filesystem::remove(mapping);
    ASSERT_EQ(std::rename(aside.c_str(), mapping.c_str()), 0);
    EXPECT_EQ(noAccount, 404);
    EXPECT_EQ(unreadable, -1);
    EXPECT_TRUE(log->has(LOG_ERROR, L"[CKivMediaDBManager::getUsers] cannot read " + folder + L"/userMapping"));
    EXPECT_EQ(call(L"GetMediaFromSource", {L"PVR"}), 0) << "the first account's media once there is one";
}
