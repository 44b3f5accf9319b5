// The satellite's indexing control, status, import and maintenance services
// on a built library: answers without an indexing controller, admission
// during an upgrade and after shutdown, synchronous and queued imports,
// deletions and the PC status.
#include "SatelliteTestSupport.h"

#include "kiv/store/CUser.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/foundation/ResultCodes.h"

#include <sys/stat.h>

#include "CiSkip.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Calls the satellite's services by name through call() and checks the return code, the answer
// VARIANT, and the rows, queue entries or log lines left behind. SetUp registers music as an audio
// root folder on top of the library of SatelliteTest; medium() and media() build the nested arrays
// that the import services take. Row checks compare mediums() before and after a request. Tests
// that read the property queue clear it first, and tests that start the indexing side call
// stopScan(true) at their end.
class IndexingImportTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        // The base class comes first: root, holder, login and app, all used below, are set up
        // there.
        SatelliteTest::SetUp();
        // Imported files must lie in a root folder of the login.
        music = kiv::platform::fileNameToWide(root.path() + "/music");
        ::mkdir((root.path() + "/music").c_str(), 0755);
        // The root folder is written in a transaction of its own, committed only after addRootPath
        // has answered 0.
        ASSERT_TRUE(holder->connection->BeginTransaction());
        CUser user(login, L"", L"", L"", L"");
        std::vector<int64_t> removed;
        ASSERT_EQ(user.addRootPath(*holder, music, L"audio", removed), 0);
        ASSERT_TRUE(holder->connection->CommitTransaction());
        // Cleared after the commit, so that a table filled from here on can include the new
        // folder.
        app->clearRootFolderTable();
    }
    std::wstring music;
    /// One medium description: [name, value] pairs.
    static void medium(VARIANT& out, std::initializer_list<std::pair<std::wstring, std::wstring>> pairs)
    {
        // Frees what out held before, so a VARIANT that was already filled can be passed again.
        VariantClear(&out);
        VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(pairs.size()));
        LONG i = 0;
        for (const auto& [name, value] : pairs) {
            // Each pair is itself a two-element array, so a medium with a path and a title is an
            // array of two arrays: [path, ...] and [title, ...].
            HeldVariant pair;
            texts(pair.v, {name, value});
            VUtil::PutElement_VARIANT(out, i++, pair.v);
        }
    }
    /// n audio media with paths under the root folder music.
    void media(VARIANT& out, int n)
    {
        VariantClear(&out);
        VUtil::CreateArray(out, VT_VARIANT, n);
        for (int i = 0; i < n; ++i) {
            HeldVariant one;
            // The numbering restarts at 0 on each call: n = 3 gives track0.mp3 to track2.mp3.
            // Paths differ within one batch, but two batches in one test share them.
            medium(one.v, {{L"path", music + L"/track" + std::to_wstring(i) + L".mp3"}, {L"mediaType", L"audio.file"},
                           {L"title", L"Track " + std::to_wstring(i)}});
            VUtil::PutElement_VARIANT(out, i, one.v);
        }
    }
    /// True once the library answers ready (its sink runs shortly after its start).
    bool becomesReady()
    {
        // 500 rounds of 10 ms give the library about five seconds; after that the answer is false,
        // so a test fails instead of hanging.
        for (int i = 0; i < 500; ++i) {
            if (app->IsReady() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Counts the whole table, whatever the login or media type, so callers use differences and not
    // absolute numbers.
    long long mediums() { return count(L"SELECT count(*) FROM Mediums"); }
    /// The four-element indexing state answer as "state|done|total|item".
    static std::wstring state(const VARIANT& out)
    {
        // An empty item still leaves the last bar: DONE, 0, 0 and no item give "DONE|0|0|".
        return VUtil::GetElementWString(out, 0) + L"|" + std::to_wstring(VUtil::GetElement_long(out, 1)) + L"|" +
               std::to_wstring(VUtil::GetElement_long(out, 2)) + L"|" + VUtil::GetElementWString(out, 3);
    }
};

TEST_F(IndexingImportTest, WithoutControllerTheStateIsDoneAndNothingStarts)
{
    HeldVariant out;
    EXPECT_EQ(call(L"GetIndexingState", {}, &out.v), 0);
    EXPECT_EQ(state(out.v), L"DONE|0|0|");
    HeldVariant started;
    // The refused start also leaves the answer untouched: it is still VT_EMPTY, as HeldVariant had
    // it.
    EXPECT_EQ(call(L"StartIndexing", {}, &started.v), -1);
    EXPECT_EQ(started.v.vt, VT_EMPTY);
    // Stopping when nothing runs counts as success, unlike starting without a controller.
    EXPECT_EQ(call(L"StopIndexing", {}), 0);
    HeldVariant needed;
    EXPECT_EQ(call(L"IsIndexingNeeded", {}, &needed.v), 0);
    // The verdict is element 0 of the answer array; the return code 0 only says that the question
    // was answered.
    EXPECT_FALSE(VUtil::GetElement_bool(needed.v, 0));
    EXPECT_TRUE(log->has(LOG_DEBUG, L"[CVekCtl::IsIndexingNeeded] returning false"));
    EXPECT_EQ(call(L"IsFirstPassPerformed", {}), 0);
}

TEST_F(IndexingImportTest, ReadinessUpgradeAndShutdownAreAnsweredWithoutCrash)
{
    // Readiness follows this flag here; the test never starts the indexing side.
    app->setStarted(false);
    EXPECT_EQ(call(L"IsReady", {}), E_PENDING);
    app->setStarted(true);
    EXPECT_EQ(call(L"IsReady", {}), 0);

    // During an upgrade starting is served, stopping and maintenance are refused.
    app->setUpgrading(true);
    // The -1 is the answer for a missing controller, as outside an upgrade. It shows that the
    // request got past admission, where the refused services answer 14.
    EXPECT_EQ(call(L"StartIndexing", {}), -1);
    EXPECT_EQ(call(L"StopIndexing", {}), 14);
    EXPECT_EQ(call(L"PushCommit", {}), 14);
    HeldVariant out;
    EXPECT_EQ(call(L"GetIndexingState", {}, &out.v), 0);
    // Switched off before the shutdown, so that the -1 answers below cannot be mixed up with the
    // upgrade's 14.
    app->setUpgrading(false);

    ctl->shutdown();
    for (const wchar_t* service : {L"StopIndexing", L"PushCommit", L"PushVacuum", L"PushAnalyze", L"AddMedia"})
        EXPECT_EQ(call(service, {}), -1) << service;
    // Only ctl was shut down, not app, so the readiness question is still served.
    EXPECT_EQ(call(L"IsReady", {}), 0);
}

TEST_F(IndexingImportTest, AThousandMediaAreAddedInOneRequestAndOneBadElementAddsNone)
{
    HeldVariant batch, out, yes;
    // The fourth argument of AddMedia asks for the synchronous import: the rows can be counted as
    // soon as the call returns. Without it the media are only queued.
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    media(batch.v, 1000);
    const long long before = mediums();
    ASSERT_EQ(call(L"AddMedia", {L"importer", batch.v, login, yes.v}, &out.v), 0);
    EXPECT_EQ(mediums() - before, 1000);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 1000);
    // Index 999 is the last of the 1000 answers, so the ids reach to the end of the batch.
    EXPECT_FALSE(VUtil::GetElementWString(out.v, 999).empty());
    const std::string shown = sqliteCommand("SELECT count(*) FROM Mediums");
    // This second count comes from the sqlite command and not from the fixture's connection. When
    // the command gives no text the comparison is left out, which also keeps stoll from throwing
    // on an empty string.
    if (!shown.empty()) {
        EXPECT_EQ(std::stoll(shown), before + 1000);
    }

    // One element that is no array of pairs refuses the whole batch.
    HeldVariant bad;
    // Slot 10 of 20 is replaced below, so well-formed media stand both before it (0 to 9) and
    // after it (11 to 19).
    media(bad.v, 20);
    HeldVariant text;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"not a medium");
    VUtil::PutElement_VARIANT(bad.v, 10, text.v);
    // Taken after the first batch, so the comparison covers the refused request alone.
    const long long middle = mediums();
    EXPECT_EQ(call(L"AddMedia", {L"importer", bad.v, login, yes.v}), 1);
    EXPECT_TRUE(log->has(LOG_WARN, L"addMedium : type not supported in pair"));
    EXPECT_EQ(mediums(), middle);
}

