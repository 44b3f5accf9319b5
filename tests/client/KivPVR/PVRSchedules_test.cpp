// Adding schedules against tuners and other schedules, cancelling and
// removing them, and the streaming service's reports that close them.

#include "PVRScheduleFixture.h"

#include "LogCapture.h"

#include "kiv/pvr/TimeFormats.h"

#include <fstream>
#include <unistd.h>

using kiv::platform::utf8ToWide;
using kiv::platform::wideToUtf8;

namespace {

const std::wstring kTv = L"video/x-tv";
const std::wstring kDevice = L"video/x-inputdevice";

/// A client of the recorder's services under a name of its choice.
class Client : public VekSatellite {
public:
    // Disconnecting here, while the object is still a Client, keeps the connection from outliving
    // the class's own overrides; in the base destructor virtual calls would no longer reach them.
    ~Client() override { Disconnect(); }
    // Returns the service's own return code, which is separate from the result of the request:
    // that one must be 0 or the test is marked as failed. EXPECT is used because GoogleTest's
    // ASSERT macros cannot be used in a function that returns a value. Without an output argument
    // the answer goes into a local variant and is dropped.
    int send(const wchar_t* service, const VARIANT& input, VARIANT* output = nullptr)
    {
        HeldVariant codes, ignored;
        const LONG sent = Request(L"TzPVR", service, input, output ? output : &ignored.v, VEK_NOFLAGS, &codes.v);
        EXPECT_EQ(sent, 0);
        return static_cast<int>(VUtil::GetSingleRetcode(codes.v));
    }

protected:
    // This client only calls services and offers none of its own.
    void DeclareServices() override {}
};

/// A report's input: [_, duration, path].
void reportInput(VARIANT& in, const std::wstring& path, int duration = 0)
{
    // Element 0 stays empty. The duration is in seconds: 3240 passed here is found again as "3240"
    // in the Duration column.
    VUtil::CreateArray(in, VT_VARIANT, 3);
    VUtil::PutElement_long(in, 1, duration);
    VUtil::PutElement_wstring(in, 2, path);
}

void plainText(VARIANT& in, const std::wstring& text)
{
    // Clearing first lets a caller fill the same variant again, as the cancelling loop does with
    // "S1" and then "S3", without leaking the earlier string. The new BSTR belongs to the variant
    // afterwards.
    VariantClear(&in);
    in.vt = VT_BSTR;
    in.bstrVal = SysAllocString(text.c_str());
}

} // namespace

