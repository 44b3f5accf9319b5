// The recorder on a real bus: the project's directory (VekDirectory.so) in
// this process, on 127.0.0.1 of a private network namespace, a stand-in
// media library, and clients under the names of the recorder's peers.

#include "kiv/pvr/CVekAtl.h"
#include "kiv/pvr/Config.h"
#include "kiv/pvr/PVRVek.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "PVRTestSupport.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

/// A satellite that offers nothing and sends requests.
class Client : public VekSatellite {
public:
    // Disconnects while this class is still whole. Left to the base destructor, a call from the
    // bus could meet an object whose derived part is already gone.
    ~Client() override { Disconnect(); }

protected:
    void DeclareServices() override {}
};

/// The media library's stand-in: "IsReady" answers 0 after notReadyAnswers answers of 0x8000000A.
class StandInMedia : public VekSatellite {
public:
    // The registered handler points at this object and its counters, so the bus has to be left
    // before they are destroyed.
    ~StandInMedia() override { Disconnect(); }
    // Atomic, because a test sets and reads the counters on its own thread while requests may be
    // answered on another.
    std::atomic<int> notReadyAnswers{0};
    std::atomic<int> asked{0};

protected:
    void DeclareServices() override
    {
        AddService(L"IsReady", L"IsReady", new VekSatelliteDelegateMember<StandInMedia>(this, &StandInMedia::isReady));
    }

private:
    // Counts each question, whatever the answer. With notReadyAnswers at 3, the first three calls
    // return E_PENDING and the fourth returns 0, so asked ends at 4.
    int isReady(const wchar_t*, const VARIANT&, VARIANT*)
    {
        ++asked;
        if (notReadyAnswers > 0) {
            --notReadyAnswers;
            return E_PENDING;
        }
        return 0;
    }
};

std::string bin() { return KIV_PVR_TEST_BIN_DIR; }

class PVRBusNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixed loopback addresses are used, so the tests run only where the variables say that
        // the process has a network namespace to itself.
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_PVR_BUS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivpvr_bus_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(bin() + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_started = true;
    }
    // TearDown also runs after a skipped or failed SetUp; m_started keeps it from closing a
    // directory that was never initialized. The satellites leave first, while the directory they
    // are registered with is still there.
    void TearDown() override
    {
        client.Disconnect();
        media.Disconnect();
        if (m_started)
            InProcessDirectory::get(bin() + "/VekDirectory.so").close(0);
    }

    /// Sends service to TzPVR from client; the return code, and in output
    /// the handler's output (the bus answers a list of one).
    int call(VekSatellite& from, const wchar_t* service, const VARIANT& input, VARIANT* output)
    {
        HeldVariant codes, answers;
        // Two results come back and must not be confused: sent says whether the bus delivered the
        // request, codes holds what the handler returned. A failed delivery is reported here, so a
        // test does not mistake it for an answer of the service.
        const LONG sent = from.Request(L"TzPVR", service, input, &answers.v, VEK_NOFLAGS, &codes.v);
        EXPECT_EQ(sent, 0) << kiv::platform::wideToUtf8(service);
        if (sent == 0 && output)
            VUtil::GetElement_VARIANT(answers.v, 0, *output);
        return VUtil::GetSingleRetcode(codes.v);
    }
    int call(const wchar_t* service, const VARIANT& input, VARIANT* output)
    {
        return call(client, service, input, output);
    }

    // Builds the usual input of the services, an array of variants that holds one text per value
    // in the given order.
    static void texts(HeldVariant& list, std::initializer_list<const wchar_t*> values)
    {
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(values.size()));
        LONG i = 0;
        for (const wchar_t* value : values)
            VUtil::PutElement_wchars(list.v, i++, value);
    }

    TempRoot root;
    StandInMedia media;
    Client client;

private:
    bool m_started{false};
};

} // namespace

