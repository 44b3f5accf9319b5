// The playlist services end to end on a built library: creation modes,
// counts, insertion, moves, deletion of tracks, clearing, deletion, the
// announcements, and positions that stay gap-free under random edits.

#include "SatelliteTestSupport.h"

#include "kiv/store/CPlaylist.h"

#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

/// The satellite with its announcements kept instead of broadcast.
class RecordingCtl : public DispatchingCtl {
public:
    using DispatchingCtl::DispatchingCtl;
    // The two texts are kept as one entry, so announcing login "x" for id "K1" is stored as
    // "x/K1". The lock keeps an announcement made on another thread from racing with taken().
    void notifyPlaylistChanged(const std::wstring& first, const std::wstring& second) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        events.push_back(first + L"/" + second);
    }
    // Moving the vector into the return value leaves events empty, so each call answers only what
    // was announced since the previous one. Tests also call it and drop the result, to forget the
    // announcements of their own preparation.
    std::vector<std::wstring> taken()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::move(events);
    }

private:
    std::mutex m_lock;
    std::vector<std::wstring> events;
};

// Each wide character is cut down to one char, which is right for ASCII only. Here it serves
// playlist ids in failure messages.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

} // namespace

// Fixture that puts a RecordingCtl in place of the base fixture's ctl, and reads playlists back
// through holder rather than through the services under test.
class PlaylistServicesTest : public SatelliteTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the recording ctl is built on the app that it
        // provides.
        SatelliteTest::SetUp();
        auto recording = std::make_unique<RecordingCtl>(app.get());
        // A borrowed pointer, taken before the move because recording is null afterwards. ctl owns
        // the object, so recorder is valid only as long as ctl keeps it.
        recorder = recording.get();
        ctl = std::move(recording);
        ctl->declare();
    }
    /// A medium with a type and a path; its id.
    std::wstring song(const std::wstring& type = L"audio.file")
    {
        CMedium medium = created(type);
        // The path is made from the medium's own id, so two songs of one test never share a path.
        EXPECT_EQ(medium.setPropertyValue(L"path", L"/media/" + medium.getKivId()), 0);
        return medium.getKivId();
    }
    /// PlaylistCreate through the service: its code, the id in id.
    int create(std::wstring& id, std::initializer_list<std::wstring> media, int mode = 1,
               const std::wstring& type = std::wstring())
    {
        HeldVariant list, out;
        texts(list.v, media);
        // The id goes in as well as out: an empty one asks for a new id, and a filled one names
        // the playlist that the mode is applied to.
        const int code = call(L"PlaylistCreate", {login, L"My list", list.v, id, type, Param::empty(), mode}, &out.v);
        // A refused call leaves the caller's id as it was.
        if (code == 0) id = VUtil::GetElementWString(out.v, 0);
        return code;
    }
    std::wstring property(const std::wstring& id, const std::wstring& name)
    {
        // A new CMedium is built for each read, so a value held by an object from before the
        // service call can't be answered.
        return CMedium(holder.get(), id).getProperty(name);
    }
    /// The track ids in position order, with their positions checked gap-free.
    std::vector<std::wstring> tracks(const std::wstring& id)
    {
        // The map is keyed by position, not by medium, so a song that is in the playlist twice
        // gives two entries, and iteration runs in position order.
        std::map<int64_t, std::wstring> entries;
        CPlaylist playlist(holder.get(), id);
        playlist.getTracks(entries);
        std::vector<std::wstring> out;
        int64_t expected = 0;
        for (const auto& entry : entries) {
            // Positions 0, 1, 3 fail at the third entry, where 2 is expected. The check doesn't
            // stop the helper, so the ids are still returned for comparison.
            EXPECT_EQ(entry.first, expected++);
            out.push_back(entry.second);
        }
        return out;
    }
    std::wstring counts(const std::wstring& id)
    {
        // The counts are joined in a fixed order (audio, video, photo, document, tv, tracks) with
        // a space after each one, the last included. Expected texts therefore end in a space.
        std::wstring out;
        for (const wchar_t* name :
             {L"audioCount", L"videoCount", L"photoCount", L"documentCount", L"tvCount", L"trackCount"})
            out += property(id, name) + L" ";
        return out;
    }
    RecordingCtl* recorder{nullptr};
};