TEST(ScheduleCompletion, StatusFollowsTheRecordedShare)
{
    // The cases sit on the edges. 3240 of 3600 is exactly 90 % and complete, one second less is
    // partial. For a short programme less is enough: 85 of 100 is complete, 79 is not. Nineteen
    // seconds count as an error, unless the tuner was busy, while a 20-second programme recorded
    // in full is complete. The status before the end therefore matters as well as the two numbers.
    struct Case {
        int recorded, planned;
        const wchar_t* status;
        const wchar_t* expected;
    } cases[] = {
        {3240, 3600, L"DVRSTATE_RECORDING", L"DVRSTATE_COMPLETE"},
        {3239, 3600, L"DVRSTATE_RECORDING", L"DVRSTATE_COMPLETE_PARTIAL"},
        {85, 100, L"DVRSTATE_RECORDING", L"DVRSTATE_COMPLETE"},
        {79, 100, L"DVRSTATE_RECORDING", L"DVRSTATE_COMPLETE_PARTIAL"},
        {19, 1800, L"DVRSTATE_RECORDING", L"DVRSTATE_ERROR"},
        {19, 1800, L"DVRSTATE_TUNER_BUSY", L"DVRSTATE_COMPLETE_PARTIAL"},
        {20, 20, L"DVRSTATE_RECORDING", L"DVRSTATE_COMPLETE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Schedules::CompletionStatus(c.recorded, c.planned, c.status), c.expected)
            << c.recorded << "/" << c.planned;
}

using PVRSchedulesNetns = PVRScheduleFixture;

/// The recorder just started: its start asks the library again only after
/// a pause, so it is still under way when the test begins.
class PVRJustStartedNetns : public PVRScheduleFixture {
protected:
    // The members belong to the base class, so they can only be assigned in the body, after the
    // base constructor. GoogleTest calls SetUp later still, so the values are in place by then.
    PVRJustStartedNetns()
    {
        readyPollMs = 600;
        waitsForTheStart = false;
    }
};

TEST_F(PVRSchedulesNetns, TunersOverlapAndSamplingDecideConflicts)
{
    // A day ahead and cut down to a full minute by the integer division, for example 100000
    // becomes 99960. The offsets below are then exact distances from a minute's start, which
    // matters because adding a programme moves its start to one second past its minute.
    const int64_t t0 = (now() + 86400) / 60 * 60;
    // A covers t0 to t0+3600 and B covers t0+600 to t0+4200, so both tuners are taken from t0+600
    // to t0+3600. Cam occupies a capture device, which is counted per device and not against the
    // tuners.
    insert("A", kTv, L"tv-1", t0, 3600);
    insert("B", kTv, L"tv-1", t0 + 600, 3600);
    insert("Cam", kDevice, L"cam-1", t0, 3600);
    // Expected codes: 0 is admitted, 101 is a conflict, 105 means no tuner exists for the type.
    // "Beside one only" starts at t0+3660, after A but within B, so one tuner is free. "Touching
    // the start" begins at t0-1800, is moved on by one second and lasts 1799, so it ends exactly
    // at t0, where Cam begins; that is no overlap.
    struct Case {
        const char* name;
        std::wstring mime, channel;
        int64_t start;
        int duration;
        int expected;
    } cases[] = {
        {"third beside two on two tuners", kTv, L"tv-1", t0 + 900, 1800, 101},
        {"beside one only", kTv, L"tv-1", t0 + 3600 + 60, 1800, 0},
        {"a minute conflicts as any span", kTv, L"tv-1", t0 + 900, 60, 101},
        {"a minute from the start of both", kTv, L"tv-1", t0 + 600, 60, 101},
        {"touching the start", kDevice, L"cam-1", t0 - 1800, 1799, 0},
        {"another capture device", kDevice, L"cam-2", t0, 1800, 0},
        {"the same capture device", kDevice, L"cam-1", t0 + 300, 1800, 101},
        {"a type without tuners", L"video/x-tv-dvb", L"tv-1", t0, 1800, 105},
        {"web streams never conflict", L"video/x-webwin", L"tv-1", t0, 1800, 0},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that the count of the "No tuner" message below covers
        // this one call.
        LogCapture log;
        HeldVariant out;
        EXPECT_EQ(add(c.name, c.mime, c.channel, c.start, c.duration, 0, 0, &out.v), c.expected) << c.name;
        if (c.expected == 101) {
            ASSERT_TRUE(out.v.vt & VT_ARRAY) << c.name;
            HeldVariant first;
            // The output is a list with one array of eight elements for each conflicting schedule.
            // Element 6 is the duration in milliseconds. A, B and Cam all last 3600 seconds, so
            // the value 3600000 holds whichever of them is listed first.
            VUtil::GetElement_VARIANT(out.v, 0, first.v);
            EXPECT_EQ(VUtil::GetArrayLength(first.v), 8);
            EXPECT_EQ(VUtil::GetElement_long(first.v, 6), 3600000);
            EXPECT_EQ(VUtil::GetElementWString(first.v, 7), L"schedule");
        }
        if (c.expected == 105) {
            EXPECT_EQ(log.count("No tuner for video/x-tv-dvb, skipping program"), 1);
        }
    }
    // Two tuners: both overlapping schedules are listed.
    HeldVariant out;
    ASSERT_EQ(add("again", kTv, L"tv-1", t0 + 900, 1800, 0, 0, &out.v), 101);
    EXPECT_EQ(VUtil::GetArrayLength(out.v), 2);
    // A client asks for the conflicts of a stored schedule (parked ones count
    // too): with a minute beside B, both tuners are taken within A.
    insert("C", kTv, L"tv-1", t0 + 900, 60, L"DVRSTATE_SKIP");
    // The service is asked by library identifier and not by row ID, so A needs one before it can
    // be looked up.
    ASSERT_TRUE(rawExec(file, "UPDATE Schedules SET KivMediumId = 'A1' WHERE Name = 'A'"));
    Client client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"Someone"), 0);
    HeldVariant ask, conflicts;
    VUtil::CreateArray(ask.v, VT_VARIANT, 1);
    VUtil::PutElement_wstring(ask.v, 0, L"A1");
    // A is compared with the other rows and not with itself. From t0+900 to t0+960 B and the
    // parked C take both tuners, which leaves none for A; B alone would not be a conflict.
    EXPECT_EQ(client.send(L"GetConflicts", ask.v, &conflicts.v), 101);
    EXPECT_NE(shape(conflicts.v).find("\"B\""), std::string::npos) << shape(conflicts.v);
    EXPECT_EQ(statusOf(GetIdFromPath(inVideo("B.asf"))), "DVRSTATE_SCHEDULED") << "asking changes nothing";
    VUtil::PutElement_wstring(ask.v, 0, L"Z9");
    // 103 is the answer for an identifier that no schedule carries.
    EXPECT_EQ(client.send(L"GetConflicts", ask.v), 103);
    // The same programme twice: the first one's identifier comes back.
    HeldVariant first, second;
    // Far from A, B and C, so that the refusal can come from the duplicate and not from a lack of
    // tuners.
    const int64_t t1 = t0 + 20000;
    ASSERT_EQ(add("Twice", kTv, L"tv-1", t1, 600, 0, 0, &first.v), 0);
    EXPECT_EQ(add("Twice", kTv, L"tv-1", t1, 600, 0, 0, &second.v), 119);
    EXPECT_EQ(shape(first.v), shape(second.v));
}

TEST_F(PVRSchedulesNetns, GiveWayChangesAreMadeAndReportedOnlyWhenAdmitted)
{
    // With a single tuner any overlap is a conflict, so each admission below depends on the other
    // schedule giving way.
    setTuners({kTv});
    // The smaller Priority is the stronger one: further down a programme with priority 0 bumps the
    // one owned by pass 2, whose priority is 3.
    ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ID, Priority, ChannelName) VALUES (1, 0, ''), "
                              "(2, 3, 'Das Erste')"));
    const int64_t t0 = (now() + 86400) / 60 * 60;
    // These two overlap on the only tuner. insert stores a row without the conflict check that add
    // goes through, which is how the tests build states that could not be scheduled normally.
    const int manual = insert("Manual", kTv, L"tv-1", t0, 3600);
    const int samePass = insert("Same", kTv, L"tv-1", t0, 3600, L"DVRSTATE_SCHEDULED", L"1");
    ASSERT_TRUE(rawExec(file, "UPDATE Schedules SET ChannelName = '' WHERE ID = " + std::to_string(samePass)));
    // Forced, but a same-priority schedule stays: nothing changes.
    EXPECT_EQ(add("Forced", kTv, L"tv-1", t0 + 300, 1800, 0, 1), 125);
    // Manual could have given way by itself, but Same could not. The changes must be held back
    // until every obstacle is known to yield; otherwise Manual would be lost although the new
    // programme was refused.
    EXPECT_EQ(statusOf(manual), "DVRSTATE_SCHEDULED");
    EXPECT_TRUE(media.received(L"AddMedia").empty());
    // Without it the forced schedule is let in and the other one is skipped and reported.
    ASSERT_TRUE(rawExec(file, "DELETE FROM Schedules WHERE ID = " + std::to_string(samePass)));
    EXPECT_EQ(add("Forced", kTv, L"tv-1", t0 + 300, 1800, 0, 1), 0);
    EXPECT_EQ(statusOf(manual), "DVRSTATE_SKIP");
    // One AddMedia request reports the change to the library. The refused attempt before sent
    // none, so the count starts from zero here.
    ASSERT_EQ(media.received(L"AddMedia").size(), 1u);

    // A stronger pass bumps a weaker one to conflict, but only when nothing else blocks it.
    const int weak = insert("Weak", kTv, L"tv-1", t0 + 20000, 3600, L"DVRSTATE_SCHEDULED", L"2");
    const int blocker = insert("Blocker", kTv, L"tv-1", t0 + 20000, 3600);
    std::map<int, int> changed;
    // Called directly rather than through add, to see the map of changed schedules. Blocker has no
    // pass and is not bumped, so the result is a conflict, Weak keeps its status and the map stays
    // empty.
    EXPECT_EQ(pvr.schedules().CheckForScheduleConflicts(L"New", L"tv-1", kTv, t0 + 20000, 1800, nullptr, 0, 1, true,
                                                        false, L"Das Erste", false, false, changed),
              101);
    EXPECT_EQ(statusOf(weak), "DVRSTATE_SCHEDULED");
    EXPECT_TRUE(changed.empty());
    ASSERT_TRUE(rawExec(file, "DELETE FROM Schedules WHERE ID = " + std::to_string(blocker)));
    EXPECT_EQ(pvr.schedules().CheckForScheduleConflicts(L"New", L"tv-1", kTv, t0 + 20000, 1800, nullptr, 0, 1, true,
                                                        false, L"Das Erste", false, false, changed),
              0);
    EXPECT_EQ(statusOf(weak), "DVRSTATE_CONFLICT");
    // The map is keyed by schedule ID and names the rows whose status was really changed, here
    // Weak alone.
    EXPECT_EQ(changed, (std::map<int, int>{{weak, 1}}));
}

