// The recorder's requests to its neighbours on a real bus: the project's
// directory in this process, on 127.0.0.1 of a private network namespace,
// and stand-ins for the media library, the streaming service, the TV guide
// and the launcher's tray that record what they get.

#include "kiv/pvr/CVekAtl.h"
#include "kiv/pvr/PVRVek.h"
#include "kiv/pvr/SQLite.h"
#include "kiv/pvr/Schedule.h"
#include "kiv/pvr/ScheduleValues.h"
#include "kiv/pvr/TimeFormats.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "LogCapture.h"
#include "PVRStandIns.h"
#include "PVRTestSupport.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

using kiv::platform::wideToUtf8;

namespace {

std::string bin() { return KIV_PVR_TEST_BIN_DIR; }

void putText(VARIANT* output, const wchar_t* text)
{
    VariantClear(output);
    output->vt = VT_BSTR;
    output->bstrVal = SysAllocString(text);
}

// The list is exactly as long as the texts given. Several tests vary that length on purpose to get
// an answer the recorder must not accept.
void putTextList(VARIANT& list, std::initializer_list<const wchar_t*> texts)
{
    VUtil::CreateArray(list, VT_VARIANT, static_cast<LONG>(texts.size()));
    LONG i = 0;
    for (const wchar_t* text : texts)
        VUtil::PutElement_wchars(list, i++, text);
}

/// A client that offers nothing.
class Client : public VekSatellite {
public:
    ~Client() override { Disconnect(); }

protected:
    void DeclareServices() override {}
};

// Each test calls the recorder's satellite through atl(), or a Schedule, and compares the request
// a neighbour received with the exact text of its input. The recorder is declared after its
// neighbours and so is destroyed before them. No image service is among them: the relay test
// connects a client under that name.
class PVRRequestsNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_PVR_BUS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivpvr_bus_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(bin() + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // From here on TearDown has something to close, even when one of the connections below
        // fails.
        m_started = true;
        ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(guide.Connect(L"127.0.0.1", L"KivTVXML"), 0);
        ASSERT_EQ(tray.Connect(L"127.0.0.1", L"KivLauncher"), 0);
        ASSERT_TRUE(pvr.Initialize(L"127.0.0.1"));
        PVRVek::setInstance(&pvr);
        file = pvrFolder(root) + "/KivPVR.db";
    }
    void TearDown() override
    {
        // Also reached after a skip, because googletest calls TearDown then too.
        if (!m_started)
            return;
        // The global pointer is cleared before the recorder it refers to shuts down. The
        // neighbours stay connected until that is done, and the directory closes last.
        PVRVek::setInstance(nullptr);
        pvr.Shutdown();
        for (VekSatellite* s : std::initializer_list<VekSatellite*>{&media, &streamer, &guide, &tray})
            s->Disconnect();
        InProcessDirectory::get(bin() + "/VekDirectory.so").close(0);
    }
    CVekAtl& atl() { return pvr.satellite(); }

    /// A schedule row; its ID.
    int stored(Schedule s)
    {
        // The insert works on a copy, so the caller's record does not learn its ID. Tests that go
        // on using the record assign the returned ID themselves.
        EXPECT_TRUE(s.Insert());
        return GetIdFromPath(s.FilePath);
    }

    TempRoot root;
    ScopedTimeZone utc{"UTC"};
    StandIn media{{L"IsReady", L"AddMedium", L"AddMedia", L"SearchMedia", L"GetMediumFromId", L"SetMediaAttributes",
                   L"SetMediaAttributeList", L"RemoveImportedMedia", L"VideoThumbnailCallback"}};
    StandIn streamer{{L"ProcessTranscodeUrl"}};
    StandIn guide{{L"SearchTVListings"}};
    StandIn tray{{L"NotifyStartRecording", L"NotifyStopRecording", L"NotifyPVRRecordingChange",
                  L"Display Tray Icon Balloon Tip"}};
    PVRVek pvr;
    std::string file;

private:
    bool m_started{false};
};

} // namespace