TEST_F(IndexingImportTest, AddMediumAnswersItsIdAndTheQueuedFormQueuesTheMaps)
{
    HeldVariant one, out, yes;
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    // This medium brings its own kivMediumId, and the answer must be that id and not a generated
    // one.
    medium(one.v, {{L"path", music + L"/solo.mp3"}, {L"mediaType", L"audio.file"}, {L"kivMediumId", L"Kgiven1"}});
    // Three elements: every login of the library, queued.
    ASSERT_EQ(call(L"AddMedium", {L"importer", one.v, Param::empty(), yes.v}, &out.v), 0);
    ASSERT_EQ(out.v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(out.v.bstrVal), L"Kgiven1");
    // A plain text where the array of pairs belongs is refused with 1, like the bad element in a
    // batch.
    EXPECT_EQ(call(L"AddMedium", {L"importer", L"no medium", login}), 1);

    // Drops what earlier requests left, so that the three maps counted below come from the next
    // AddMedia.
    clearPropertyQueue();
    HeldVariant batch, ids;
    media(batch.v, 3);
    // No fourth argument: the media are queued, yet their ids are already in the answer.
    ASSERT_EQ(call(L"AddMedia", {L"importer", batch.v, login}, &ids.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(ids.v), 3);
    std::vector<std::wstring> queued;
    VectorInfo_s map;
    while (takePropertyQueue(map, 200)) {
        // Maps without the ADD_FILE key are other requests and do not count as media.
        if (!map.count(L"ADD_FILE")) continue;
        EXPECT_EQ(map[L"kivLogin"], login);
        EXPECT_EQ(map[L"source"], L"importer");
        queued.push_back(map[L"kivMediumId"]);
    }
    ASSERT_EQ(queued.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The queue keeps the order of the batch: map i carries the id that the caller got in
        // element i.
        EXPECT_EQ(queued[i], VUtil::GetElementWString(ids.v, i));
        // Generated ids have eight characters and begin with O, unlike the Kgiven1 that was
        // supplied above.
        EXPECT_EQ(queued[i].size(), 8u);
        EXPECT_EQ(queued[i][0], L'O');
    }
    EXPECT_TRUE(log->mentions(L"Importing 3 media from source importer (asynchronous)"));
}

TEST_F(IndexingImportTest, AnUnsetSlotIsSkippedAndAMalformedPairRefusesTheMedium)
{
    HeldVariant yes;
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    // A capture device's medium: path, media type, no mime type (its slot
    // left empty), title.
    auto device = [](VARIANT& out, const VARIANT* third) {
        VariantClear(&out);
        VUtil::CreateArray(out, VT_VARIANT, 4);
        VUtil::PutPair(out, 0, L"path", L"tuner://tv.channel.dvbt/#/");
        VUtil::PutPair(out, 1, L"mediaType", L"device.tv.dvbt");
        // With a null third, slot 2 keeps the empty VARIANT of the new array; otherwise the given
        // value takes the place of a pair.
        if (third) VUtil::PutElement_VARIANT(out, 2, *third);
        VUtil::PutPair(out, 3, L"title", L"Kiv DVB-T Tuner");
    };
    HeldVariant tuner, out;
    device(tuner.v, nullptr);
    // No login, as a tuner sends it: every account gets it.
    ASSERT_EQ(call(L"AddMedium", {L"TunerCapture", tuner.v, Param::empty(), yes.v}, &out.v), 0);
    ASSERT_EQ(out.v.vt, VT_BSTR);
    const std::wstring id = out.v.bstrVal;
    CMedium stored(holder.get(), id);
    // The medium is read back by the answered id; a database id above 0 means that a row exists.
    ASSERT_GT(stored.getDBId(), 0);
    EXPECT_EQ(stored.getProperty(L"mediaType"), L"device.tv.dvbt");
    // The title stands in slot 3, behind the empty slot, so finding it shows that reading went on
    // past the gap.
    EXPECT_EQ(stored.getProperty(L"title"), L"Kiv DVB-T Tuner");

    // A slot holding something that is no [name, value] pair still refuses it.
    HeldVariant text, bad;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"mimeType");
    device(bad.v, &text.v);
    // The refusal must leave no partial medium, although slots 0, 1 and 3 hold valid pairs.
    const long long before = mediums();
    EXPECT_EQ(call(L"AddMedium", {L"TunerCapture", bad.v, Param::empty(), yes.v}), 1);
    EXPECT_EQ(mediums(), before);
}