TEST_F(PVRSchedulesNetns, APassedStartRecordsTheRestAndThePastIsRefused)
{
    // Ten minutes into a programme of thirty: about twenty minutes are left to record.
    const int64_t start = now() - 600;
    LogCapture debugLog;
    ASSERT_EQ(add("Late", kTv, L"tv-1", start, 1800), 0) << debugLog.text();
    auto starts = streamer.received(L"StartStream");
    ASSERT_EQ(starts.size(), 1u);
    // The end as the recorder computes it: the start is cut to its minute, one second is added,
    // then the duration. A start of 1000 becomes 961 and ends at 2761. Element 10 of the
    // StartStream input is what remains of that in seconds, between 1142 and 1201 here; the
    // tolerance covers the time the test itself takes.
    const int planned = start / 60 * 60 + 1 + 1800;
    EXPECT_NEAR(VUtil::GetElement_long(starts[0]->input.v, 10), planned - now(), 2) << "the rest of the programme";
    // Element 11 is the file's path, which leads back to the row that was created.
    const int late = GetIdFromPath(VUtil::GetElementWString(starts[0]->input.v, 11));
    EXPECT_EQ(statusOf(late), "DVRSTATE_RECORDING");
    EXPECT_EQ(tray.received(L"NotifyStartRecording").size(), 1u);

    // With the record-now flag the start in the past does not shorten anything: 900 seconds are
    // asked for and 900 are sent. Late is still recording, so this one needs a second tuner.
    ASSERT_EQ(add("Now", kTv, L"tv-1", start, 900, 1), 0);
    starts = streamer.received(L"StartStream");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(VUtil::GetElement_long(starts[1]->input.v, 10), 900) << "record-now keeps its duration";

    const int rows = rowCount();
    // This programme ended 5400 seconds ago. The next two are refused for their durations, a
    // negative one even with record-now and a zero one even with a start still ahead. None of the
    // three may leave a row behind.
    EXPECT_EQ(add("Gone", kTv, L"tv-1", now() - 7200, 1800), 110);
    EXPECT_EQ(add("Negative", kTv, L"tv-1", now(), -60, 1), 110);
    EXPECT_EQ(add("Empty", kTv, L"tv-1", now() + 3600, 0), 110);
    EXPECT_EQ(rowCount(), rows);

    // A tenth file-name duplicate has no free name.
    const int64_t t = now() + 86400;
    // Takes the names with index 0 to 9. The start passed to the name builder must be rounded as
    // add does it, to one second past the minute, or the names would not collide.
    for (int i = 0; i < 10; ++i) {
        Schedule s = sampleSchedule(DVR::BuildRecordingFileName(kTv, L"Das Erste", L"Taken", t / 60 * 60 + 1, i));
        s.Status = L"DVRSTATE_COMPLETE";
        ASSERT_TRUE(s.Insert());
    }
    EXPECT_EQ(add("Taken", kTv, L"tv-1", t, 600), 119);
}