TEST_F(PVRRequestsNetns, AttributeAndTrayRequestsCarryTheirInputs)
{
    atl().SetMediaAttribute({L"M1", L"M2"}, L"rating", L"5");
    atl().SetMediaAttributeList({L"M1", L"M2"}, {L"mediaType", L"title"}, {L"deleted.tv", L"Ünï"});
    atl().DisplayTrayBalloon(L"Kiv", L"Recording failed");

    auto one = media.received(L"SetMediaAttributes");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(shape(one[0]->input.v), R"(["",["M1","M2"],[["rating","5"]],true])");
    auto list = media.received(L"SetMediaAttributeList");
    ASSERT_EQ(list.size(), 1u);
    // The three lists run in step: M1 gets only its mediaType and M2 only its title.
    // SetMediaAttributes above sends one pair for both media instead.
    EXPECT_EQ(shape(list[0]->input.v), R"(["",[["M1",[["mediaType","deleted.tv"]]],["M2",[["title","Ünï"]]]],_,true])");
    auto balloon = tray.received(L"Display Tray Icon Balloon Tip");
    ASSERT_EQ(balloon.size(), 1u);
    EXPECT_EQ(shape(balloon[0]->input.v), R"(["Kiv","Recording failed"])");
    EXPECT_EQ(balloon[0]->source, L"TzPVR");
}