TEST_F(PlaylistServicesTest, CreateAnswersANewIdStoresThePlaylistAndAnnouncesIt)
{
    const std::wstring a = song(), v = song(L"video.file");
    std::wstring id;
    ASSERT_EQ(create(id, {a, v, a}), 0);
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(id[0], L'K');
    EXPECT_EQ(property(id, L"title"), L"My list");
    EXPECT_EQ(property(id, L"path"), L"playlist." + id);
    EXPECT_EQ(property(id, L"source"), L"web");
    EXPECT_EQ(property(id, L"mediaType"), L"playlist");
    EXPECT_FALSE(property(id, L"creationDate").empty());
    // The song a stands in the list twice and counts twice: two audio tracks and one video make
    // three tracks.
    EXPECT_EQ(counts(id), L"2 1 0 0 0 3 ");
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{a, v, a}));
    // The comparison is with the whole list, so a second announcement for the same creation would
    // fail too.
    EXPECT_EQ(recorder->taken(), std::vector<std::wstring>{login + L"/" + id});

    // An empty list gives six zero counts; a nested playlist weighs its own counts.
    std::wstring empty, outer;
    ASSERT_EQ(create(empty, {}), 0);
    EXPECT_EQ(counts(empty), L"0 0 0 0 0 0 ");
    ASSERT_EQ(create(outer, {id, song(L"photo.file")}, 1, L"audio"), 0);
    // The outer playlist has two entries, but the nested one brings its 2 audio and 1 video. With
    // the photo that makes a trackCount of 3 + 1 = 4, not 2.
    EXPECT_EQ(counts(outer), L"2 1 1 0 0 4 ");
    EXPECT_EQ(property(outer, L"mediaType"), L"audio");
}

TEST_F(PlaylistServicesTest, CreateModesRefuseWithoutChangingAnything)
{
    const std::wstring a = song(), b = song();
    std::wstring id;
    ASSERT_EQ(create(id, {a}), 0);
    // The announcement of the creation is dropped here, so the emptiness check further down speaks
    // only of the refused calls.
    recorder->taken();
    const long long media = rows(L"Mediums");

    struct Case {
        const char* what;
        std::wstring id;
        std::vector<std::wstring> media;
        int mode;
        int code;
    };
    // Mode 0 refuses an id that exists, and mode 2 needs an id that exists. In mode 1 an id that
    // belongs to a song is refused, and one unknown medium spoils the list although the medium
    // before it is valid.
    const Case cases[] = {
        {"mode 0 on an existing playlist", id, {b}, 0, 409},
        {"mode 2 without id", L"", {b}, 2, 1},
        {"mode 2 of an unknown playlist", L"Knothere", {b}, 2, 1},
        {"an unknown medium", L"", {b, L"Kmissing"}, 1, 404},
        {"overwriting a song", a, {b}, 1, 409},
    };
    for (const Case& c : cases) {
        HeldVariant list, out;
        VUtil::CreateArray(list.v, VT_VARIANT, static_cast<LONG>(c.media.size()));
        for (std::size_t i = 0; i < c.media.size(); ++i) VUtil::PutElement_wstring(list.v, static_cast<LONG>(i), c.media[i]);
        EXPECT_EQ(call(L"PlaylistCreate", {login, L"Other", list.v, c.id, L"", Param::empty(), c.mode}, &out.v), c.code)
            << c.what;
        // A refusal must not leave a half-made playlist behind, so the number of medium rows is
        // compared after every case.
        EXPECT_EQ(rows(L"Mediums"), media) << c.what;
    }
    // Further properties that are no name/value pairs: nothing is created.
    HeldVariant media2, notPairs, out2;
    texts(media2.v, {b});
    // A single text stands where a name with its value is expected. The media list is valid, so
    // the refusal comes from this parameter alone.
    texts(notPairs.v, {L"genre"});
    EXPECT_EQ(call(L"PlaylistCreate", {login, L"Other", media2.v, L"", L"", notPairs.v, 1}, &out2.v), 1);
    EXPECT_EQ(rows(L"Mediums"), media);
    EXPECT_EQ(property(id, L"title"), L"My list");
    EXPECT_EQ(tracks(id), std::vector<std::wstring>{a});
    EXPECT_EQ(property(a, L"path"), L"/media/" + a);
    EXPECT_TRUE(recorder->taken().empty());

    // Mode 0 with an id that names nothing creates under that id; mode 2 replaces the tracks only.
    std::wstring given = L"Kgiven01";
    ASSERT_EQ(create(given, {a}, 0), 0);
    EXPECT_EQ(given, L"Kgiven01");
    HeldVariant list, out;
    texts(list.v, {b, b});
    // The title "Renamed" is passed along in mode 2 but must have no effect. Only the tracks and
    // the counts derived from them change.
    ASSERT_EQ(call(L"PlaylistCreate", {login, L"Renamed", list.v, given, L"", Param::empty(), 2}, &out.v), 0);
    EXPECT_EQ(property(given, L"title"), L"My list");
    EXPECT_EQ(tracks(given), (std::vector<std::wstring>{b, b}));
    EXPECT_EQ(counts(given), L"2 0 0 0 0 2 ");
}