TEST_F(PVRSchedulesNetns, ScheduleRecordingServiceReadsItsElementsAsTheUser)
{
    Client client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"Someone"), 0);
    // Builds a request of any length: 0 user, 1 channel name, 2 channel identifier, 3 start as
    // local wall-clock time, 4 duration in milliseconds, 5 programme name, 6 to 10 texts, and
    // numbers from 11 on except for the text in 13. Each part is filled only if the array is long
    // enough, so wrong lengths can be built too.
    auto request = [](int count, const std::wstring& user, const std::wstring& name, bool textDuration = false) {
        auto in = std::make_unique<HeldVariant>();
        VUtil::CreateArray(in->v, VT_VARIANT, count);
        const wchar_t* texts[] = {L"", L"Das Erste", L"tv-1"};
        for (LONG i = 0; i < 3 && i < count; ++i)
            VUtil::PutElement_wstring(in->v, i, i == 0 ? user : texts[i]);
        if (count > 3)
            VUtil::PutElement_time(in->v, 3, TimeToLocalWallClock(now() + 86400));
        if (count > 4) {
            if (textDuration)
                VUtil::PutElement_wstring(in->v, 4, L"600000");
            else
                VUtil::PutElement_long(in->v, 4, 600000);
        }
        for (LONG i = 5; i < 11 && i < count; ++i)
            VUtil::PutElement_wstring(in->v, i, i == 5 ? name : L"x");
        for (LONG i = 11; i < count; ++i)
            VUtil::PutElement_long(in->v, i, i == 11 ? 1 : 0);
        // Element 13 was just given a number by the loop above; the service takes a text there.
        if (count > 13)
            VUtil::PutElement_wstring(in->v, 13, L"");
        return in;
    };
    HeldVariant out;
    // The temporary that holds the request lives to the end of the full expression, so its variant
    // is still valid while the service is called.
    EXPECT_EQ(client.send(L"ScheduleRecording", request(12, L"anna", L"Twelve")->v, &out.v), 0);
    EXPECT_EQ(out.v.vt & VT_ARRAY, VT_ARRAY);
    EXPECT_EQ(client.send(L"ScheduleRecording", request(15, L"anna", L"Fifteen")->v), 0);
    const int rows = rowCount();
    EXPECT_EQ(rows, 2);
    // The look-up runs as the user: a channel that user cannot see is refused.
    EXPECT_EQ(client.send(L"ScheduleRecording", request(12, L"bert", L"Bert")->v), 1);
    const auto searches = media.received(L"SearchMedia");
    ASSERT_FALSE(searches.empty());
    // The user from element 0 must be handed on to the library in both look-ups. If the recorder
    // asked under its own name, it would find channels that this user may not see.
    EXPECT_EQ(VUtil::GetElementWString(searches.back()->input.v, 0), L"bert");
    EXPECT_EQ(VUtil::GetElementWString(media.received(L"GetMediumFromId").back()->input.v, 0), L"bert");
    // Lengths just outside the accepted ones: 12 and 15 elements were admitted above.
    for (int count : {11, 16})
        EXPECT_EQ(client.send(L"ScheduleRecording", request(count, L"anna", L"Bad")->v), 1) << count;
    // A duration sent as text is refused and not converted, although "600000" would read as a
    // valid number.
    EXPECT_EQ(client.send(L"ScheduleRecording", request(12, L"anna", L"Typed", true)->v), 1);
    EXPECT_EQ(rowCount(), rows);
}