TEST_F(PVRRequestsNetns, ReadinessMimeTypeAndTranscodeAnswers)
{
    EXPECT_EQ(atl().IsKivMediaReady(), 0);
    // The library's code is not passed on: E_PENDING comes back as 1, while 0 means ready.
    media.answer(L"IsReady", [](const VARIANT&, VARIANT*) { return E_PENDING; });
    EXPECT_EQ(atl().IsKivMediaReady(), 1);

    media.answer(L"GetMediumFromId", [](const VARIANT&, VARIANT* out) {
        // Only the first text is used, but the second has to be there: the first answer in the bad
        // list has a single text and is refused.
        putTextList(*out, {L"video/x-webwin", L"unused"});
        return 0;
    });
    std::wstring mime = L"before";
    EXPECT_EQ(atl().GetMediumFromId(L"anna", L"M9", mime), 0);
    EXPECT_EQ(mime, L"video/x-webwin");
    EXPECT_EQ(shape(media.received(L"GetMediumFromId")[0]->input.v), R"(["anna","M9"])");
    // One text only, a refusal, or a number: 1, the MIME type untouched.
    LogCapture log;
    const std::function<int(const VARIANT&, VARIANT*)> bad[] = {
        [](const VARIANT&, VARIANT* out) { putTextList(*out, {L"video/x-tv"}); return 0; },
        [](const VARIANT&, VARIANT* out) { putTextList(*out, {L"video/x-tv", L"x"}); return 7; },
        [](const VARIANT&, VARIANT* out) { out->vt = VT_I4; out->lVal = 3; return 0; },
    };
    for (const auto& answer : bad) {
        media.answer(L"GetMediumFromId", answer);
        std::wstring kept = L"kept";
        EXPECT_EQ(atl().GetMediumFromId(L"anna", L"M9", kept), 1);
        EXPECT_EQ(kept, L"kept");
    }

    streamer.answer(L"ProcessTranscodeUrl", [](const VARIANT&, VARIANT* out) { putText(out, L"W42"); return 0; });
    std::wstring id;
    EXPECT_EQ(atl().ProcessTranscodeUrl(L"http://127.0.0.1/live", L"video/x-webwin", L"tv.web", id), 0);
    EXPECT_EQ(id, L"W42");
    EXPECT_EQ(shape(streamer.received(L"ProcessTranscodeUrl")[0]->input.v),
              R"(["http://127.0.0.1/live",[["mimeType","video/x-webwin"],["mediaType","tv.web"]],_,false])");
    streamer.Disconnect(); // nobody serves it: the empty reply is a bus error
    std::wstring none = L"none";
    EXPECT_EQ(atl().ProcessTranscodeUrl(L"http://127.0.0.1/x", L"", L"", none), -1);
    EXPECT_EQ(none, L"none");
    const std::string logged = log.text();
    // One line for each bad answer; the good call was made before the capture began.
    EXPECT_EQ(occurrences(logged, "Exception in CVekAtl::GetMediumFromId "), 3);
    EXPECT_EQ(occurrences(logged, "ProcessTranscodeUrl: "), 1);
}

TEST_F(PVRRequestsNetns, GuideSearchCoversTheComingWeek)
{
    guide.answer(L"SearchTVListings", [](const VARIANT&, VARIANT* out) {
        putTextList(*out, {L"listing", L"channels"});
        return 0;
    });
    HeldVariant listing;
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    ASSERT_TRUE(atl().GetTVGuideSchedule(L"Tatort", listing.v));
    EXPECT_EQ(shape(listing.v), R"(["listing","channels"])");
    const VARIANT& input = guide.received(L"SearchTVListings")[0]->input.v;
    ASSERT_EQ(VUtil::GetArrayLength(input), 6);
    EXPECT_EQ(VUtil::GetElementWString(input, 0), L"Tatort");
    const int64_t start = VUtil::GetDateElement(input, 3);
    // The guide is asked in local wall-clock time and not in true seconds, so the expected start
    // goes through the same conversion. The 2 s cover the time between reading the clock and
    // sending.
    EXPECT_NEAR(static_cast<double>(start), static_cast<double>(TimeToLocalWallClock(before)), 2.0);
    // One week: 7 times 86400 s.
    EXPECT_EQ(VUtil::GetDateElement(input, 4) - start, 604800);
    EXPECT_EQ(VUtil::GetElement_long(input, 5), 1000);

    LogCapture log;
    guide.answer(L"SearchTVListings", [](const VARIANT&, VARIANT*) { return 1; });
    HeldVariant refused;
    EXPECT_FALSE(atl().GetTVGuideSchedule(L"Tatort", refused.v));
    EXPECT_EQ(refused.v.vt, VT_EMPTY);
    // The line carries the season pass checker's name although the satellite is called directly
    // here. Changing that text in the log breaks this count.
    EXPECT_EQ(log.count("SeasonPassChecker::AddProgramEpisodes: "), 1);
}

TEST_F(PVRRequestsNetns, MediumInfoDerivesTheMimeTypeOfTheFirstResult)
{
    struct Result {
        const wchar_t* mediaType;
        const wchar_t* format;
        bool tagsAsList;
    };
    Result current{L"tv.web.abc", L"wr", true};
    int count = 1;
    // The reply is built afresh from current and count, both held by reference, so the assignments
    // further down change the answer without setting it again.
    media.answer(L"SearchMedia", [&](const VARIANT&, VARIANT* out) {
        HeldVariant results, first, tags;
        // After the identifier in element 0 the columns follow the field list of the query: 1
        // path, 2 mediaType, 3 streamFormat, 4 thumbnailId, 5 rating, 6 tags, 7 mimeType.
        VUtil::CreateArray(first.v, VT_VARIANT, 8);
        VUtil::PutElement_wchars(first.v, 0, L"M1");
        VUtil::PutElement_wchars(first.v, 1, L"/rec/a.wmv");
        VUtil::PutElement_wchars(first.v, 2, current.mediaType);
        VUtil::PutElement_wchars(first.v, 3, current.format);
        VUtil::PutElement_wchars(first.v, 4, L"T1");
        VUtil::PutElement_long(first.v, 5, 4);
        if (current.tagsAsList) {
            putTextList(tags.v, {L"news", L"daily"});
            VUtil::PutElement_VARIANT(first.v, 6, tags.v);
        } else {
            VUtil::PutElement_wchars(first.v, 6, L"news");
        }
        // Filled in so that a wrong use would show: the MIME type handed out must follow from
        // mediaType and streamFormat, not from this column.
        VUtil::PutElement_wchars(first.v, 7, L"library/mime");
        VUtil::CreateArray(results.v, VT_VARIANT, 1);
        VUtil::PutElement_VARIANT(results.v, 0, first.v);
        VUtil::CreateArray(*out, VT_VARIANT, 5);
        // Element 0 is the number of hits and element 4 holds the rows. The row is sent even when
        // count is 0, as in the "unknown" case below.
        VUtil::PutElement_long(*out, 0, count);
        VUtil::PutElement_VARIANT(*out, 4, results.v);
        return 0;
    });
    std::wstring mime, path, thumbnail, rating, tags, mediaType;
    ASSERT_EQ(atl().GetMediumInfo(L"anna", L"M1", mime, path, thumbnail, rating, tags, mediaType), 0);
    // "tv.web.abc" with the format "wr" gives video/x-webreal. The rating arrives as the number 4
    // and is handed out as text, and the tag list is joined with spaces.
    EXPECT_EQ(mime, L"video/x-webreal");
    EXPECT_EQ(path, L"/rec/a.wmv");
    EXPECT_EQ(thumbnail, L"T1");
    EXPECT_EQ(rating, L"4");
    EXPECT_EQ(tags, L"news daily");
    EXPECT_EQ(mediaType, L"tv.web.abc");
    EXPECT_EQ(shape(media.received(L"SearchMedia")[0]->input.v),
              R"(["anna","kivMediumId="M1"","path, mediaType, streamFormat, thumbnailId, rating, tags, mimeType","","",0,1])");

    // "tv.channel.analog" gives video/x-tv without any format, and tags that come as one text are
    // taken unchanged.
    current = {L"tv.channel.analog", L"", false};
    ASSERT_EQ(atl().GetMediumInfo(L"anna", L"M1", mime, path, thumbnail, rating, tags, mediaType), 0);
    EXPECT_EQ(mime, L"video/x-tv");
    EXPECT_EQ(tags, L"news");

    // Nothing found, or no MIME type follows: -1 and the outputs as they were.
    std::wstring kept[6] = {L"k0", L"k1", L"k2", L"k3", L"k4", L"k5"};
    const auto ask = [&](const std::wstring& id) {
        return atl().GetMediumInfo(L"anna", id, kept[0], kept[1], kept[2], kept[3], kept[4], kept[5]);
    };
    current = {L"video.file", L"", false};
    EXPECT_EQ(ask(L"M1"), -1);
    current = {L"tv.web.abc", L"w", false};
    count = 0;
    EXPECT_EQ(ask(L"unknown"), -1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kept[i], L"k" + std::to_wstring(i));

    // An identifier that would end the quoted value is never sent.
    media.clear();
    // A hit is available again, so the -1 results below cannot come from an empty search.
    count = 1;
    LogCapture log;
    // The identifier stands between double quotes in the query text. A quote would end the value,
    // a backslash could change the meaning of the closing quote, and the control characters
    // newline and 0x7F are refused as well.
    for (const wchar_t* id : {L"M1\" OR title=\"x", L"M1\\", L"M1\n", L"\x7f"})
        EXPECT_EQ(ask(id), -1);
    EXPECT_TRUE(media.received(L"SearchMedia").empty());
    EXPECT_EQ(log.count("GetMediumInfo: identifier refused"), 4);
    EXPECT_EQ(kept[0], L"k0");
}

// Deletion takes one of two ways, depending on whether the database knows the identifier.
// Schedules and passes are taken out with RemoveImportedMedia; other media are only given the type
// "deleted.video.recorded".
TEST_F(PVRRequestsNetns, DeleteRemovesSchedulesAndMarksRecordings)
{
    Schedule planned = sampleSchedule(L"/rec/p.wmv");
    const int plannedId = stored(planned);
    // Without this identifier in its row the schedule would be as unknown to the table as GONE is
    // below.
    Schedule::AssignKivMediumId(plannedId, L"SCHED");
    ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ID, KivMediumId) VALUES (4, 'PASS4')"));

    // A finished recording the table does not know: only marked deleted.
    atl().DeleteMedium(L"GONE", true, false);
    EXPECT_TRUE(media.received(L"RemoveImportedMedia").empty());
    auto marked = media.received(L"SetMediaAttributeList");
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(shape(marked[0]->input.v), R"(["",[["GONE",[["mediaType","deleted.video.recorded"]]]],_,true])");

    media.clear();
    atl().DeleteMedia(std::vector<std::wstring>{L"SCHED"}, true, false);
    EXPECT_TRUE(media.received(L"SetMediaAttributeList").empty());
    auto removed = media.received(L"RemoveImportedMedia");
    ASSERT_EQ(removed.size(), 1u);
    // The last element follows the second argument of DeleteMedia: true here, false for the array
    // call below.
    EXPECT_EQ(shape(removed[0]->input.v), R"(["PVR",[[["kivMediumId","SCHED"]]],_,false,true])");

    // Both at once from an array; then a season pass by its row, whole.
    media.clear();
    HeldVariant ids;
    putTextList(ids.v, {L"SCHED", L"GONE"});
    // The mixed list is split into one removal for SCHED and one attribute request for GONE. SCHED
    // is deleted a second time here, so the test relies on the first call leaving its row in the
    // table.
    atl().DeleteMedia(ids.v, false, false);
    EXPECT_EQ(shape(media.received(L"RemoveImportedMedia")[0]->input.v),
              R"(["PVR",[[["kivMediumId","SCHED"]]],_,false,false])");
    EXPECT_EQ(media.received(L"SetMediaAttributeList").size(), 1u);
    media.clear();
    // A number is the row ID of a season pass, from which PASS4 is looked up. The request ends
    // with false here although the second argument is true.
    atl().DeleteMedia(4, true, false);
    EXPECT_EQ(shape(media.received(L"RemoveImportedMedia")[0]->input.v),
              R"(["PVR",[[["kivMediumId","PASS4"]]],_,false,false])");
    media.clear();
    atl().DeleteMedia(std::vector<std::wstring>{}, true, true);
    EXPECT_TRUE(media.received().empty());
}