TEST_F(PlaylistServicesTest, AddMediaInsertsAppendsAndClampsWithoutGaps)
{
    const std::wstring a = song(), b = song(), c = song(), p = song(L"photo.file");
    std::wstring id;
    ASSERT_EQ(create(id, {a, b}, 1, L"audio"), 0);
    recorder->taken();
    HeldVariant list;
    texts(list.v, {c, p});
    // The insert position counts from zero: c and p at 1 turn a, b into a, c, p, b.
    EXPECT_EQ(call(L"PlaylistAddMedia", {login, id, list.v, 1}), 0);
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{a, c, p, b}));
    // The playlist was created with type "audio". Once a photo joins, it no longer holds audio
    // only and its mediaType becomes "playlist".
    EXPECT_EQ(property(id, L"mediaType"), L"playlist");
    EXPECT_EQ(counts(id), L"3 0 1 0 0 4 ");
    texts(list.v, {a});
    EXPECT_EQ(call(L"PlaylistAddMedia", {login, id, list.v, -1}), 0);
    // -1 appends, and a position past the end is clamped to the end: 99 in a list of five tracks
    // puts the song at position 5.
    EXPECT_EQ(call(L"PlaylistAddMedia", {login, id, list.v, 99}), 0);
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{a, c, p, b, a, a}));
    EXPECT_EQ(recorder->taken().size(), 3u);

    // A bad element anywhere in the list changes nothing.
    HeldVariant mixed;
    VUtil::CreateArray(mixed.v, VT_VARIANT, 3);
    VUtil::PutElement_wstring(mixed.v, 0, b);
    // The number 7 stands between two valid ids. Neither the id before it nor the one after it may
    // be added.
    VUtil::PutElement_long(mixed.v, 1, 7);
    VUtil::PutElement_wstring(mixed.v, 2, b);
    EXPECT_EQ(call(L"PlaylistAddMedia", {login, id, mixed.v, 0}), 1);
    texts(list.v, {b, L"Kmissing"});
    EXPECT_EQ(call(L"PlaylistAddMedia", {login, id, list.v, 0}), 404);
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{a, c, p, b, a, a}));
    EXPECT_EQ(counts(id), L"5 0 1 0 0 6 ");
    texts(list.v, {b});
    // The target is a song's id. It names an existing medium but no playlist, so the answer is the
    // same 404 as for something unknown.
    EXPECT_EQ(call(L"PlaylistAddMedia", {login, a, list.v, 0}), 404);
}