TEST_F(PVRSchedulesNetns, ReportsCloseRecordingsOnlyFromTheStreamingService)
{
    const int64_t start = now() - 3600;
    const int id = insert("Rec", kTv, L"tv-1", start, 3600, L"DVRSTATE_RECORDING");
    // The file must exist on disk because the report on its end reads its size. The inner block
    // closes the stream, so the content is written out before the report arrives.
    const std::wstring path = inVideo("Rec.asf");
    { std::ofstream(wideToUtf8(path)) << "not a real header"; }
    HeldVariant in;
    reportInput(in.v, path, 3240);

    Client other;
    ASSERT_EQ(other.Connect(L"127.0.0.1", L"Someone"), 0);
    // All four reports are refused with 403 because of who sends them; the same input is accepted
    // from the streaming service below. The row must still be recording afterwards, or the real
    // report would have nothing left to close.
    for (const wchar_t* service : {L"NotifyTVRecordFinished", L"NotifyTVRecordStarted", L"NotifyWebRecordFailedAsync",
                                   L"NotifyThumbnailNeeded"})
        EXPECT_EQ(other.send(service, in.v), 403) << wideToUtf8(service);
    EXPECT_EQ(statusOf(id), "DVRSTATE_RECORDING");

    // Drops the earlier requests, so that an AddMedium found below belongs to this report.
    media.clear();
    HeldVariant codes, output;
    ASSERT_EQ(streamer.Request(L"TzPVR", L"NotifyTVRecordFinished", in.v, &output.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_EQ(statusOf(id), "DVRSTATE_COMPLETE");
    // The planned 3600 seconds are replaced by the reported 3240. That is exactly 90 %, hence
    // complete and not partial.
    EXPECT_EQ(column(id, "Duration"), "3240");
    EXPECT_NEAR(static_cast<double>(GetTime3(utf8ToWide(column(id, "EndTime")))), static_cast<double>(now()), 2.0);
    ASSERT_FALSE(media.received(L"AddMedium").empty());
    HeldVariant entry;
    VUtil::GetElement_VARIANT(media.received(L"AddMedium").back()->input.v, 1, entry.v);
    // The text written to the file is 17 bytes long, so the size in the library entry comes from
    // the disk and not from the report.
    EXPECT_NE(pairsJson(entryPairs(entry.v)).find("[\"size\", \"17\"]"), std::string::npos);
    EXPECT_EQ(tray.received(L"NotifyStopRecording").size(), 1u);

    // An unknown file changes nothing and is logged.
    LogCapture log;
    HeldVariant unknown;
    reportInput(unknown.v, inVideo("none.asf"));
    // The whole table is kept as text and compared afterwards, so a change to any row or column
    // would show.
    const auto before = rawRows(file, "SELECT * FROM Schedules");
    pvr.schedules().NotifyRecordStarted(inVideo("none.asf"));
    EXPECT_EQ(log.count("NotifyRecordStarted; not found "), 1);
    pvr.schedules().NotifyRecordComplete(100, inVideo("none.asf"));
    EXPECT_EQ(rawRows(file, "SELECT * FROM Schedules"), before);

    // The start report waits ten seconds (on its clock) before the thumbnail.
    std::atomic<int> waited{0};
    pvr.schedules().setSleep([&waited](int ms) { waited += ms; });
    images.clear();
    const int running = insert("Running", kTv, L"tv-1", now(), 3600, L"DVRSTATE_RECORDING");
    std::vector<std::thread> threads;
    // Each report waits in the thread that calls it. Three at once must not disturb each other:
    // three waits of 10000 ms add up to 30000, and each asks for its own image.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([this] { pvr.schedules().NotifyRecordStarted(inVideo("Running.asf")); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(waited.load(), 30000);
    EXPECT_EQ(images.received(L"Extract Image From Video").size(), 3u);
    EXPECT_TRUE(Schedules::HasThumbnailAlreadyBeenRequested(inVideo("Running.asf")));
    EXPECT_FALSE(Schedules::HasThumbnailAlreadyBeenRequested(inVideo("none.asf")));
    EXPECT_EQ(statusOf(running), "DVRSTATE_RECORDING");

    // A failure report turns only a running row into an error.
    pvr.schedules().NotifyRecordFailedAsync(inVideo("Running.asf"));
    EXPECT_EQ(statusOf(running), "DVRSTATE_ERROR");
}

TEST_F(PVRSchedulesNetns, CancelAndRemoveActOnSchedulesOnly)
{
    const int64_t t0 = now() + 86400;
    const int planned = insert("Planned", kTv, L"tv-1", t0, 600);
    ASSERT_TRUE(rawExec(file, "UPDATE Schedules SET KivMediumId = 'S1' WHERE ID = " + std::to_string(planned)));
    // A season pass whose ID is the schedule's: its identifier names no schedule.
    ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ID, KivMediumId, Priority) VALUES (" +
                                  std::to_string(planned) + ", 'P1', 1)"));
    Client client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"Someone"), 0);
    HeldVariant pass, medium;
    plainText(pass.v, L"P1");
    // An identifier that belongs to a pass is answered with 0, yet the schedule with the same ID
    // must stay as it is.
    EXPECT_EQ(client.send(L"CancelScheduledRecording", pass.v), 0);
    EXPECT_EQ(client.send(L"RetrySchedule", pass.v), 0);
    EXPECT_EQ(statusOf(planned), "DVRSTATE_SCHEDULED");
    HeldVariant lookup, out;
    // The same array serves two services: element 1 is the identifier, element 2 the play
    // position, which GetFileFromId has no use for.
    VUtil::CreateArray(lookup.v, VT_VARIANT, 3);
    VUtil::PutElement_wstring(lookup.v, 1, L"P1");
    VUtil::PutElement_long(lookup.v, 2, 42);
    EXPECT_EQ(client.send(L"GetFileFromId", lookup.v, &out.v), 103);
    EXPECT_EQ(client.send(L"SetFilePlayPosition", lookup.v), 0);
    EXPECT_EQ(column(planned, "PlayPosition"), "NULL");
    VUtil::PutElement_wstring(lookup.v, 1, L"S1");
    EXPECT_EQ(client.send(L"GetFileFromId", lookup.v, &out.v), 0);
    EXPECT_EQ(shape(out.v), "[[\"video/x-ms-dvr\",\"" + video + "/Planned.asf\"]]");
    EXPECT_EQ(client.send(L"SetFilePlayPosition", lookup.v), 0);
    EXPECT_EQ(column(planned, "PlayPosition"), "42");

    // Cancelling a schedule that never started leaves no recording: the row
    // and its library entry go, nothing is shown as "partial"; a pass's
    // schedule stays as deleted.
    const int passOwned = insert("PassOwned", kTv, L"tv-1", t0 + 5000, 600, L"DVRSTATE_SCHEDULED", L"1");
    ASSERT_TRUE(rawExec(file, "UPDATE Schedules SET KivMediumId = 'S3' WHERE ID = " + std::to_string(passOwned)));
    media.clear();
    for (const wchar_t* id : {L"S1", L"S3"}) {
        plainText(medium.v, id);
        EXPECT_EQ(client.send(L"CancelScheduledRecording", medium.v), 0);
    }
    // statusOf gives an empty text when the row no longer exists.
    EXPECT_EQ(statusOf(planned), "");
    EXPECT_EQ(statusOf(passOwned), "DVRSTATE_DELETED");
    // The inputs of all removal requests are joined, so it does not matter whether the identifiers
    // arrive together or one by one. The quotes in the search keep "S1" from matching a longer
    // identifier.
    std::string removed;
    for (const StandIn::Received* r : media.received(L"RemoveImportedMedia"))
        removed += shape(r->input.v);
    EXPECT_EQ(occurrences(removed, "\"S1\""), 1) << removed;
    EXPECT_EQ(occurrences(removed, "\"S3\""), 1) << removed;
    EXPECT_TRUE(media.received(L"AddMedium").empty());

    // Removal: a hand-made schedule goes, a pass's stays as deleted.
    auto& schedules = pvr.schedules();
    const int manual = insert("Manual", kTv, L"tv-1", t0, 600);
    const int owned = insert("Owned", kTv, L"tv-1", t0 + 1000, 600, L"DVRSTATE_SCHEDULED", L"1");
    EXPECT_EQ(schedules.RemoveSchedule(manual, false, false), 0);
    EXPECT_EQ(statusOf(manual), "");
    EXPECT_EQ(schedules.RemoveSchedule(owned, false, false), 0);
    EXPECT_EQ(statusOf(owned), "DVRSTATE_DELETED");

    // A finished recording: its file goes; a stored path outside the
    // recording folders (or a link) is refused and left alone.
    const int done = insert("Done", kTv, L"tv-1", now() - 7200, 600, L"DVRSTATE_COMPLETE");
    const std::string donePath = video + "/Done.asf";
    { std::ofstream(donePath) << "x"; }
    EXPECT_EQ(schedules.RemoveSchedule(done, false, false), 0);
    EXPECT_NE(::access(donePath.c_str(), F_OK), 0);
    const std::string outside = root.path() + "/outside.asf";
    { std::ofstream(outside) << "keep"; }
    // The link lies in the recording folder but leads out of it, so the path alone looks
    // acceptable.
    ASSERT_EQ(::symlink(outside.c_str(), (video + "/Link.asf").c_str()), 0);
    const int linked = insert("Link", kTv, L"tv-1", now() - 7200, 600, L"DVRSTATE_COMPLETE");
    const int missed = insert("Missed", kTv, L"tv-1", now() - 9000, 600, L"DVRSTATE_MISSED");
    // A second way out of the folder: here the stored path itself points outside.
    ASSERT_TRUE(rawExec(file, "UPDATE Schedules SET FilePath = '" + outside + "' WHERE ID = " + std::to_string(missed)));
    LogCapture log;
    EXPECT_EQ(schedules.RemoveSchedule(linked, false, false), 108);
    EXPECT_EQ(log.count("Failed to remove Link"), 1);
    // access follows links, so success shows that both the link and the file behind it are still
    // there.
    EXPECT_EQ(::access((video + "/Link.asf").c_str(), F_OK), 0);
    EXPECT_EQ(schedules.RemoveSchedule(missed, false, false), 0) << "a missed recording has no file to lose";
    EXPECT_EQ(::access(outside.c_str(), F_OK), 0);

    // The library's delete of a schedule removes it.
    const int viaLibrary = insert("ViaLibrary", kTv, L"tv-1", t0 + 3000, 600);
    ASSERT_TRUE(rawExec(file, "UPDATE Schedules SET KivMediumId = 'S2' WHERE ID = " + std::to_string(viaLibrary)));
    HeldVariant update, codes, output;
    VUtil::CreateArray(update.v, VT_VARIANT, 4);
    VUtil::PutElement_long(update.v, 0, 1);
    VUtil::PutElement_wstring(update.v, 1, L"S2");
    // Sent over the library's own connection, since it is the library that reports the deletion.
    ASSERT_EQ(media.Request(L"TzPVR", L"UpdateMedium", update.v, &output.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), 0);
    EXPECT_EQ(statusOf(viaLibrary), "");
}

