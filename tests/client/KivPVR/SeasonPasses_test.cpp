// Season passes: the store's ranking and removal, the checker's guide and
// fixed-slot searches, and the bus services that add passes and carry the
// media library's edits.

#include "PVRPassFixture.h"

#include "Waits.h"

#include <random>

using kiv::platform::utf8ToWide;

// Passes go in through the code under test, and the results are read back with plain SQL from the
// database file. Adding a television pass runs a first guide search at once, which leaves
// Schedules rows carrying the pass's ID as Owner; CheckForNewEpisodes repeats that search for
// stored passes. Ranked passes share one sequence of priorities from 1 upwards, so an add, a move
// or a removal can renumber the others. The bus tests compare answer codes, stored rows and the
// messages other participants received. The last two tests drive a SeasonPassChecker without this
// fixture.
class SeasonPassNetns : public PVRPassFixture {};

TEST_F(SeasonPassNetns, AddRanksFirstOrLastAndRefusesAnEqualPass)
{
    // Request 0 and request -1 both append, while 1 puts the pass first. Alpha gets 1, Beta gets
    // 2, then Gamma takes 1 and pushes them to 2 and 3.
    const int a = addPass(L"Alpha", 0);
    const int b = addPass(L"Beta", -1);
    const int c = addPass(L"Gamma", 1);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    ASSERT_GT(c, 0);
    EXPECT_EQ(passColumn(c, "Priority"), "1");
    EXPECT_EQ(passColumn(a, "Priority"), "2");
    EXPECT_EQ(passColumn(b, "Priority"), "3");
    EXPECT_EQ(passColumn(a, "GuideType"), "1");
    // Equal name, channel, restriction, mode and start: refused; another restriction is a new pass.
    EXPECT_EQ(addPass(L"Alpha", 0), SeasonPasses::kExists);
    EXPECT_GT(addPass(L"Alpha", 0, 1, 0, true), 0);
    // No "tv" in the type: unranked, and no guide whatever was asked.
    const int radio = addPass(L"Talk", 0, 1, 0, false, L"Radio", nullptr, L"audio/x-win");
    ASSERT_GT(radio, 0);
    EXPECT_EQ(passColumn(radio, "Priority"), "0");
    EXPECT_EQ(passColumn(radio, "GuideType"), "0");
    // A pass without a programme name is refused and stores nothing.
    EXPECT_EQ(addPass(L"  ", 0), SeasonPasses::kFailed);
    // Alpha, Beta, Gamma, the restricted Alpha and the radio pass make five rows; the refused adds
    // left none.
    EXPECT_EQ(rawRows(file, "SELECT ID FROM SeasonPasses").size(), 5u);
    // Four ranks for five rows, because the radio pass with its priority 0 stands outside the
    // ranking.
    EXPECT_EQ(ranking(), oneToN(4));
    // Moves within the ranking, and one beyond it changes nothing.
    EXPECT_TRUE(SeasonPasses::MovePass(b, 1));
    // Before the move the order was Gamma, Alpha, Beta, restricted Alpha. Beta takes rank 1, so
    // Gamma slips to 2 and Alpha to 3, and the joined digits read 123.
    EXPECT_EQ(passColumn(b, "Priority") + passColumn(c, "Priority") + passColumn(a, "Priority"), "123");
    // Four passes are ranked, so 9 is out of range; the move is refused and not cut down to the
    // last rank. UpdateMedium treats a priority that is too high differently, see the "10" in the
    // pass edit test.
    EXPECT_FALSE(SeasonPasses::MovePass(b, 9));
    EXPECT_EQ(passColumn(b, "Priority"), "1");
    EXPECT_FALSE(SeasonPasses::UpdatePriorities(1, 9, b));
    // An insert that fails takes its shift of the ranking with it.
    const std::string ranked = rawRows(file, "SELECT group_concat(ID || ':' || Priority) FROM SeasonPasses")[0];
    // The trigger lets the database itself reject the row. Boom asks for rank 1, which needs the
    // others moved down, so the shift and the insert have to succeed or fail together.
    ASSERT_TRUE(rawExec(file, "CREATE TRIGGER refuse BEFORE INSERT ON SeasonPasses WHEN NEW.ProgramName = 'Boom' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_EQ(addPass(L"Boom", 1), SeasonPasses::kFailed);
    // Comparing ID and priority pairs also catches two passes that swapped ranks, which a check
    // for the bare numbers 1 to 4 would miss.
    EXPECT_EQ(rawRows(file, "SELECT group_concat(ID || ':' || Priority) FROM SeasonPasses")[0], ranked);
}

// The model is just the list of living IDs: whatever the operations did, the ranking must read 1
// to n for n IDs. Fixed seeds replay the same sequence on each run, since the output of
// std::mt19937 is laid down by the standard and the plain remainder adds nothing that depends on
// the library.
TEST_F(SeasonPassNetns, RandomAddMoveRemoveKeepsTheRankingWithoutGaps)
{
    for (const unsigned seed : {7u, 19u, 2024u}) {
        std::mt19937 random(seed);
        std::vector<int> ids;
        for (int step = 0; step < 25; ++step) {
            const int op = static_cast<int>(random() % 3);
            // An empty list forces an add, which also keeps the remainders by ids.size() below
            // from dividing by zero.
            if (op == 0 || ids.empty()) {
                // The cast comes before the subtraction because the generator's values are
                // unsigned and 0 - 1 would wrap. The result is -1, 0 or 1.
                const int request = static_cast<int>(random() % 3) - 1;
                // Seed and step make the name unique, so an add is not refused as an equal pass.
                const int id = addPass(utf8ToWide("P" + std::to_string(seed) + "-" + std::to_string(step)), request);
                ASSERT_GT(id, 0);
                ids.push_back(id);
            } else if (op == 1) {
                const int id = ids[random() % ids.size()];
                // The target runs from 1 to size + 1, so now and then it lies one past the end.
                // The result is ignored on purpose: a refused move must leave the ranking whole
                // too.
                SeasonPasses::MovePass(id, 1 + static_cast<int>(random() % (ids.size() + 1)));
            } else {
                const size_t at = random() % ids.size();
                passes.RemoveSeasonPass(ids[at], true);
                ids.erase(ids.begin() + static_cast<long>(at));
            }
            // Checked after each step, and fatal, so the message names the first operation that
            // broke the sequence and not a later consequence.
            ASSERT_EQ(ranking(), oneToN(static_cast<int>(ids.size()))) << "seed " << seed << " step " << step;
        }
        // Emptying the table lets the next seed start with a list that matches it again. It also
        // runs the removal with false as its second argument, where the steps above pass true.
        for (const int id : ids)
            passes.RemoveSeasonPass(id, false);
        EXPECT_EQ(ranking(), "");
    }
}

TEST_F(SeasonPassNetns, GuideSearchTakesTheAiringsModeAndChannelAllow)
{
    const int64_t day = evening();
    // Mode 3 (daily at 20:00) on one channel, written with blanks and in another case.
    setListing(L"News", {{L"Das Erste", L"video/x-tv", L"tv-1",
                          {{L" News ", day, 1800},
                           {L"news", day + 86400, 1800},
                           {L"News", day + 86400 + 300, 1800},
                           {L"News", day + 2 * 86400, 1800, 0}}},
                         {L"Other", L"video/x-tv", L"tv-2", {{L"News", day + 3 * 86400, 1800}}}});
    // The pass starts a day before the first airing, which gives mode 3 its time of day and puts
    // the listed airings after the start. The channel name is restricted, so the airing on Other
    // is out.
    const int news = addPass(L"News", 0, 3, day - 86400, true, L" das erste ");
    ASSERT_GT(news, 0);
    // The airing at day + 86400 + 300 is five minutes off the pass's time of day and is not among
    // the two.
    EXPECT_EQ(ownedBy(news), 2);
    // StartTime is stored as text, so the number has to go through FormatTime3 to be comparable in
    // SQL.
    EXPECT_EQ(ownedBy(news, " AND StartTime = '" + narrow(FormatTime3(day)) + "' AND Status = 'DVRSTATE_SCHEDULED'"), 1);

    // Any channel; a programme of the wrong shape skips the rest of its
    // channel only; ended airings are left, a running one is recorded now.
    const int64_t t = now();
    // On Eins the malformed first programme also costs the good one at day + 3600. On Zwei the
    // airing from t - 7200 ended an hour ago, the one from t - 60 still has 59 minutes to run, and
    // day + 7200 lies ahead.
    setListing(L"Sport", {{L"Eins", L"video/x-tv", L"tv-1",
                           {{L"Sport", day, 600, 0, true}, {L"Sport", day + 3600, 600}}},
                          {L"Zwei", L"video/x-tv", L"tv-1",
                           {{L"Sport", day + 7200, 600}, {L"Sport", t - 7200, 3600}, {L"Sport", t - 60, 3600}}}});
    const int sport = addPass(L"Sport", 0);
    ASSERT_GT(sport, 0);
    EXPECT_EQ(rawRows(file, "SELECT ChannelName FROM Schedules WHERE Name = 'Sport' AND Status = 'DVRSTATE_SCHEDULED'"),
              std::vector<std::string>{"Zwei"});
    EXPECT_EQ(rawRows(file, "SELECT ID FROM Schedules WHERE Name = 'Sport' AND Status = 'DVRSTATE_RECORDING'").size(), 1u);
    // The search does more than store the running airing: the streamer is asked to start within
    // the same add.
    EXPECT_FALSE(streamer.received(L"StartStream").empty());

    // A second search adds nothing twice; a deleted airing is not taken again.
    pvr.checker().CheckForNewEpisodes();
    EXPECT_EQ(ownedBy(news), 2);
    // The row stays in the table with a deleted status, and that is what lets the next search
    // recognise the airing. If the row itself were removed, nothing would record that the airing
    // had been turned down.
    rawExec(file, "UPDATE Schedules SET Status = 'DVRSTATE_DELETED' WHERE Owner = '" + std::to_string(news) + "'");
    pvr.checker().CheckForNewEpisodes();
    EXPECT_EQ(ownedBy(news), 2);
}

TEST_F(SeasonPassNetns, FirstSearchConflictsWithdrawOrSkipByPriorityRequest)
{
    // With one tuner for the type, Film holds it from day to day + 3600. Quiz from day + 600 to
    // day + 2400 lies wholly inside, so it cannot be recorded as well.
    setTuners({L"video/x-tv"});
    const int64_t day = evening();
    ASSERT_EQ(add("Film", L"video/x-tv", L"tv-1", day, 3600), 0);
    setListing(L"Quiz", {{L"Das Erste", L"video/x-tv", L"tv-1", {{L"Quiz", day + 600, 1800}}}});
    HeldVariant conflicts;
    // Request 0 with a conflict gives up the whole pass: the caller gets the list of conflicts,
    // and neither the pass nor its airing stays behind.
    EXPECT_EQ(addPass(L"Quiz", 0, 1, 0, false, L"Das Erste", &conflicts.v), SeasonPasses::kWithdrawn);
    const std::string list = shape(conflicts.v);
    EXPECT_NE(list.find("[\"\",[[[\"Quiz\",\"R0\",\"Das Erste\""), std::string::npos) << list;
    EXPECT_TRUE(rawRows(file, "SELECT ID FROM SeasonPasses").empty());
    EXPECT_TRUE(rawRows(file, "SELECT ID FROM Schedules WHERE Name = 'Quiz'").empty());

    // Request -1 accepts the conflict instead. The pass is stored and the airing that does not fit
    // is kept as skipped.
    const int kept = addPass(L"Quiz", -1);
    ASSERT_GT(kept, 0);
    EXPECT_EQ(rawRows(file, "SELECT Status FROM Schedules WHERE Name = 'Quiz'"),
              std::vector<std::string>{"DVRSTATE_SKIP"});
    // The daily search marks a new conflicting airing as a conflict.
    setListing(L"Quiz", {{L"Das Erste", L"video/x-tv", L"tv-1", {{L"Quiz", day + 600, 1800}, {L"Quiz", day + 1200, 600}}}});
    pvr.checker().CheckForNewEpisodes();
    EXPECT_EQ(rawRows(file, "SELECT Status FROM Schedules WHERE Name = 'Quiz' ORDER BY StartTime"),
              (std::vector<std::string>{"DVRSTATE_SKIP", "DVRSTATE_CONFLICT"}));
}

TEST_F(SeasonPassNetns, FixedSlotsFollowTheModeOnChannelsWithoutGuide)
{
    // Mode 4 (weekly): one slot in the coming seven days; mode 1: one a day; mode 7: none.
    const int64_t day = evening(1);
    // This channel type has no guide to search, so the slots are computed from the pass's start
    // and mode.
    const int weekly = addPass(L"Cam", 0, 4, day, false, L"Garden", nullptr, L"video/x-inputdevice", 600);
    const int daily = addPass(L"Cam2", 0, 1, day, false, L"Garden", nullptr, L"video/x-inputdevice", 600);
    const int unknown = addPass(L"Cam3", 0, 7, day, false, L"Garden", nullptr, L"video/x-inputdevice", 600);
    ASSERT_GT(weekly, 0);
    ASSERT_GT(daily, 0);
    ASSERT_GT(unknown, 0);
    EXPECT_EQ(ownedBy(weekly), 1);
    EXPECT_EQ(ownedBy(weekly, " AND StartTime = '" + narrow(FormatTime3(day)) + "'"), 1);
    EXPECT_EQ(ownedBy(daily), 7);
    // An unknown mode yields no slot here although the pass is stored. With a guide it is the
    // other way round: AccordingToMode takes the airing for the unknown mode 9.
    EXPECT_EQ(ownedBy(unknown), 0);
    pvr.checker().CheckForNewEpisodes();
    // Searching again finds the seven slots already stored and does not double them.
    EXPECT_EQ(ownedBy(daily), 7);
}

TEST_F(SeasonPassNetns, RemovalKeepsRecordingsWithoutOwner)
{
    const int pass = addPass(L"Show", 0);
    ASSERT_GT(pass, 0);
    const std::wstring owner = std::to_wstring(pass);
    const int64_t day = evening();
    // The rows are written directly, one for each state that matters: scheduled and skipped
    // airings are still open and go with the pass, while finished and running recordings have to
    // survive it.
    insert("open1", L"video/x-tv", L"tv-1", day, 600, L"DVRSTATE_SCHEDULED", owner);
    insert("open2", L"video/x-tv", L"tv-1", day + 3600, 600, L"DVRSTATE_SKIP", owner);
    const int done = insert("done", L"video/x-tv", L"tv-1", day - 86400 * 3, 600, L"DVRSTATE_COMPLETE", owner);
    const int running = insert("running", L"video/x-tv", L"tv-1", now() - 60, 600, L"DVRSTATE_RECORDING", owner);
    nameRows();
    passes.RemoveSeasonPass(pass, true);
    EXPECT_EQ(rawRows(file, "SELECT ID FROM Schedules ORDER BY ID"),
              (std::vector<std::string>{std::to_string(done), std::to_string(running)}));
    // The joined text checks three things at once: both Owner fields are now empty, and the
    // running recording was not stopped or given another state.
    EXPECT_EQ(column(done, "Owner") + "|" + column(running, "Owner") + "|" + statusOf(running), "||DVRSTATE_RECORDING");
    EXPECT_TRUE(rawRows(file, "SELECT ID FROM SeasonPasses").empty());
    // The removal must also reach the other participants, or they would go on showing media whose
    // rows are gone.
    EXPECT_FALSE(guide.received(L"SetMediaAttributes").empty());
    EXPECT_FALSE(media.received(L"RemoveImportedMedia").empty());
}

TEST_F(SeasonPassNetns, AirTimesOfTheGuideUseTheirOwnDaysOffset)
{
    ScopedTimeZone london("Europe/London");
    // Summer time begins on 2027-03-28 and ends on 2027-10-31: the days after.
    const struct {
        const char* wall;
        const char* stored;
    } cases[] = {{"2027-03-29 20:00:00", "20270329200000"}, {"2027-11-01 20:00:00", "20271101200000"}};
    // 20:00 in London is 19:00 UTC on the March date and 20:00 UTC on the November one. A search
    // that applied one offset to both, such as today's, would store one of them an hour off.
    for (const auto& c : cases) {
        const int64_t start = GetTime2(utf8ToWide(c.wall));
        ASSERT_GT(start, 0);
        // The digits in the name keep the second pass from being equal to the first and let the
        // query find exactly its own row.
        const std::wstring name = utf8ToWide(std::string("Late ") + c.stored);
        setListing(name, {{L"Das Erste", L"video/x-tv", L"tv-1", {{name, start, 1800}}}});
        ASSERT_GT(addPass(name, -1), 0);
        EXPECT_EQ(rawRows(file, "SELECT StartTime FROM Schedules WHERE Name = '" + narrow(name) + "'"),
                  std::vector<std::string>{c.stored});
    }
}

TEST_F(SeasonPassNetns, AddKivPassAnswersWithThePassOrItsCode)
{
    auto request = [](HeldVariant& in, LONG elements, const std::wstring& user, const std::wstring& title,
                      const std::wstring& channel) {
        VUtil::CreateArray(in.v, VT_VARIANT, elements);
        VUtil::PutElement_wstring(in.v, 0, user);
        VUtil::PutElement_bool(in.v, 1, false);
        VUtil::PutElement_long(in.v, 2, 1);
        VUtil::PutElement_wstring(in.v, 3, L"3");
        VUtil::PutElement_long(in.v, 4, 1);
        VUtil::PutElement_long(in.v, 5, -1);
        // Elements 8 to 13 exist just in the full request; writing them into an array of eight or
        // nine would run past its end. Elements 6 and 7 stay as created in all of them.
        if (elements >= 14) {
            VUtil::PutElement_time(in.v, 8, 0);
            VUtil::PutElement_long(in.v, 9, 3600000);
            VUtil::PutElement_wstring(in.v, 10, L"Das Erste");
            VUtil::PutElement_wstring(in.v, 11, channel);
            VUtil::PutElement_wstring(in.v, 12, title);
            VUtil::PutElement_wstring(in.v, 13, L"Info");
        }
    };
    HeldVariant out;
    HeldVariant first, eight, nine, anonymous, stranger;
    request(first, 14, L"anna", L"Tatort", L"tv-1");
    ASSERT_EQ(send(client, L"AddKivPass", first.v, &out.v), 0);
    const auto rows = rawRows(file, "SELECT KivMediumId, Priority FROM SeasonPasses");
    ASSERT_EQ(rows.size(), 1u);
    // rawRows joins the columns with '|', so the text before it is the identifier the answer has
    // to carry.
    EXPECT_EQ(shape(out.v), "[[\"" + rows[0].substr(0, rows[0].find('|')) + "\",_]]");
    // The same request again now meets the pass it stored before, and the refusal of an equal pass
    // reaches the bus as 112.
    EXPECT_EQ(send(client, L"AddKivPass", first.v, &out.v), 112);
    // Eight or nine elements give no programme; an empty user cannot look the channel up.
    request(eight, 8, L"anna", L"", L"");
    request(nine, 9, L"anna", L"", L"");
    EXPECT_EQ(send(client, L"AddKivPass", eight.v, &out.v), 102);
    EXPECT_EQ(send(client, L"AddKivPass", nine.v, &out.v), 102);
    request(anonymous, 14, L"", L"Krimi", L"tv-1");
    EXPECT_EQ(send(client, L"AddKivPass", anonymous.v, &out.v), 403);
    // A user who cannot see the channel: the look-up's code.
    request(stranger, 14, L"bob", L"Krimi", L"tv-1");
    EXPECT_EQ(send(client, L"AddKivPass", stranger.v, &out.v), 1);
    // Still the one pass of the first request: none of the refused ones left a row.
    EXPECT_EQ(rawRows(file, "SELECT ID FROM SeasonPasses").size(), 1u);
}

namespace {

/// An UpdateMedium request: operation, identifier and name/value pairs.
void updateRequest(HeldVariant& in, LONG operation, const std::wstring& id,
                   const std::vector<std::pair<std::wstring, std::wstring>>& pairs)
{
    HeldVariant list;
    // A delete passes no pairs, which gives an array of length zero and not a missing element.
    VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        HeldVariant pair;
        VUtil::CreateArray(pair.v, VT_VARIANT, 2);
        VUtil::PutElement_wstring(pair.v, 0, pairs[i].first);
        VUtil::PutElement_wstring(pair.v, 1, pairs[i].second);
        VUtil::PutElement_VARIANT(list.v, static_cast<LONG>(i), pair.v);
    }
    // Operation 0 edits and 1 deletes. The fourth element is created but left unset.
    VUtil::CreateArray(in.v, VT_VARIANT, 4);
    VUtil::PutElement_long(in.v, 0, operation);
    VUtil::PutElement_wstring(in.v, 1, id);
    VUtil::PutElement_VARIANT(in.v, 2, list.v);
}

} // namespace

TEST_F(SeasonPassNetns, UpdateMediumEditsSchedulesWithinTheirState)
{
    const int64_t day = evening();
    const int planned = insert("planned", L"video/x-tv", L"tv-1", day, 1800);
    const int done = insert("done", L"video/x-tv", L"tv-1", day - 86400 * 2, 1800, L"DVRSTATE_COMPLETE");
    const int running = insert("running", L"video/x-tv", L"tv-1", now() - 60, 1800, L"DVRSTATE_RECORDING");
    nameRows();
    const std::wstring plannedId = GetKivMediumIdFromScheduleId(planned);
    ASSERT_FALSE(plannedId.empty());
    const std::string doneFile = column(done, "FilePath");
    // Answer 0 does not mean that something changed: a title or an unknown name is accepted and
    // ignored, which the check of Name after the loop confirms. Durations arrive in milliseconds
    // and are stored in seconds, so 999 is less than one second. The values for the finished
    // recording would be valid for a planned one; its state is what refuses them.
    const struct {
        int id;
        std::vector<std::pair<std::wstring, std::wstring>> pairs;
        int answer;
    } cases[] = {
        {planned, {{L"path", L"/x"}, {L"title", L"Changed"}}, 403},
        {planned, {{L"thumbnailId", L"t"}, {L"title", L"Changed"}}, 0},
        {planned, {{L"duration", L"999"}}, 403},
        {planned, {{L"pvrState", L"later"}}, 403},
        {planned, {{L"pvrState", L"schedule"}}, 403},
        {done, {{L"duration", L"600000"}}, 403},
        {done, {{L"startTime", utf8ToWide(narrow(FormatTime2(day + 86400)))}}, 403},
        {running, {{L"pvrState", L"skip"}}, 403},
        {planned, {{L"unknownThing", L"1"}}, 0},
    };
    for (const auto& c : cases) {
        HeldVariant in;
        // The identifier is looked up for each case, because an earlier request may have led to a
        // new one.
        updateRequest(in, 0, GetKivMediumIdFromScheduleId(c.id), c.pairs);
        EXPECT_EQ(send(media, L"UpdateMedium", in.v, nullptr), c.answer) << narrow(c.pairs[0].first);
    }
    EXPECT_EQ(column(planned, "Name"), "planned");
    EXPECT_EQ(column(done, "FilePath") + statusOf(done), doneFile + "DVRSTATE_COMPLETE");

    // From any other sender nothing is done, not even a delete.
    HeldVariant removal;
    updateRequest(removal, 1, plannedId, {});
    EXPECT_EQ(send(client, L"UpdateMedium", removal.v, nullptr), 403);
    EXPECT_EQ(statusOf(planned), "DVRSTATE_SCHEDULED");

    // A new start that the re-check refuses leaves the old row and re-sends it.
    setTuners({L"video/x-tv"});
    ASSERT_EQ(add("Blocker", L"video/x-tv", L"tv-1", day + 86400, 3600), 0);
    const std::string before = column(planned, "StartTime") + column(planned, "FilePath");
    // Cleared so that an AddMedium seen afterwards can come from nothing but the refused move. The
    // library may already show its own edit, and sending the old row again puts it right.
    media.clear();
    HeldVariant moved;
    updateRequest(moved, 0, plannedId, {{L"startTime", utf8ToWide(narrow(FormatTime2(day + 86400)))}});
    EXPECT_EQ(send(media, L"UpdateMedium", moved.v, nullptr), 403);
    EXPECT_EQ(column(planned, "StartTime") + column(planned, "FilePath"), before);
    EXPECT_FALSE(media.received(L"AddMedium").empty());
    // One that fits is stored.
    // Every report to the library brings a new identifier.
    HeldVariant fits;
    updateRequest(fits, 0, GetKivMediumIdFromScheduleId(planned), {{L"startTime", utf8ToWide(narrow(FormatTime2(day + 3 * 86400)))},
                                                    {L"duration", L"600000"}});
    EXPECT_EQ(send(media, L"UpdateMedium", fits.v, nullptr), 0);
    // The 600000 milliseconds of the request are stored as 600 seconds.
    EXPECT_EQ(column(planned, "StartTime") + "|" + column(planned, "Duration"),
              narrow(FormatTime3(day + 3 * 86400)) + "|600");
    HeldVariant skip;
    // The same request was refused for the running recording; a planned one may be skipped.
    updateRequest(skip, 0, GetKivMediumIdFromScheduleId(planned), {{L"pvrState", L"skip"}});
    EXPECT_EQ(send(media, L"UpdateMedium", skip.v, nullptr), 0);
    EXPECT_EQ(statusOf(planned), "DVRSTATE_SKIP");
}

TEST_F(SeasonPassNetns, UpdateMediumEditsPassesAndTheirRanking)
{
    std::vector<int> ids;
    for (const wchar_t* name : {L"A", L"B", L"C", L"D"})
        ids.push_back(addPass(name, 0));
    ASSERT_FALSE(GetKivMediumIdFromSeasonPassId(ids[0]).empty());
    // Every report to the library brings a new identifier: each request asks for it.
    auto update = [&](const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
        // Returns the answer code alone. The work an edit leaves to its thread may still be going
        // on at that point.
        HeldVariant in;
        updateRequest(in, 0, GetKivMediumIdFromSeasonPassId(ids[0]), pairs);
        return send(media, L"UpdateMedium", in.v, nullptr);
    };
    // An edit's follow-up (settings or a re-plan) runs on a thread of its own;
    // each step waits for it to end, so that no follow-up overlaps the next
    // step and what a step checks is what its follow-up left.
    auto followUpsDone = [&] {
        return kiv::test::waitFor([&] { return pvr.checker().RunningDetached() == 0; }, std::chrono::seconds(30));
    };
    // The title makes the whole request pass without effect: the answer is 0, yet the priority
    // sent beside it is not applied either.
    EXPECT_EQ(update({{L"title", L"X"}, {L"priority", L"3"}}), 0);
    EXPECT_EQ(passColumn(ids[0], "Priority"), "1");
    // 0 is the mark of an unranked pass, so it cannot be asked for as a rank.
    EXPECT_EQ(update({{L"priority", L"0"}}), 403);
    EXPECT_EQ(update({{L"duration", L"10"}}), 403);
    // The follow-up threads (before any other re-plan can run): a setting reaches the media of the pass's open
    // schedules; a re-plan drops them and searches again.
    const int open = insert("open", L"video/x-tv", L"tv-1", evening(), 600, L"DVRSTATE_SCHEDULED",
                            std::to_wstring(ids[0]));
    nameRows();
    // Messages from the setup are dropped, so the count of exactly one below belongs to the genre
    // edit.
    guide.clear();
    EXPECT_EQ(update({{L"genre", L"Crime"}}), 0);
    EXPECT_EQ(passColumn(ids[0], "Category"), "Crime");
    ASSERT_TRUE(followUpsDone());
    // Fatal, since the next check reads element 0 of the same list.
    ASSERT_EQ(guide.received(L"SetMediaAttributes").size(), 1u);
    EXPECT_EQ(shape(guide.received(L"SetMediaAttributes")[0]->input.v).find("\"S" + std::to_string(open) + "\"") !=
                  std::string::npos,
              true)
        << shape(guide.received(L"SetMediaAttributes")[0]->input.v);
    EXPECT_EQ(update({{L"restrictOneChannel", L"1"}}), 0);
    ASSERT_TRUE(followUpsDone());
    // No listing offers the name A, so the re-plan drops the open row and its search puts nothing
    // in its place.
    EXPECT_EQ(rowCount(), 0);
    EXPECT_EQ(passColumn(ids[0], "RestrictToOneChannel"), "1");
    media.clear();
    // Of four ranks 10 means the last: the value is cut to 4 and the other three move up. MovePass
    // would refuse it.
    EXPECT_EQ(update({{L"priority", L"10"}}), 0);
    EXPECT_EQ(passColumn(ids[0], "Priority"), "4");
    EXPECT_EQ(ranking(), oneToN(4));
    EXPECT_FALSE(media.received(L"AddMedium").empty());
    ASSERT_TRUE(followUpsDone());
    // A mode name that is not known still gets the answer 0, and the pass reads mode 1 afterwards.
    EXPECT_EQ(update({{L"scheduleMode", L"NOT_A_MODE"}}), 0);
    EXPECT_EQ(passColumn(ids[0], "ScheduleMode"), "1");
    ASSERT_TRUE(followUpsDone());
    EXPECT_EQ(update({{L"scheduleMode", L"WEEKENDS_AT_SAME_TIME"}}), 0);
    EXPECT_EQ(passColumn(ids[0], "ScheduleMode"), "6");
    ASSERT_TRUE(followUpsDone());

    HeldVariant removal;
    updateRequest(removal, 1, GetKivMediumIdFromSeasonPassId(ids[0]), {});
    EXPECT_EQ(send(client, L"UpdateMedium", removal.v, nullptr), 403);
    EXPECT_EQ(rawRows(file, "SELECT ID FROM SeasonPasses").size(), 4u);
    // The very request that was refused from the client works from the library, so the sender
    // decides and not the content.
    EXPECT_EQ(send(media, L"UpdateMedium", removal.v, nullptr), 0);
    EXPECT_EQ(rawRows(file, "SELECT ID FROM SeasonPasses").size(), 3u);
    EXPECT_EQ(ranking(), oneToN(3));
}

TEST_F(SeasonPassNetns, IdentifierChangeWithoutAServerKeepsTheIdentifiers)
{
    const int pass = addPass(L"Kept", 0);
    const std::string before = passColumn(pass, "KivMediumId");
    // The call reports success even though no identifier changed, so its result alone does not
    // tell whether new ones were given. The guide was asked once.
    EXPECT_TRUE(SeasonPasses::ChangeMediumIds());
    EXPECT_EQ(passColumn(pass, "KivMediumId"), before);
    EXPECT_EQ(guide.received(L"GetMediaFromSource").size(), 1u);
}

TEST(SeasonPassChecker, ThreadWaitsTenSecondsThenADayBetweenSearches)
{
    TempRoot root;
    std::wstring folder;
    PVRVek::GetAppDataPath(folder);
    SQLite db;
    ASSERT_TRUE(db.Initialize(folder));
    SeasonPassChecker checker;
    std::mutex lock;
    std::vector<int> waits;
    // Replaces the real waiting: each wait is noted and returns at once, and true on the fourth
    // ends the thread. The sequence is 10 seconds, search, a day, search, a day, search, a day,
    // hence four waits and three searches.
    checker.setWait([&](int ms) {
        std::lock_guard<std::mutex> held(lock);
        waits.push_back(ms);
        return waits.size() >= 4;
    });
    checker.setReadyCheck([] { return true; });
    Schedules schedules;
    checker.Start(schedules);
    // Gives up after about a second, so a thread that does not get going makes the checks fail and
    // does not hang the test.
    for (int i = 0; i < 500 && checker.runs() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The thread must have ended before the database closes under it and before waits is read
    // without the lock.
    checker.Stop();
    db.Close();
    EXPECT_EQ(waits, (std::vector<int>{10000, 86400000, 86400000, 86400000}));
    EXPECT_EQ(checker.runs(), 3);
}

TEST(SeasonPassChecker, ModesCompareDayAndTimeOfThePassStart)
{
    // The modes compare local day and time, so a fixed zone keeps the table independent of the
    // machine.
    ScopedTimeZone utc("UTC");
    const int64_t tuesday = 1709668800; // 2024-03-05 20:00 UTC, a Tuesday
    // Offsets from a Tuesday at 20:00: +3 days is Friday and +4 days Saturday, which separates
    // mode 5 (weekdays) from mode 6 (weekends). Mode 2 takes an airing just when it is marked new,
    // and mode 4 needs the same weekday. An airing a minute before the pass's start is refused
    // even in mode 1.
    const struct {
        int mode;
        int64_t airing;
        bool isNew;
        bool taken;
    } cases[] = {
        {1, tuesday + 300, false, true},          {2, tuesday + 86400, false, false},
        {2, tuesday + 86400, true, true},         {3, tuesday + 86400, false, true},
        {3, tuesday + 86400 + 300, false, false}, {4, tuesday + 7 * 86400, false, true},
        {4, tuesday + 86400, false, false},       {5, tuesday + 3 * 86400, false, true},
        {5, tuesday + 4 * 86400, false, false},   {6, tuesday + 4 * 86400, false, true},
        {6, tuesday + 86400, false, false},       {1, tuesday - 60, false, false},
        {9, tuesday + 1, false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SeasonPassChecker::AccordingToMode(c.mode, tuesday, c.airing, c.isNew), c.taken)
            << c.mode << " " << c.airing - tuesday;
}