TEST_F(IndexingImportTest, DeleteMediaKeepsRecordingsAndChecksItsList)
{
    CMedium plain = created(L"audio.file");
    CMedium recording = created(L"video.recorded");
    HeldVariant ids, yes;
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    texts(ids.v, {plain.getKivId(), recording.getKivId()});
    // Even a single id must come in an array; as plain text it is refused with 1 and the medium
    // stays for the next call.
    EXPECT_EQ(call(L"DeleteMedia", {login, plain.getKivId()}), 1);
    ASSERT_EQ(call(L"DeleteMedia", {login, ids.v, Param::empty(), yes.v}), 0);
    // Looking up a medium that is gone gives no positive database id.
    EXPECT_LE(CMedium(holder.get(), plain.getKivId()).getDBId(), 0);
    CMedium kept(holder.get(), recording.getKivId());
    ASSERT_GT(kept.getDBId(), 0);
    // A recording keeps its row and only changes type: video.recorded becomes
    // deleted.video.recorded. The audio file in the same request is really removed.
    EXPECT_EQ(kept.getProperty(L"mediaType"), L"deleted.video.recorded");
    EXPECT_TRUE(log->mentions(L"Deleting 2 media (synchronous)"));
}

TEST_F(IndexingImportTest, ImportArgumentsAndMaintenancePushes)
{
    EXPECT_EQ(call(L"GetMediaFromSource", {L""}), -1);
    EXPECT_TRUE(log->has(LOG_ERROR, L"[CVekCtl::GetMediaFromSource] source is empty"));
    EXPECT_EQ(call(L"RemoveImportedMedia", {L"importer", L"not a list"}), 1);

    clearPropertyQueue();
    // The order matters: the two maps are taken from the queue in the order pushed, ANALYZE;
    // before COMMIT;.
    EXPECT_EQ(call(L"PushAnalyze", {}), 0);
    EXPECT_EQ(call(L"PushCommit", {}), 0);
    VectorInfo_s first, second;
    ASSERT_TRUE(takePropertyQueue(first, 200));
    ASSERT_TRUE(takePropertyQueue(second, 200));
    // The request is the key of the map, so looking for the key is enough.
    EXPECT_TRUE(first.count(L"ANALYZE;"));
    EXPECT_TRUE(second.count(L"COMMIT;"));
    EXPECT_EQ(call(L"PushVacuum", {}), 0);
    EXPECT_TRUE(log->has(LOG_INFO, L" --- Vacuum request\t--- "));
    // The busy state must have ended again by the time PushVacuum returns.
    EXPECT_FALSE(app->isBusy());
    // The vacuum started the indexing side: it stops before the library goes.
    app->stopScan(true);
}