TEST_F(PVRSchedulesNetns, ReevaluationAndStartChecks)
{
    setTuners({kTv});
    auto& schedules = pvr.schedules();
    const int64_t t0 = now() + 86400;
    // Offsets from t0: Older 0 to 1800, Newer 300 to 2100, Brief 3000 to 3060. Holder covers 0 to
    // 3600 and so blocks all three on the single tuner.
    const int older = insert("Older", kTv, L"tv-1", t0, 1800, L"DVRSTATE_CONFLICT");
    const int newer = insert("Newer", kTv, L"tv-1", t0 + 300, 1800, L"DVRSTATE_SKIP");
    const int brief = insert("Brief", kTv, L"tv-1", t0 + 3000, 60, L"DVRSTATE_SKIP");
    const int holder = insert("Holder", kTv, L"tv-1", t0, 3600);
    // The tuner is held: the parked ones stay, the one-minute one too.
    schedules.UpdateConflicts(0);
    EXPECT_EQ(statusOf(older), "DVRSTATE_CONFLICT");
    EXPECT_EQ(statusOf(newer), "DVRSTATE_SKIP");
    EXPECT_EQ(statusOf(brief), "DVRSTATE_SKIP");
    // Freed: the newest first, and it then blocks the older one.
    ASSERT_EQ(schedules.RemoveSchedule(holder, false, false), 0);
    EXPECT_EQ(statusOf(brief), "DVRSTATE_SCHEDULED");
    EXPECT_EQ(statusOf(newer), "DVRSTATE_SCHEDULED");
    EXPECT_EQ(statusOf(older), "DVRSTATE_CONFLICT");
    // The user insists on the older one: what overlaps it is skipped.
    schedules.SkipConflictingSchedules(older);
    EXPECT_EQ(statusOf(newer), "DVRSTATE_SKIP");

    // Start checks: capacity by type, and the padding of a programme.
    EXPECT_EQ(schedules.GetMaxRecordings(kDevice), 1);
    EXPECT_EQ(schedules.GetMaxRecordings(kTv), 1);
    // Web recordings need no tuner, so their limit does not depend on what the streaming service
    // counts.
    EXPECT_EQ(schedules.GetMaxRecordings(L"video/x-webwin"), 300);
    Schedules::SetPaddingTime(60);
    // The duration is counted from now: 120 seconds until the start, 1800 of programme and 60 of
    // end padding make 1980.
    EXPECT_NEAR(schedules.CalculateAppropriateDuration(1800, kTv, L"tv-1", now() + 120, now() + 1920), 1980, 1);
    // Starts ten seconds after the programme's end at now+1920. The 60 seconds of padding would
    // run into it on the only tuner, so they are left out: 120 + 1800 = 1920.
    insert("Next", kTv, L"tv-1", now() + 1930, 600);
    EXPECT_NEAR(schedules.CalculateAppropriateDuration(1800, kTv, L"tv-1", now() + 120, now() + 1920), 1920, 1)
        << "no end padding before the next recording on a full type";
    Schedule candidate = sampleSchedule(L"");
    candidate.StartTime = now() - 1;
    EXPECT_FALSE(schedules.ChannelBusy(candidate));
    // The candidate was free to start a moment ago; a running recording on the only tuner is what
    // makes it wait.
    insert("OnAir", kTv, L"tv-1", now() - 60, 600, L"DVRSTATE_RECORDING");
    streamer.clear();
    EXPECT_TRUE(schedules.ChannelBusy(candidate));
}

TEST_F(PVRSchedulesNetns, TunerCountIsAskedAtMostEveryThirtySeconds)
{
    auto& schedules = pvr.schedules();
    // Well ahead of the real time, so that counts fetched before the test are out of date and the
    // first call must ask.
    int64_t clock = now() + 1000;
    schedules.setClock([&clock] { return clock; });
    streamer.clear();
    EXPECT_EQ(schedules.GetTunerCount(kTv), 2);
    clock += 20;
    // Twenty seconds after the question the stored counts still serve, even for a type they do not
    // contain; that one gives -1 without a new request.
    EXPECT_EQ(schedules.GetTunerCount(L"video/x-tv-atsc"), -1);
    EXPECT_EQ(streamer.received(L"GetTVInfo").size(), 1u);
    setTuners({});
    // Now 40 seconds have passed since the last question, so the service is asked again. It
    // reports no tuners, which is treated as a failure: the old count of 2 stays and one line is
    // logged.
    clock += 20;
    LogCapture log;
    EXPECT_EQ(schedules.GetTunerCount(kTv), 2) << "a failed refresh keeps the counts";
    EXPECT_EQ(streamer.received(L"GetTVInfo").size(), 2u);
    EXPECT_EQ(log.count("Schedules::GetNumberOfTuners: "), 1);
    // The installed clock refers to a local variable of this test, so it has to be replaced before
    // that variable goes away.
    schedules.setClock([] { return static_cast<int64_t>(std::time(nullptr)); });
}