TEST_F(PVRRequestsNetns, RecordingNotificationsReachTheTray)
{
    // No recording is stored as running yet, so the list is empty, but the notice still goes out.
    EXPECT_EQ(atl().NotifyPVRRecordingChange(), 0);
    auto change = tray.received(L"NotifyPVRRecordingChange");
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(shape(change[0]->input.v), "[]");

    Schedule s = sampleSchedule(L"/rec/n.wmv");
    s.Status = L"DVRSTATE_RECORDING";
    // On the air: a recording long past its end would be settled first.
    s.StartTime = static_cast<int64_t>(std::time(nullptr));
    s.EndTime = s.StartTime + 3600;
    s.ID = stored(s);
    Schedule::AssignKivMediumId(s.ID, L"REC1");
    // The change notice sent at the start of the test would otherwise be counted among the four
    // below.
    tray.clear();
    atl().NotifyStartRecording(s);
    atl().NotifyStopRecording(s);
    // All services are read together because the order across them is part of the check: a start
    // or stop notice is followed by a change notice.
    const auto all = tray.received();
    ASSERT_EQ(all.size(), 4u);
    // Start and stop notices name channel, identifier and programme in this order; the change list
    // has programme, identifier and channel.
    const std::string item = R"(["Das Erste","REC1","News"])";
    EXPECT_EQ(all[0]->service, L"NotifyStartRecording");
    EXPECT_EQ(shape(all[0]->input.v), item);
    EXPECT_EQ(all[1]->service, L"NotifyPVRRecordingChange");
    EXPECT_EQ(shape(all[1]->input.v), R"([["News","REC1","Das Erste"]])");
    EXPECT_EQ(all[2]->service, L"NotifyStopRecording");
    EXPECT_EQ(shape(all[2]->input.v), item);
    EXPECT_EQ(all[3]->service, L"NotifyPVRRecordingChange");
}