TEST_F(PlaylistServicesTest, AddingAThousandMediaGivesPositionsZeroTo999AndOneAnnouncement)
{
    std::wstring id;
    ASSERT_EQ(create(id, {}), 0);
    recorder->taken();
    HeldVariant list;
    VUtil::CreateArray(list.v, VT_VARIANT, 1000);
    const std::wstring a = song(), b = song(L"video.file");
    // Odd indexes get the song and even ones the video, which gives the 500 of each that the
    // counts are checked against.
    for (LONG i = 0; i < 1000; ++i) VUtil::PutElement_wstring(list.v, i, i % 2 ? a : b);
    EXPECT_EQ(call(L"PlaylistAddMedia", {login, id, list.v, -1}), 0);
    // PlaylistMap refers to a playlist by its numeric database id, not by the text id that the
    // services use.
    const std::string playlistRow = std::to_string(CMedium(holder.get(), id).getDBId());
    const std::string sql =
        "SELECT count(*), min(Position), max(Position) FROM PlaylistMap WHERE PlaylistID=" + playlistRow;
    EXPECT_EQ(rowsOf(sql), std::vector<std::string>{"1000|0|999"});
    const std::string shown = sqliteCommand(sql);
    // An empty output from the sqlite3 command skips this second check; the same query through
    // rowsOf has been checked already.
    if (!shown.empty()) {
        EXPECT_EQ(shown, "1000|0|999\n");
    }
    EXPECT_EQ(counts(id), L"500 500 0 0 0 1000 ");
    // The announcement is made once for each call, not once for each medium.
    EXPECT_EQ(recorder->taken().size(), 1u);
}

TEST_F(PlaylistServicesTest, ChangePositionMovesFromOneBasedPlacesAndRefusesOthers)
{
    const std::wstring a = song(), b = song(), c = song(), d = song();
    std::wstring id;
    ASSERT_EQ(create(id, {a, b, c, d}), 0);
    recorder->taken();
    // Both places count from one, unlike the positions of PlaylistAddMedia. Moving 1 to 3 takes a
    // out and puts it back as the third track: b, c, a, d.
    EXPECT_EQ(call(L"PlaylistChangePosition", {login, id, 1, 3}), 0);
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{b, c, a, d}));
    EXPECT_EQ(call(L"PlaylistChangePosition", {login, id, 3, 1}), 0);
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{a, b, c, d}));
    EXPECT_EQ(call(L"PlaylistChangePosition", {login, id, 4, 1}), 0);
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{d, a, b, c}));
    EXPECT_EQ(recorder->taken().size(), 3u);

    // The playlist has four tracks, so 5 is just past the last valid source. The next call has a
    // valid source and fails on its target, with a message of its own.
    EXPECT_EQ(call(L"PlaylistChangePosition", {login, id, 5, 1}), 1);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CKivMediaApp::PlaylistChangePosition() : There is no track at position 5 !!!"));
    EXPECT_EQ(call(L"PlaylistChangePosition", {login, id, 1, 9}), 1);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CKivMediaApp::PlaylistChangePosition() : Can't move track to position 9, "
                                    L"playlist is only 4 tracks long !!!"));
    // Zero is refused because places start at one.
    EXPECT_EQ(call(L"PlaylistChangePosition", {login, id, 0, 2}), 1);
    EXPECT_EQ(call(L"PlaylistChangePosition", {login, id, 2, -1}), 1);
    EXPECT_EQ(call(L"PlaylistChangePosition", {login, a, 1, 2}), 404);
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{d, a, b, c}));
    EXPECT_TRUE(recorder->taken().empty());
}