TEST_F(PVRSchedulesNetns, StartUpAndShutdownBookkeeping)
{
    auto& schedules = pvr.schedules();
    const int64_t t = now();
    // The first three rows have 1200 of their 1800 seconds left, and their status decides whether
    // they are taken up. Ended was over 5400 seconds ago, so there is nothing left of it to
    // record.
    const int recording = insert("Recording", kTv, L"tv-1", t - 600, 1800, L"DVRSTATE_RECORDING");
    const int partial = insert("Partial", kTv, L"tv-1", t - 600, 1800, L"DVRSTATE_COMPLETE_PARTIAL");
    const int skipped = insert("Skipped", kTv, L"tv-1", t - 600, 1800, L"DVRSTATE_DELETED");
    const int ended = insert("Ended", kTv, L"tv-1", t - 7200, 1800, L"DVRSTATE_RECORDING");
    streamer.clear();
    schedules.ResumeRecordings();
    // The interrupted row is closed with what it has, although its recording goes on: the rest is
    // kept under a row of its own.
    EXPECT_EQ(statusOf(recording), "DVRSTATE_COMPLETE_PARTIAL");
    EXPECT_EQ(statusOf(partial), "DVRSTATE_COMPLETE_PARTIAL");
    EXPECT_EQ(statusOf(skipped), "DVRSTATE_DELETED");
    const std::string closed = statusOf(ended);
    EXPECT_TRUE(closed == "DVRSTATE_COMPLETE_PARTIAL" || closed == "DVRSTATE_COMPLETE") << "closed, not dropped: " << closed;
    const auto starts = streamer.received(L"StartStream");
    ASSERT_EQ(starts.size(), 2u) << "the interrupted recording and the one a stop cut short are taken up";
    for (const StandIn::Received* start : starts)
        EXPECT_NEAR(VUtil::GetElement_long(start->input.v, 10), 1200, 2);

    // Old parked rows go; a running row over a minute past its end is complete.
    const int ahead = insert("Ahead", kTv, L"tv-1", t + 600, 600, L"DVRSTATE_SKIP");
    const int past = insert("Past", kTv, L"tv-1", t - 7200, 600, L"DVRSTATE_CONFLICT");
    schedules.RemoveOldSchedules();
    EXPECT_EQ(statusOf(ahead), "DVRSTATE_SKIP") << "its end lies ahead";
    EXPECT_EQ(statusOf(past), "");
    const int orphan = insert("Orphan", kTv, L"tv-1", t - 7200, 600, L"DVRSTATE_RECORDING");
    HeldVariant current;
    // Asking for the running recordings also closes rows that should have ended long ago, so this
    // query writes to the table.
    ASSERT_EQ(Schedules::GetCurrentlyRecording(current.v), 0);
    EXPECT_EQ(statusOf(orphan), "DVRSTATE_COMPLETE");

    // Shutdown: a broadcast recording is partial with its seconds, a web one retries.
    const std::string id = std::to_string(insert("Web", L"video/x-webwin", L"tv-1", t - 100, 1800,
                                                 L"DVRSTATE_RECORDING"));
    ASSERT_TRUE(rawExec(file, "UPDATE Schedules SET EpisodeUrl = 'http://x/' WHERE ID = " + id));
    const int tv = insert("Tv", kTv, L"tv-1", t - 100, 1800, L"DVRSTATE_RECORDING");
    // A web recording can be fetched again from the beginning, so it keeps its full 1800 seconds
    // for the retry. A broadcast is gone once aired, so its row gets the roughly 100 seconds that
    // were recorded.
    schedules.StopAllRecordings();
    EXPECT_EQ(statusOf(std::stoi(id)), "DVRSTATE_RETRY");
    EXPECT_EQ(column(std::stoi(id), "Duration"), "1800");
    EXPECT_EQ(statusOf(tv), "DVRSTATE_COMPLETE_PARTIAL");
    EXPECT_NEAR(std::stoi(column(tv, "Duration")), 100, 3);

    // An upgrade drops the old season passes with a warning, and the
    // airings they were to record with them; what they recorded stays.
    ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ID, Priority) VALUES (5, 1)"));
    const int airing = insert("Airing", kTv, L"tv-1", t + 7200, 600, L"DVRSTATE_SCHEDULED", L"5");
    const int recorded = insert("Recorded", kTv, L"tv-1", t - 7200, 600, L"DVRSTATE_COMPLETE", L"5");
    schedules.removeOcleanupInvalidEntries();
    const auto balloons = tray.received(L"Display Tray Icon Balloon Tip");
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(VUtil::GetElementWString(balloons[0]->input.v, 0), L"Upgrade Warning");
    EXPECT_TRUE(rawRows(file, "SELECT ID FROM SeasonPasses").empty());
    EXPECT_EQ(statusOf(airing), "") << "no hand-made schedule is left to record it";
    // The columns are joined by a bar: the status is unchanged and the owner after it is empty, so
    // the row no longer refers to the dropped pass.
    EXPECT_EQ(rawRows(file, "SELECT Status, Owner FROM Schedules WHERE ID = " + std::to_string(recorded)),
              std::vector<std::string>{"DVRSTATE_COMPLETE|"});
}

TEST_F(PVRSchedulesNetns, ARecordingCutShortByAStopIsResumedAtTheNextStart)
{
    auto& schedules = pvr.schedules();
    const int64_t t = now();
    const int running = insert("Running", kTv, L"tv-1", t - 100, 1800, L"DVRSTATE_RECORDING");
    const int removed = insert("Removed", kTv, L"tv-1", t - 100, 1800, L"DVRSTATE_RECORDING");
    const int cancelled = insert("Cancelled", kTv, L"tv-1", t - 100, 1800, L"DVRSTATE_RECORDING");
    // Both calls end a running recording but keep its row as partial, the same status the stop
    // gives to Running. The status alone therefore cannot tell which recordings to resume; what
    // the user ended has to be told apart in another way.
    ASSERT_EQ(schedules.RemoveSchedule(removed, false, true), 0);
    ASSERT_EQ(schedules.CancelSchedule(cancelled), 0);
    // The module stops: the recording is partial with its seconds so far.
    schedules.StopAllRecordings();
    ASSERT_EQ(statusOf(running), "DVRSTATE_COMPLETE_PARTIAL");
    streamer.clear();
    // Its next start records the rest of its time; the ones the user ended stay ended.
    schedules.ResumeRecordings();
    const auto starts = streamer.received(L"StartStream");
    ASSERT_EQ(starts.size(), 1u);
    // 1800 planned seconds less the 100 that had passed.
    EXPECT_NEAR(VUtil::GetElement_long(starts[0]->input.v, 10), 1700, 3);
    EXPECT_EQ(rawRows(file, "SELECT Name FROM Schedules WHERE Status = 'DVRSTATE_RECORDING'"),
              std::vector<std::string>{"Running"});
    EXPECT_EQ(statusOf(removed), "DVRSTATE_COMPLETE_PARTIAL");
    EXPECT_EQ(statusOf(cancelled), "DVRSTATE_COMPLETE_PARTIAL");
}