// AddMedium builds the entry, sends it and writes the identifier from the reply into the
// schedule's row. The test takes that path with good, refused and unusable answers.
TEST_F(PVRRequestsNetns, AddMediumSendsTheEntryAndStoresTheIdentifier)
{
    media.answer(L"AddMedium", [](const VARIANT&, VARIANT* out) { putText(out, L"NEW1"); return 0; });
    Schedule s = sampleSchedule(L"/rec/finished.wmv");
    s.Status = L"DVRSTATE_COMPLETE";
    s.FileSize = 1048576;
    s.Rating = L"3";
    s.ID = stored(s);
    s.AddMedium(1);
    auto sent = media.received(L"AddMedium");
    ASSERT_EQ(sent.size(), 1u);
    const VARIANT& input = sent[0]->input.v;
    ASSERT_EQ(VUtil::GetArrayLength(input), 4);
    EXPECT_EQ(VUtil::GetElementWString(input, 0), L"PVR");
    HeldVariant entry, users, flag;
    VUtil::GetElement_VARIANT(input, 1, entry.v);
    VUtil::GetElement_VARIANT(input, 2, users.v);
    VUtil::GetElement_VARIANT(input, 3, flag.v);
    EXPECT_EQ(shape(users.v), R"(["anna"])");
    EXPECT_EQ(shape(flag.v), "1");
    std::string expected;
    {
        std::ifstream in(std::string(KIV_PVR_TEST_SOURCE_DIR) + "/fixtures/AddMediumComplete.json");
        expected.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_FALSE(expected.empty());
    // The pairs are compared with a fixture file, so a pair added to the entry or renamed needs a
    // change to that file too.
    EXPECT_EQ(pairsJson(entryPairs(entry.v)), expected);
    EXPECT_EQ(GetMediumId(s.ID), L"NEW1");

    // Sent again, the entry names its identifier.
    media.clear();
    // Nothing in the test gives s the identifier; it is known only from the first answer.
    s.AddMedium(0);
    HeldVariant again;
    VUtil::GetElement_VARIANT(media.received(L"AddMedium")[0]->input.v, 1, again.v);
    EXPECT_EQ(entryPairs(again.v)[0], (Pair{"kivMediumId", "NEW1"}));

    // A refusal that still names an identifier: stored, and the code logged.
    LogCapture log;
    // Code and identifier are judged separately: despite the code 5, NEW2 replaces the stored
    // NEW1.
    media.answer(L"AddMedium", [](const VARIANT&, VARIANT* out) { putText(out, L"NEW2"); return 5; });
    s.AddMedium(1);
    EXPECT_EQ(GetMediumId(s.ID), L"NEW2");

    // Answers without an identifier store nothing.
    const std::function<int(const VARIANT&, VARIANT*)> bad[] = {
        [](const VARIANT&, VARIANT* out) { out->vt = VT_I4; out->lVal = 8; return 0; },
        [](const VARIANT&, VARIANT*) { return 0; },
    };
    // NEW2 serves as the marker here: a number or an empty output must leave it in place.
    for (const auto& answer : bad) {
        media.answer(L"AddMedium", answer);
        s.AddMedium(1);
        EXPECT_EQ(GetMediumId(s.ID), L"NEW2");
    }
    media.Disconnect();
    s.AddMedium(1);
    EXPECT_EQ(GetMediumId(s.ID), L"NEW2");

    // A record without a row sends nothing.
    Schedule none = sampleSchedule(L"/rec/none.wmv");
    // This record was not inserted, so its ID is 0 and the preparation stops before any request.
    none.AddMedium(1);
    const std::string logged = log.text();
    EXPECT_EQ(occurrences(logged, "AddMedium vek request error: 5"), 1);
    EXPECT_GE(occurrences(logged, "Schedule::AddMedium: "), 2);
    EXPECT_EQ(occurrences(logged, "AddMediumPrepare will not addmedium id 0"), 1);
}

TEST_F(PVRRequestsNetns, AddMediaStoresIdentifiersByPathWhenTheCountsAgree)
{
    Schedule a = sampleSchedule(L"/rec/a.wmv");
    Schedule b = sampleSchedule(L"/rec/b.wmv");
    a.ID = stored(a);
    b.ID = stored(b);
    HeldVariant entries, first, second;
    a.AddMediumPrepare(first.v);
    b.AddMediumPrepare(second.v);
    VUtil::CreateArray(entries.v, VT_VARIANT, 2);
    VUtil::PutElement_VARIANT(entries.v, 0, first.v);
    VUtil::PutElement_VARIANT(entries.v, 1, second.v);

    // One identifier for two entries does not tell which row it belongs to, so neither row may get
    // it.
    media.answer(L"AddMedia", [](const VARIANT&, VARIANT* out) { putTextList(*out, {L"ONLY"}); return 0; });
    Schedule::AddMedia(entries.v, 0);
    EXPECT_EQ(GetMediumId(a.ID), L"");
    EXPECT_EQ(GetMediumId(b.ID), L"");
    auto sent = media.received(L"AddMedia");
    ASSERT_EQ(sent.size(), 1u);
    HeldVariant third;
    VUtil::GetElement_VARIANT(sent[0]->input.v, 2, third.v);
    // With 0 as the second argument the third element stays empty instead of carrying a zero.
    EXPECT_EQ(third.v.vt, VT_EMPTY);

    // Now the counts agree. Identifiers are taken in the order of the entries, and the path finds
    // the row: IDA goes to /rec/a.wmv and IDB to /rec/b.wmv.
    media.answer(L"AddMedia", [](const VARIANT&, VARIANT* out) { putTextList(*out, {L"IDA", L"IDB"}); return 0; });
    Schedule::AddMedia(entries.v, 1);
    EXPECT_EQ(GetMediumId(a.ID), L"IDA");
    EXPECT_EQ(GetMediumId(b.ID), L"IDB");

    media.clear();
    HeldVariant empty;
    Schedule::AddMedia(empty.v, 1);
    EXPECT_TRUE(media.received(L"AddMedia").empty());
}

TEST_F(PVRRequestsNetns, SeasonPassEntryListsItsTagsOnePairEach)
{
    // The row holds codes that the entry has to translate: mode 2 becomes ONLY_NEW_EPISODES,
    // KeepUntil 12 becomes AT_LEAST_2_DAYS, the number 20240301200000 becomes "2024-03-01
    // 20:00:00", and 5400 s become 5400000 ms.
    ASSERT_TRUE(rawExec(file, "INSERT INTO SeasonPasses (ID, Priority, Category, ProgramName, RestrictToOneChannel, "
                              "ChannelName, ChannelMimetype, ChannelMedium, ScheduleMode, StartDate, KeepUntil, "
                              "Duration, GuideType) VALUES (3, 1, 'Krimi', 'Tatort', 1, 'Das Erste', 'video/x-tv', "
                              "'ch-1', 2, 20240301200000, 12, 5400, 1)"));
    media.answer(L"AddMedium", [](const VARIANT&, VARIANT* out) { putText(out, L"PASS3"); return 0; });
    struct Case {
        const wchar_t* tags;
        std::vector<std::string> words;
    };
    // Empty words from extra spaces do not keep their place. With two spaces between them, crime
    // and sunday come first and an empty tag last; a leading space also gives its empty tag after
    // the word. An empty text gives no tag.
    const Case cases[] = {
        {L"crime sunday", {"crime", "sunday"}},
        {L"crime  sunday", {"crime", "sunday", ""}},
        {L" crime", {"crime", ""}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        media.clear();
        AddPassToKivMedia(3, L"", L"", c.tags);
        auto sent = media.received(L"AddMedium");
        ASSERT_EQ(sent.size(), 1u);
        HeldVariant entry, users, flag;
        VUtil::GetElement_VARIANT(sent[0]->input.v, 1, entry.v);
        VUtil::GetElement_VARIANT(sent[0]->input.v, 2, users.v);
        VUtil::GetElement_VARIANT(sent[0]->input.v, 3, flag.v);
        EXPECT_EQ(users.v.vt, VT_EMPTY);
        EXPECT_EQ(shape(flag.v), "1");
        const auto pairs = entryPairs(entry.v);
        // The sixteen are the pairs listed at the end of this test without thumbnailId and rating,
        // which are left out when their texts are empty. Tags come after them, so index 16 is the
        // first tag.
        ASSERT_EQ(pairs.size(), 16 + c.words.size()) << wideToUtf8(c.tags);
        for (size_t i = 0; i < c.words.size(); ++i)
            EXPECT_EQ(pairs[16 + i], (Pair{"tags", c.words[i]}));
    }
    EXPECT_EQ(GetKivMediumIdFromSeasonPassId(3), L"PASS3");

    media.clear();
    AddPassToKivMedia(3, L"TH", L"5", L"");
    HeldVariant entry;
    VUtil::GetElement_VARIANT(media.received(L"AddMedium")[0]->input.v, 1, entry.v);
    // A "#" marks a value sent as a number, so the priority is a number and the rating "5" a text.
    // The path is RP followed by the row's ID.
    const std::vector<Pair> expected = {
        {"kivMediumId", "PASS3"}, {"mediaType", "schedulePass.tv.channel"}, {"channel", "Das Erste"},
        {"channelId", "ch-1"},    {"scheduleMode", "ONLY_NEW_EPISODES"},    {"restrictOneChannel", "#1"},
        {"keepUntil", "AT_LEAST_2_DAYS"}, {"startTime", "2024-03-01 20:00:00"}, {"duration", "#5400000"},
        {"title", "Tatort"},      {"genre", "Krimi"},                       {"path", "RP3"},
        {"sourceSatellite", "TzPVR"}, {"updateCallback", "UpdateMedium"},   {"searchTVGuide", "#1"},
        {"priority", "#1"},       {"thumbnailId", "TH"},                    {"rating", "5"}};
    EXPECT_EQ(entryPairs(entry.v), expected);

    LogCapture log;
    media.clear();
    AddPassToKivMedia(99, L"", L"", L"");
    EXPECT_EQ(log.count("AddPassToKivMedia: pass 99 is not in db"), 1);
    EXPECT_TRUE(media.received().empty());
}

// The recorder sits between the image service and the library: it sends the input on unchanged
// under its own name and hands the library's output back, but with a code of its own.
TEST_F(PVRRequestsNetns, ThumbnailReportIsRelayedToTheMediaLibrary)
{
    media.answer(L"VideoThumbnailCallback", [](const VARIANT&, VARIANT* out) { putText(out, L"queued"); return 9; });
    Client images;
    ASSERT_EQ(images.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
    HeldVariant input, answers, codes;
    putTextList(input.v, {L"/rec/a.wmv", L"/rec/a.wmv.jpg"});
    ASSERT_EQ(images.Request(L"TzPVR", L"VideoThumbnailCallback", input.v, &answers.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), 0); // the library's own code is not passed on
    HeldVariant output;
    // The bus returns a list of answers, and the service's output is its first element.
    VUtil::GetElement_VARIANT(answers.v, 0, output.v);
    EXPECT_EQ(shape(output.v), R"("queued")");
    auto relayed = media.received(L"VideoThumbnailCallback");
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_EQ(shape(relayed[0]->input.v), R"(["/rec/a.wmv","/rec/a.wmv.jpg"])");
    EXPECT_EQ(relayed[0]->source, L"TzPVR");

    media.Disconnect();
    LogCapture log;
    HeldVariant none, noCodes;
    // The request itself still gives 0 because the recorder is there to take it. That the library
    // could not be reached shows only in the service's code, -1.
    ASSERT_EQ(images.Request(L"TzPVR", L"VideoThumbnailCallback", input.v, &none.v, VEK_NOFLAGS, &noCodes.v), 0);
    EXPECT_EQ(VUtil::GetSingleRetcode(noCodes.v), -1);
    EXPECT_EQ(log.count("VideoThumbnailCallback vek request error: "), 1);
}