TEST_F(PlaylistServicesTest, DeleteMediaRenumbersAndRecountsClearResetsCounts)
{
    const std::wstring a = song(), v = song(L"video.file"), c = song(), d = song();
    std::wstring id;
    ASSERT_EQ(create(id, {a, v, c, d}), 0);
    recorder->taken();
    HeldVariant positions;
    VUtil::CreateArray(positions.v, VT_I4, 3);
    // The positions are 0, 2 and 40, counted from zero in the list as it was before the call.
    // Removing a at 0 must not shift what 2 means: c goes, and v and d stay. 40 names no track and
    // is passed over without an error.
    for (LONG i = 0; i < 3; ++i) VUtil::PutElement_long(positions.v, i, i == 0 ? 0 : i == 1 ? 2 : 40);
    EXPECT_EQ(call(L"PlaylistDeleteMedia", {login, id, positions.v}), 0);
    EXPECT_EQ(tracks(id), (std::vector<std::wstring>{v, d}));
    EXPECT_EQ(counts(id), L"1 1 0 0 0 2 ");

    HeldVariant variants;
    // Here the positions come as a list with the text "0" in it instead of an array of integers,
    // and the call is refused.
    texts(variants.v, {L"0"});
    EXPECT_EQ(call(L"PlaylistDeleteMedia", {login, id, variants.v}), 1);
    EXPECT_EQ(call(L"PlaylistDeleteMedia", {login, a, positions.v}), 404);

    EXPECT_EQ(call(L"PlaylistClear", {login, id}), 0);
    EXPECT_TRUE(tracks(id).empty());
    EXPECT_EQ(counts(id), L"0 0 0 0 0 0 ");
    EXPECT_EQ(call(L"PlaylistClear", {login, a}), 404);
    // The accepted deletion and the clearing announce one change each. The three refused calls
    // announce nothing.
    EXPECT_EQ(recorder->taken().size(), 2u);
}

TEST_F(PlaylistServicesTest, DeleteRemovesThePlaylistOnlyAndNeverAnotherMedium)
{
    const std::wstring a = song();
    std::wstring id;
    ASSERT_EQ(create(id, {a, a}), 0);
    recorder->taken();
    // The id of a song is refused, and the song must still be in the library afterwards.
    EXPECT_EQ(call(L"PlaylistDelete", {login, a}), 404);
    EXPECT_TRUE(log->has(LOG_ERROR, L"CKivMediaApp::PlaylistDelete : playlist doesn't exists !!!"));
    EXPECT_GT(CMedium(holder.get(), a).getDBId(), 0);
    EXPECT_EQ(call(L"PlaylistDelete", {login, id}), 0);
    EXPECT_EQ(CMedium(holder.get(), id).getDBId(), 0);
    EXPECT_GT(CMedium(holder.get(), a).getDBId(), 0);
    // Both entries of the song go with the playlist, while the song itself keeps its row in
    // Mediums.
    EXPECT_EQ(rows(L"PlaylistMap"), 0);
    EXPECT_EQ(call(L"PlaylistDelete", {login, id}), 404);
    EXPECT_EQ(recorder->taken().size(), 1u);
}

TEST_F(PlaylistServicesTest, GetContentReadsItsParametersAndAnswersAnEmptyPlaylist)
{
    std::wstring id;
    ASSERT_EQ(create(id, {}), 0);
    recorder->taken();
    HeldVariant names, out;
    texts(names.v, {L"title", L"kivMediumId", L"artist"});
    EXPECT_EQ(call(L"PlaylistGetContent", {login, id, names.v, 0, 10, Param::empty(), 1}, &out.v), 0);
    // Even without tracks the answer has four elements, the last of them the playlist's title.
    EXPECT_EQ(VUtil::GetArrayLength(out.v), 4);
    EXPECT_EQ(VUtil::GetElementWString(out.v, 3), L"My list");
    // kivMediumId was asked for too, but it is left out of the field list that the log shows.
    EXPECT_TRUE(log->mentions(L"fields=title,artist"));
    EXPECT_TRUE(log->mentions(L"sortBy=random"));
    // A plain text in place of the list of names, with the trailing parameters left out, answers
    // 1.
    EXPECT_EQ(call(L"PlaylistGetContent", {login, id, L"title", 0, 10}), 1);
    EXPECT_TRUE(recorder->taken().empty());
}