TEST_F(PVRSchedulesNetns, AReportAfterTheStopLeavesTheRecordingToBeResumed)
{
    const int64_t t = now();
    const int running = insert("Running", kTv, L"tv-1", t - 100, 1800, L"DVRSTATE_RECORDING");
    // Kept for the comparison below. A normal report of the end sets EndTime to the current time;
    // after the stop that would erase the planned end, and with it the time left to resume.
    const std::string end = column(running, "EndTime");
    pvr.schedules().Shutdown();
    // The engine's end, reported while the module stops, ends nothing more.
    pvr.schedules().NotifyRecordComplete(100, inVideo("Running.asf"));
    EXPECT_EQ(rawRows(file, "SELECT Status, EndTime FROM Schedules WHERE ID = " + std::to_string(running)),
              std::vector<std::string>{"DVRSTATE_COMPLETE_PARTIAL|" + end});
}

TEST_F(PVRSchedulesNetns, OneDigitalTunerTakesOneRecordingAtATime)
{
    // The streaming service counts the digital tuner as "video/x-tv-atsc";
    // a DVB-T channel may be named "video/x-tv-dvbt": one tuner for both.
    const std::wstring kAtsc = L"video/x-tv-atsc", kDvbt = L"video/x-tv-dvbt";
    setTuners({kAtsc});
    auto& schedules = pvr.schedules();
    EXPECT_EQ(schedules.GetMaxRecordings(kAtsc), 1);
    EXPECT_EQ(schedules.GetMaxRecordings(kDvbt), 1);
    EXPECT_EQ(schedules.GetTunerCount(kDvbt), 1);
    // Three one-minute programmes in one minute: one is let in.
    const int64_t t0 = (now() + 86400) / 60 * 60;
    // The starts lie 0, 20 and 40 seconds into the same minute, and each programme lasts a minute,
    // so all three overlap. Different channels keep them from being refused as duplicates, and the
    // third has the other type name to show that it draws on the same tuner.
    EXPECT_EQ(add("First", kAtsc, L"tv-1", t0, 60), 0);
    EXPECT_EQ(add("Second", kAtsc, L"tv-2", t0 + 20, 60), 101);
    EXPECT_EQ(add("Third", kDvbt, L"tv-3", t0 + 40, 60), 101);
    EXPECT_EQ(rowCount(), 1);

    // Back to back: the first gives up its end padding, and the second
    // waits while the first holds the tuner.
    Schedules::SetPaddingTime(60);
    const int64_t t1 = now() + 120;
    const int first = insert("Early", kAtsc, L"tv-1", t1, 600);
    insert("Late", kDvbt, L"tv-2", t1 + 600, 600);
    // 120 seconds until the start and 600 of programme. Late begins the moment this one ends,
    // under the other type name, so the 60 seconds of padding are dropped.
    EXPECT_NEAR(schedules.CalculateAppropriateDuration(Schedule(first)), 600 + 120, 1);
    // A programme shorter than the padding starts near its own end, and
    // keeps its end padding.
    const int brief = insert("Brief", kAtsc, L"tv-1", t1 + 5000, 20);
    // 5120 seconds until the start, 20 of programme and 60 of padding, 5200 in all. Nothing
    // follows it, so the padding stays.
    EXPECT_NEAR(schedules.CalculateAppropriateDuration(Schedule(brief)), 20 + 5000 + 120 + 60, 1);
    // Early now holds the tuner. Late's start is still ahead and its type name differs, yet the
    // tuner must be found busy.
    ASSERT_TRUE(Schedule::Update(first, L"Status", L"DVRSTATE_RECORDING"));
    Schedule late = sampleSchedule(L"");
    late.ChannelMimetype = kDvbt;
    late.StartTime = t1 + 600;
    EXPECT_TRUE(schedules.ChannelBusy(late));
}

TEST_F(PVRJustStartedNetns, AProgrammeScheduledBeforeTheStartEndsWaitsForItAndRecords)
{
    // A programme on the air, so that it records at once. Before the
    // start's end the recording folders are not set: it was refused as
    // "not an existing folder" (122).
    Client client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"Someone"), 0);
    // Guards the test itself: if the start were already over, the request would have nothing to
    // wait for.
    ASSERT_FALSE(pvr.schedules().initialized());
    HeldVariant in, out;
    VUtil::CreateArray(in.v, VT_VARIANT, 12);
    VUtil::PutElement_wstring(in.v, 0, L"anna");
    VUtil::PutElement_wstring(in.v, 1, L"Das Erste");
    VUtil::PutElement_wstring(in.v, 2, L"tv-1");
    // Five seconds ago, with 600 seconds to run, so the recording has to begin within the request
    // and needs its folder at once.
    VUtil::PutElement_time(in.v, 3, TimeToLocalWallClock(now() - 5));
    VUtil::PutElement_long(in.v, 4, 600000);
    for (LONG i = 5; i < 11; ++i)
        VUtil::PutElement_wstring(in.v, i, i == 5 ? L"Early" : L"");
    VUtil::PutElement_long(in.v, 11, 0);
    EXPECT_EQ(client.send(L"ScheduleRecording", in.v, &out.v), 0);
    // Once the request has returned, the start must be over, which shows that the service waited
    // for it instead of refusing.
    EXPECT_TRUE(pvr.schedules().initialized());
    EXPECT_EQ(rowCount(), 1);
}