TEST_F(IndexingImportTest, VacuumStopsAndRestartsTheIndexingSideAndLosesNoQueuedMedium)
{
    // Gives the vacuum a running indexing side to stop, and a medium manager to compare with the
    // later one.
    ASSERT_EQ(app->startUpdate(true), 0);
    ASSERT_TRUE(becomesReady());
    const auto before = app->getMediumManager();
    ASSERT_TRUE(before);
    const long long count = mediums();
    HeldVariant batch, ids;
    media(batch.v, 50);
    // Queued, not synchronous: some of the 50 media may still be waiting when the vacuum begins.
    ASSERT_EQ(call(L"AddMedia", {L"importer", batch.v, login}, &ids.v), 0);

    // A transaction held elsewhere keeps the vacuum at the gate, with the
    // indexing side already stopped.
    ASSERT_TRUE(holder->connection->BeginTransaction());
    // -2 stands for "no answer yet"; the service is expected to answer 0.
    std::atomic<int> answer{-2};
    // Needs its own thread: the call cannot finish while this thread holds the transaction open.
    std::thread vacuum([&] { answer = call(L"PushVacuum", {}); });
    bool notReady = false;
    for (int i = 0; i < 500 && !notReady; ++i) {
        notReady = app->IsReady() == E_PENDING;
        if (!notReady) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(notReady) << "the library answers ready during a vacuum";
    // Still -2, so PushVacuum has not returned while the transaction is open.
    EXPECT_EQ(answer.load(), -2);
    // Must come before the join; the other way round this thread would wait for a vacuum that
    // waits for this transaction.
    holder->connection->CommitTransaction();
    vacuum.join();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_TRUE(log->has(LOG_INFO, L" --- Vacuum request\t--- "));
    EXPECT_TRUE(log->has(LOG_INFO, L"[CKivMediaApp::vacuum] done"));
    EXPECT_FALSE(app->isBusy());

    // A new medium manager runs and every queued medium reaches the database
    // with its next commit.
    const auto after = app->getMediumManager();
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_TRUE(becomesReady());
    EXPECT_EQ(call(L"PushCommit", {}), 0);
    long long added = 0;
    // Leaves the loop as soon as all 50 rows are there, or after about ten seconds with the number
    // reached so far.
    for (int i = 0; i < 1000 && added < 50; ++i) {
        added = mediums() - count;
        if (added < 50) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(added, 50);
    app->stopScan(true);
}

/// The busy share of the processor over the next second, as mpstat reports
/// it; -1 without mpstat.
double mpstatBusy()
{
    // LC_ALL=C fixes the "Average:" label and the decimal point that the parsing below relies on.
    FILE* pipe = popen("LC_ALL=C mpstat 1 1 2>/dev/null", "r");
    if (!pipe) return -1;
    char line[512];
    double idle = -1;
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // Only the closing average over all processors counts; headings and the per-interval row
        // are passed over.
        if (text.rfind("Average:", 0) != 0 || text.find("all") == std::string::npos) continue;
        // The last column is the idle share: a row ending in 87.50 makes the function return 12.5.
        idle = std::stod(text.substr(text.find_last_of(' ') + 1));
    }
    pclose(pipe);
    // popen succeeds even without mpstat, because the shell itself starts; then no row matches and
    // idle is still -1.
    return idle < 0 ? -1 : 100.0 - idle;
}

TEST_F(IndexingImportTest, PCStatusListsTheTitlesOfTheRecordingsInProgressByTitle)
{
    HeldVariant out, titles;
    ASSERT_EQ(call(L"GetPCStatus", {login}, &out.v), 0);
    VUtil::GetElement_VARIANT(out.v, 5, titles.v);
    EXPECT_EQ(titles.v.vt, VT_EMPTY) << "nothing is being recorded";

    // Six titles are in progress and "done" is not. The answer holds five, so "zoo", the last by
    // title, is cut off.
    const wchar_t* names[] = {L"news", L"Film", L"zoo", L"alpha", L"match", L"quiz", L"done"};
    for (const wchar_t* name : names) {
        CMedium medium = created(L"video.recording");
        ASSERT_EQ(medium.setPropertyValue(L"title", name), 0);
        ASSERT_EQ(medium.setPropertyValue(L"pvrState", std::wstring(name) == L"done" ? L"recorded" : L"recording"), 0);
        medium.linkWithUser(true);
    }
    ASSERT_EQ(call(L"GetPCStatus", {login}, &out.v), 0);
    VUtil::GetElement_VARIANT(out.v, 5, titles.v);
    ASSERT_EQ(VUtil::GetArrayLength(titles.v), 5);
    std::vector<std::wstring> got;
    for (LONG i = 0; i < 5; ++i) got.push_back(VUtil::GetElementWString(titles.v, i));
    // Case is ignored: by character code the capital F of "Film" would come before "alpha".
    EXPECT_EQ(got, (std::vector<std::wstring>{L"alpha", L"Film", L"match", L"news", L"quiz"}));
}

TEST_F(IndexingImportTest, PCStatusReportsTheProcessorAsMpstatDoes)
{
    HeldVariant out;
    ASSERT_EQ(call(L"GetPCStatus", {login}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 7);
    HeldVariant memory, indexing, counts, machine;
    VUtil::GetElement_VARIANT(out.v, 1, memory.v);
    EXPECT_GT(VUtil::GetElement_long(memory.v, 0), 0);
    EXPECT_LE(VUtil::GetElement_long(memory.v, 1), VUtil::GetElement_long(memory.v, 0));
    VUtil::GetElement_VARIANT(out.v, 3, indexing.v);
    EXPECT_EQ(VUtil::GetElement_long(indexing.v, 0), 0);
    VUtil::GetElement_VARIANT(out.v, 4, counts.v);
    EXPECT_EQ(VUtil::GetArrayLength(counts.v), 4);
    VUtil::GetElement_VARIANT(out.v, 6, machine.v);
    EXPECT_GT(VUtil::GetElement_long(machine.v, 1), 0);

    // Asked only after the fixed parts of the answer were checked, so those are tested without
    // mpstat too.
    if (std::system("command -v mpstat >/dev/null 2>&1") != 0) {
        KIV_SKIP_OR_FAIL("mpstat (sysstat) is not installed");
    }
    // A steady load of two spinning threads; the figure is read over the same
    // second that mpstat measures.
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i)
        load.emplace_back([&stop] {
            // volatile keeps the compiler from removing a loop whose result nobody reads.
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed)) ++spin;
        });
    // Lets the load settle before either side starts to measure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double reference = -1;
    // mpstat blocks for its whole second, so it runs beside the status calls.
    std::thread measure([&reference] { reference = mpstatBusy(); });
    long sum = 0;
    int readings = 0;
    // The readings end just before mpstat's second does, and after eight at the latest.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(950);
    while (std::chrono::steady_clock::now() < until && readings < 8) {
        HeldVariant status;
        ASSERT_EQ(call(L"GetPCStatus", {login}, &status.v), 0);
        sum += VUtil::GetElement_long(status.v, 0);
        ++readings;
    }
    // The load is stopped only after mpstat has finished; stopping earlier would add idle time to
    // the reference alone.
    measure.join();
    stop = true;
    for (auto& t : load) t.join();
    // Guards the division below, as the next check guards against a missing reference of -1.
    ASSERT_GT(readings, 0);
    ASSERT_GE(reference, 0);
    // The mean of the readings may differ from mpstat by ten percentage points.
    EXPECT_NEAR(static_cast<double>(sum) / readings, reference, 10.0);
}

} // namespace