TEST_F(PVRBusNetns, ConfigurationServicesReadAndCheckTheSettings)
{
    PVRVek pvr;
    ASSERT_TRUE(pvr.Initialize(L"127.0.0.1"));
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"SomeClient"), 0);

    HeldVariant key, out;
    texts(key, {L"FreeSpaceRequired"});
    EXPECT_EQ(call(L"GetPVRConfig", key.v, &out.v), 0);
    ASSERT_EQ(out.v.vt, VT_BSTR);
    // Nothing has stored this key in the test, so 200 is the value a new database starts with. It
    // comes back as text, although it is a number.
    EXPECT_STREQ(out.v.bstrVal, L"200");

    HeldVariant missing, untouched;
    texts(missing, {L"NoSuchKey"});
    EXPECT_EQ(call(L"GetPVRConfig", missing.v, &untouched.v), 103);
    // An unknown key is reported by the code alone; the output stays empty, so a caller cannot
    // mistake it for an empty setting.
    EXPECT_EQ(untouched.v.vt, VT_EMPTY);

    // Gives the key a row first, because SetPVRConfig changes existing settings and answers 103
    // for a key it does not know.
    Config::SetString(L"Title", L"x");
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        int code;
    };
    // The cases run in order against one database. RecordPadding has no row yet but answers 403
    // for abc and not 103, so the value is checked before the key is looked up. The small letters
    // in audio recording directory show that protected keys are matched without regard to case.
    const Case cases[] = {
        {L"Version", L"8", 403},
        {L"Video Recording Directory", L"/etc", 403},
        {L"audio recording directory", L"/etc", 403},
        {L"FreeSpaceRequired", L"-1", 403},
        {L"RecordPadding", L"abc", 403},
        {L"StartPadding", L"", 403},
        {L"NoSuchKey", L"1", 103},
        {L"FreeSpaceRequired", L"300", 0},
        {L"Title", L"O'Hara – 東京", 0},
    };
    for (const Case& c : cases) {
        HeldVariant input, ignored;
        texts(input, {c.key, c.value});
        EXPECT_EQ(call(L"SetPVRConfig", input.v, &ignored.v), c.code) << kiv::platform::wideToUtf8(c.key);
    }
    // The refused write of 8 must have left the stored version alone; a code of 403 by itself
    // would not prove that.
    EXPECT_EQ(Config::GetString(L"Version"), L"7");
    // The apostrophe would end an SQL literal if it were pasted into a statement, and the other
    // characters need a correct conversion to and from UTF-8.
    EXPECT_EQ(Config::GetString(L"Title"), L"O'Hara – 東京");

    HeldVariant none, space, padding;
    EXPECT_EQ(call(L"GetPVRDiskFreeSpaceRequired", none.v, &space.v), 0);
    // This service answers with a number, unlike GetPVRConfig, which returned the same setting as
    // text. The 300 was stored by the loop above.
    ASSERT_EQ(space.v.vt, VT_I4);
    EXPECT_EQ(space.v.lVal, 300);
    // No "RecordPadding" row yet: 0; a text without a number is 0 too.
    EXPECT_EQ(call(L"GetPVRRecordPadding", none.v, &padding.v), 0);
    ASSERT_EQ(padding.v.vt, VT_I4);
    EXPECT_EQ(padding.v.lVal, 0);
    // Stored past the bus while the recorder is running, so the service has to read the current
    // setting and not one it kept from start-up.
    Config::SetString(L"RecordPadding", L"45");
    EXPECT_EQ(call(L"GetPVRRecordPadding", none.v, &padding.v), 0);
    EXPECT_EQ(padding.v.lVal, 45);

    // Wrongly typed input: the reader's invalid-parameter code, nothing stored.
    HeldVariant typed, ignored;
    VUtil::CreateArray(typed.v, VT_VARIANT, 2);
    VUtil::PutElement_wchars(typed.v, 0, L"Title");
    // A number where the text of the value belongs. The key is valid, so the answer can only be
    // about the type.
    VUtil::PutElement_long(typed.v, 1, 5);
    EXPECT_EQ(call(L"SetPVRConfig", typed.v, &ignored.v), 1);
    EXPECT_EQ(Config::GetString(L"Title"), L"O'Hara – 東京");
    pvr.Shutdown();
}