TEST_F(PlaylistServicesTest, RandomEditsKeepPositionsGapFreeAndCountsExact)
{
    std::vector<std::wstring> media;
    const wchar_t* const types[] = {L"audio.file", L"video.file", L"photo.file", L"tv.channel", L"document.file"};
    // Ten media over five types, so every type occurs twice.
    for (int i = 0; i < 10; ++i) media.push_back(song(types[i % 5]));
    std::vector<std::wstring> playlists(3);
    for (auto& id : playlists) {
        HeldVariant none;
        // The app is called directly instead of through the service, so a refusal arrives as an
        // exception and not as a code.
        ASSERT_EQ(app->PlaylistCreate(login, id, L"random", none.v, none.v, L"", 1), 0);
    }
    // The fixed seed makes every run go through the same edits, so a failure can be repeated.
    std::mt19937 random(38);
    for (int step = 0; step < 1000; ++step) {
        const std::wstring& id = playlists[random() % playlists.size()];
        const int size = CPlaylist(holder.get(), id).getTracksCount();
        try {
            switch (random() % 4) {
            case 0: {
                HeldVariant list;
                const LONG n = 1 + random() % 3;
                VUtil::CreateArray(list.v, VT_VARIANT, n);
                for (LONG i = 0; i < n; ++i) VUtil::PutElement_wstring(list.v, i, media[random() % media.size()]);
                // The range runs from -1 to size + 1, so appending, every valid place and a
                // position past the end all occur.
                int32_t position = static_cast<int32_t>(random() % (size + 3)) - 1;
                app->PlaylistAddMedia(login, id, list.v, position);
                break;
            }
            case 1: {
                // Valid places are 1 to size. The range 0 to size + 1 adds one bad value at each
                // end, so some moves are refused.
                int32_t from = static_cast<int32_t>(random() % (size + 2)), to = static_cast<int32_t>(random() % (size + 2));
                app->PlaylistChangePosition(login, id, from, to);
                break;
            }
            case 2: {
                std::vector<int32_t> positions;
                // The list has zero to two positions, which may be equal or lie past the end.
                for (int k = random() % 3; k > 0; --k) positions.push_back(static_cast<int32_t>(random() % (size + 2)));
                app->PlaylistDeleteMedia(login, id, positions);
                break;
            }
            default:
                // Only one in twenty of these steps clears the playlist, so the lists have time to
                // grow between clearings.
                if (random() % 20 == 0) app->PlaylistClear(login, id);
            }
        } catch (const VekException&) {
            // Refused moves are part of the mix; they must change nothing.
        }
    }
    // Positions 0, 1, 3 give a maximum plus one of 4 against a count of 3, so the playlist is
    // reported. An empty playlist has no rows and forms no group.
    const std::string gaps = "SELECT PlaylistID FROM PlaylistMap GROUP BY PlaylistID HAVING MAX(Position)+1<>COUNT(*)";
    EXPECT_TRUE(rowsOf(gaps).empty());
    if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
        EXPECT_EQ(sqliteCommand(gaps), "");
    }
    std::size_t total = 0;
    for (const auto& id : playlists) {
        const auto entries = tracks(id);
        total += entries.size();
        // No playlist is nested here, so each entry weighs one and the stored trackCount must
        // equal the number of entries.
        EXPECT_EQ(property(id, L"trackCount"), std::to_wstring(entries.size())) << narrow(id);
    }
    // If all three playlists had ended up empty, the checks above would have passed without
    // testing anything.
    EXPECT_GT(total, 0u);
}