TEST_F(PVRBusNetns, EveryServiceIsOfferedAndThePeerOnlyServicesCheckTheSender)
{
    PVRVek pvr;
    ASSERT_TRUE(pvr.Initialize(L"127.0.0.1"));
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"SomeClient"), 0);
    struct Case {
        const wchar_t* service;
        const wchar_t* peer; // null: any sender
    };
    const Case later[] = {
        {L"ScheduleRecording", nullptr},           {L"CancelScheduledRecording", nullptr},
        {L"NotifyTVRecordFinished", L"KivStreamer"},
        {L"NotifyDeviceRecordFinished", L"KivStreamer"}, {L"NotifyWebRecordFinished", L"KivStreamer"},
        {L"NotifyTVRecordStarted", L"KivStreamer"}, {L"NotifyDeviceRecordStarted", L"KivStreamer"},
        {L"NotifyWebRecordStarted", L"KivStreamer"}, {L"NotifyWebRecordStartedAsync", L"KivStreamer"},
        {L"NotifyWebRecordFailedAsync", L"KivStreamer"}, {L"AddKivPass", nullptr},
        {L"GetConflicts", nullptr},                {L"GetFileFromId", nullptr},
        {L"GetFileInfoFromId", nullptr},           {L"GetFileListInfoFromId", nullptr},
        {L"VideoThumbnailCallback", L"TzImageProcessor"},
        {L"NotifyThumbnailNeeded", L"KivStreamer"}, {L"SetFilePlayPosition", nullptr},
        {L"UpdateMedium", L"KivMediaV2"},
        {L"RemoveAllKivPasses", L"KivMediaV2"},
    };
    // Built services of any sender: an empty input is refused or answered, never E_NOTIMPL.
    for (const wchar_t* built : {L"RetrySchedule", L"SetPVRVideoRecordingDirectory", L"SetPVRAudioRecordingDirectory",
                                 L"GetPVRVideoRecordingDirectory", L"GetPVRAudioRecordingDirectory",
                                 L"SetPVRDiskFreeSpaceRequired", L"SetPVRRecordPadding"}) {
        // These services may refuse an empty input in their own ways, so just one answer is
        // excluded: the one that stands for a method without an implementation.
        HeldVariant empty, out;
        EXPECT_NE(call(built, empty.v, &out.v), E_NOTIMPL) << kiv::platform::wideToUtf8(built);
    }
    // Every one of these is built: none answers E_NOTIMPL past its sender check.
    HeldVariant none;
    // The sender here is SomeClient, which is nobody's peer. Services with a peer must answer
    // exactly kRefused, before they look at the input; the others must get past the check.
    for (const Case& c : later) {
        HeldVariant out;
        const int got = call(c.service, none.v, &out.v);
        if (c.peer) {
            EXPECT_EQ(got, CVekAtl::kRefused) << kiv::platform::wideToUtf8(c.service);
        } else {
            EXPECT_NE(got, E_NOTIMPL) << kiv::platform::wideToUtf8(c.service);
        }
    }
    // From its peer the service gets past the check.
    for (const wchar_t* peer : {L"KivStreamer", L"KivMediaV2", L"TzImageProcessor"}) {
        // A new client for each peer name, since the bus knows a sender by the name it connected
        // with. It disconnects at the end of the round.
        Client from;
        ASSERT_EQ(from.Connect(L"127.0.0.1", peer), 0);
        for (const Case& c : later) {
            // Compared as strings, because two equal literals need not share an address.
            if (!c.peer || std::wstring(c.peer) != peer)
                continue;
            // Relayed to the media library: its own test has one.
            if (std::wstring(c.service) == L"VideoThumbnailCallback")
                continue;
            HeldVariant out;
            // A malformed edit is refused (403) by the service itself: send one for no medium.
            HeldVariant input;
            // Without a well-formed input the service's own 403 could not be told from the refusal
            // of the sender, and the check below would fail for the wrong reason. Places 2 and 3
            // stay empty.
            if (std::wstring(c.service) == L"UpdateMedium") {
                VUtil::CreateArray(input.v, VT_VARIANT, 4);
                VUtil::PutElement_long(input.v, 0, 1);
                VUtil::PutElement_wstring(input.v, 1, L"nothing");
            }
            EXPECT_NE(call(from, c.service, input.v, &out.v), CVekAtl::kRefused)
                << kiv::platform::wideToUtf8(c.service);
        }
    }
    pvr.Shutdown();
}

TEST_F(PVRBusNetns, AServiceThatNeedsTheRecorderAnswersPendingBeforeItStarts)
{
    // The satellite on the bus with no recorder behind it: each service is
    // found, so its answer must say "not yet", never "no such method".
    CVekAtl unstarted(nullptr);
    ASSERT_EQ(unstarted.ConnectToDirectory(), 0);
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"SomeClient"), 0);

    HeldVariant folder, byId, position, schedule, pass, none;
    folder.v.vt = VT_BSTR;
    folder.v.bstrVal = SysAllocString(L"/tmp");
    texts(byId, {L"anna", L"m1"});
    VUtil::CreateArray(position.v, VT_VARIANT, 3);
    VUtil::PutElement_wchars(position.v, 0, L"anna");
    VUtil::PutElement_wchars(position.v, 1, L"m1");
    VUtil::PutElement_long(position.v, 2, 10);
    // A whole request of each kind, so that the answer is not the reader's refusal.
    VUtil::CreateArray(schedule.v, VT_VARIANT, 12);
    // Fills all twelve places with text first and then replaces 3, 4 and 11, which have to be a
    // time and two numbers.
    for (LONG i = 0; i < 12; ++i)
        VUtil::PutElement_wchars(schedule.v, i, L"x");
    VUtil::PutElement_time(schedule.v, 3, 1700000000);
    VUtil::PutElement_long(schedule.v, 4, 60000);
    VUtil::PutElement_long(schedule.v, 11, 0);
    VUtil::CreateArray(pass.v, VT_VARIANT, 8);
    VUtil::PutElement_wchars(pass.v, 0, L"anna");
    VUtil::PutElement_bool(pass.v, 1, false);
    // Places 2 to 6 are filled with numbers, then place 3 is overwritten with the text it needs;
    // the order of these statements matters.
    for (LONG i = 2; i < 7; ++i)
        VUtil::PutElement_long(pass.v, i, 0);
    VUtil::PutElement_wchars(pass.v, 3, L"High");
    VUtil::PutElement_wchars(pass.v, 7, L"");
    // input is a reference, so the variants built above have to live until the loop is done.
    struct Case {
        const wchar_t* service;
        const VARIANT& input;
    };
    const Case cases[] = {
        {L"ScheduleRecording", schedule.v},
        {L"AddKivPass", pass.v},
        {L"GetConflicts", byId.v},
        {L"GetFileFromId", byId.v},
        {L"GetFileInfoFromId", byId.v},
        {L"GetFileListInfoFromId", none.v},
        {L"SetPVRVideoRecordingDirectory", folder.v},
        {L"SetPVRAudioRecordingDirectory", folder.v},
        {L"SetFilePlayPosition", position.v},
    };
    for (const Case& c : cases) {
        HeldVariant out;
        EXPECT_EQ(call(c.service, c.input, &out.v), E_PENDING) << kiv::platform::wideToUtf8(c.service);
    }
    unstarted.Disconnect();
}

TEST_F(PVRBusNetns, WaitForTheMediaLibraryAsksUntilReadyOrTheLimit)
{
    // Connected before the recorder starts, so that the later questions find a library to answer
    // them.
    ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    PVRVek pvr;
    ASSERT_TRUE(pvr.Initialize(L"127.0.0.1"));
    // The start-up thread asks once before the satellite is connected (no
    // answer), then sleeps its 10 s; the waits below are this thread's.
    for (int i = 0; i < 100 && pvr.readyChecks() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(pvr.readyChecks(), 1);

    // An interval of 20 ms and a limit of 200 ms take the place of the long waits, and they must
    // be set before this thread starts to wait.
    pvr.setReadyPolling(20, 200);
    media.notReadyAnswers = 3;
    EXPECT_TRUE(pvr.WaitForKivMedia());
    // The start-up check plus three answers of not ready and one of ready make 5. The library
    // itself has counted just 4, because the first check did not reach it.
    EXPECT_EQ(pvr.readyChecks(), 1 + 4);
    EXPECT_EQ(media.asked.load(), 4);

    // Never ready: asked at 0 and then every interval up to the limit, as
    // 181 times in 1,800,000 ms at 10 s.
    media.notReadyAnswers = 1000;
    EXPECT_FALSE(pvr.WaitForKivMedia());
    // 200 ms at 20 ms give ten intervals, and with the question at 0 that is 11 checks on top of
    // the 5 from before.
    EXPECT_EQ(pvr.readyChecks(), 5 + 11);
    pvr.Shutdown();
}

TEST_F(PVRBusNetns, ShutdownEndsAWaitAtOnce)
{
    ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    // Far more refusals than checks can happen here, so the wait can end only through the
    // shutdown.
    media.notReadyAnswers = 1000000;
    PVRVek pvr;
    ASSERT_TRUE(pvr.Initialize(L"127.0.0.1")); // its start-up thread waits at 10 s a check
    // Starts at -1, so that a waiter which never stored a result differs from one that was told
    // no, which is 0.
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = pvr.WaitForKivMedia() ? 1 : 0; });
    // Gives the waiter time to get into its sleep; a shutdown before that would not test waking
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    pvr.Shutdown();
    waiter.join();
    // The limit is well below the 10 s between two checks, so a shutdown that sat out the sleep of
    // either waiting thread would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(result.load(), 0);
}

TEST_F(PVRBusNetns, DirectoryHostComesFromTheSettings)
{
    auto registry = CRegistry::getInstance();
    const std::wstring key = L"SOFTWARE\\Dorvane\\Kiv\\Config";
    // The three checks build on each other and nothing is removed in between. First comes the
    // default, then the listen address replaces it, and finally the directory host wins although
    // the listen address is still set.
    EXPECT_EQ(CVekAtl::directoryHost(), L"127.0.0.1");
    ASSERT_TRUE(registry->setString(key, L"vek.listenAddress", L"127.0.0.2"));
    EXPECT_EQ(CVekAtl::directoryHost(), L"127.0.0.2");
    ASSERT_TRUE(registry->setString(key, L"vekDirectory.host", L"127.0.0.3"));
    EXPECT_EQ(CVekAtl::directoryHost(), L"127.0.0.3");

    // Nothing answers there: the registration fails and start-up says so.
    LogCapture log;
    PVRVek pvr;
    // The argument names the address where a directory does answer. That start-up still fails
    // shows that the registration goes by the host from the settings.
    EXPECT_FALSE(pvr.Initialize(L"127.0.0.1"));
    // Shutdown has to cope with a recorder whose start-up failed halfway.
    pvr.Shutdown();
    EXPECT_EQ(log.count("Vek Registration returned "), 1);
}

TEST_F(PVRBusNetns, ModuleLoadsInitializesAndCloses)
{
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call. RTLD_LOCAL keeps the
    // module's symbols from being used to resolve those of libraries loaded afterwards.
    void* module = ::dlopen((bin() + "/KivPVR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using Initialize = int (*)(const char*);
    using Close = int (*)(int);
    auto initialize = reinterpret_cast<Initialize>(::dlsym(module, "Initialize"));
    auto close = reinterpret_cast<Close>(::dlsym(module, "Close"));
    ASSERT_TRUE(initialize && close);
    // The entry point must stay hidden; the host works with Initialize and Close alone.
    EXPECT_EQ(::dlsym(module, "KivMain"), nullptr);

    ASSERT_EQ(initialize(""), 0);
    HeldVariant key, out;
    texts(key, {L"EndPadding"});
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"SomeClient"), 0);
    EXPECT_EQ(call(L"GetPVRConfig", key.v, &out.v), 0);
    EXPECT_STREQ(out.v.bstrVal, L"0");
    EXPECT_EQ(close(0), 0);
    // A second close must be harmless and give the same answer.
    EXPECT_EQ(close(0), 0);
    const std::string db = pvrFolder(root) + "/KivPVR.db";
    EXPECT_EQ(rawRows(db, "SELECT Value FROM Config WHERE Key = 'Version'"), std::vector<std::string>{"7"});

    // A file that is no database: Initialize 1, the file stays as it was.
    const std::string junk(100, 'j');
    {
        // The inner block closes the stream, so all 100 bytes are on disk before the module opens
        // the file. It overwrites the database that the first part of the test created.
        std::ofstream(db, std::ios::binary | std::ios::trunc) << junk;
    }
    EXPECT_EQ(initialize(""), 1);
    EXPECT_EQ(close(0), 0);
    // The content must be unchanged: a file the recorder cannot read may still matter to the user,
    // so it is neither replaced nor repaired.
    EXPECT_EQ(readFileBytes(db), junk);
    const std::string log = readFileBytes(kiv::platform::logFolder() + "/KivPVR.log");
    EXPECT_NE(log.find("Can't open database: "), std::string::npos) << log;
    EXPECT_NE(log.find("Database not initialized"), std::string::npos);
}
