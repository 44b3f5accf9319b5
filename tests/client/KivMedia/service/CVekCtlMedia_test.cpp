// The media services end to end on a built library: look-ups with their
// answers and access counting, attribute edits, property edits, tags, list
// values and play positions.

#include "SatelliteTestSupport.h"

#include "kiv/store/CPlaylist.h"

#include <unistd.h>
#include <vector>

namespace {

/// The pairs of a pair array as "name=value".
std::vector<std::wstring> pairsOf(const VARIANT& answer)
{
    std::vector<std::wstring> out;
    const LONG n = VUtil::GetArrayLengthEmpty(answer);
    for (LONG i = 0; i < n; ++i) {
        std::wstring name, value;
        VUtil::GetPair(answer, i, name, value);
        // Joining name and value lets a test compare a whole answer, including its order, in one
        // expression.
        out.push_back(name + L"=" + value);
    }
    return out;
}

/// The command maps waiting in the property queue, taken out.
std::vector<VectorInfo_s> queued()
{
    // Reading ends at the first 10 ms without a map. The call also empties the queue, so each
    // check sees only what was queued since the previous one.
    std::vector<VectorInfo_s> maps;
    VectorInfo_s map;
    while (takePropertyQueue(map, 10)) maps.push_back(map);
    return maps;
}

long long updateCounts(const std::vector<VectorInfo_s>& maps)
{
    long long n = 0;
    // A command is a key of its map, so count gives 0 or 1 and the sum is the number of maps that
    // carry UPDATE_COUNTS.
    for (const auto& m : maps) n += m.count(L"UPDATE_COUNTS");
    return n;
}

} // namespace

// The access is not written to the database by the look-up itself but queued as an UPDATE_COUNTS
// map, which is what the test inspects.
TEST_F(SatelliteTest, GetMediumFromIdAnswersFiveTextsAndCountsTheOwnersAccess)
{
    CMedium medium = created(L"audio.file");
    ASSERT_EQ(medium.setPropertyValue(L"path", L"/music/a.mp3"), 0);
    HeldVariant out;
    EXPECT_EQ(call(L"GetMediumFromId", {login, medium.getKivId()}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 5);
    HeldVariant mime;
    VUtil::GetElement_VARIANT(out.v, 0, mime.v);
    // No MIME type was stored for the medium, and its place in the answer is left empty instead of
    // being dropped, so the other positions stay fixed.
    EXPECT_EQ(mime.v.vt, VT_EMPTY);
    EXPECT_EQ(VUtil::GetElementWString(out.v, 1), L"/music/a.mp3");
    EXPECT_EQ(VUtil::GetElementWString(out.v, 3), L"audio.file");
    auto maps = queued();
    // This has to be an ASSERT, because the next lines read maps[0].
    ASSERT_EQ(updateCounts(maps), 1);
    EXPECT_EQ(maps[0].at(L"kivLogin"), login);
    // A medium that is asked for directly, not through a playlist, is queued with track number -1.
    EXPECT_EQ(maps[0].at(L"trackNumber"), L"-1");

    // A third parameter of 0 turns the counting off, while the look-up still answers.
    EXPECT_EQ(call(L"GetMediumFromId", {login, medium.getKivId(), 0}, &out.v), 0);
    EXPECT_EQ(updateCounts(queued()), 0);
    EXPECT_EQ(call(L"GetMediumFromId", {login, L"nosuchid"}, &out.v), 404);
    // Share keys that do not see the medium: not found.
    EXPECT_EQ(call(L"GetMediumFromId", {login, medium.getKivId(), 1, L"stranger"}, &out.v), 404);
    // An unknown login is the store's not-found.
    EXPECT_EQ(call(L"GetMediumFromId", {L"nobody", medium.getKivId()}, &out.v), 404);
}

// An id of the form playlist#position stands for the medium at that position, and positions start
// at 0. With four tracks, #3 is the last one and #9 lies past the end.
TEST_F(SatelliteTest, TrackIdsNameTheMediumAtTheirPosition)
{
    CPlaylist playlist(holder.get());
    ASSERT_EQ(playlist.addToDB(), 0);
    std::vector<CMedium> tracks;
    for (int i = 0; i < 4; ++i) {
        tracks.push_back(created(L"audio.file"));
        ASSERT_EQ(playlist.addTrack(tracks.back().getDBId(), i), 0);
    }
    const std::wstring track3 = playlist.getKivId() + L"#3";
    HeldVariant out;
    EXPECT_EQ(call(L"GetMediumFromId", {login, track3}, &out.v), 0);
    auto maps = queued();
    ASSERT_EQ(updateCounts(maps), 1);
    // The count goes to the track's own medium, with the playlist and position recorded beside it.
    EXPECT_EQ(maps[0].at(L"kivMediumId"), tracks[3].getKivId());
    EXPECT_EQ(maps[0].at(L"playlistId"), playlist.getKivId());
    EXPECT_EQ(maps[0].at(L"trackNumber"), L"3");

    EXPECT_EQ(call(L"SetPlayPosition", {login, track3, 4711}), 0);
    // The play position is stored on the track's medium, and the check after it shows that the
    // playlist gets none.
    EXPECT_EQ(tracks[3].getProperty(L"lastPlayPosition"), L"4711");
    EXPECT_EQ(playlist.getProperty(L"lastPlayPosition"), L"");
    EXPECT_EQ(call(L"SetPlayPosition", {login, playlist.getKivId() + L"#9", 1}), 404);
}

TEST_F(SatelliteTest, GetMediumInfoFromIdAnswersSortedPairsAndTvChannels)
{
    CMedium medium = created(L"audio.file");
    // Four properties are stored, but comment is not among those the service returns, so it must
    // be missing from the answer.
    for (const auto& [name, value] : {std::pair{L"title", L"B"}, std::pair{L"path", L"/m/b.mp3"},
                                      std::pair{L"artist", L"Zed"}, std::pair{L"comment", L"not asked"}})
        ASSERT_EQ(medium.setPropertyValue(name, value), 0);
    // A second artist: the medium's file may carry several.
    CMedium other = created(L"audio.file");
    ASSERT_EQ(other.setPropertyValue(L"artist", L"Amy"), 0);
    // The link is inserted by SQL to give the medium a second value of the same name: it points at
    // the property row that was created for Amy on the other medium.
    ASSERT_TRUE(run(L"INSERT INTO MediumPropMap(MediumID, PropID, PropNameID) SELECT " +
                    std::to_wstring(medium.getDBId()) +
                    L", p.PropID, p.PropNameID FROM Property p JOIN PropValue pv ON pv.PropValueID=p.PropValueID "
                    L"WHERE pv.Text='Amy';"));
    HeldVariant out;
    EXPECT_EQ(call(L"GetMediumInfoFromId", {login, medium.getKivId()}, &out.v), 0);
    const std::vector<std::wstring> pairs = pairsOf(out.v);
    // Path, two artists, media type, title and the id make six pairs.
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[0], L"path=/m/b.mp3");
    // The order of the two artists is not fixed by the test, so only the 7 characters of "artist="
    // are compared, and then that the two pairs differ.
    EXPECT_EQ(pairs[1].substr(0, 7), L"artist=");
    EXPECT_EQ(pairs[2].substr(0, 7), L"artist=");
    EXPECT_NE(pairs[1], pairs[2]);
    EXPECT_EQ(pairs[3], L"mediaType=audio.file");
    EXPECT_EQ(pairs[4], L"title=B");
    EXPECT_EQ(pairs[5], L"kivMediumId=" + medium.getKivId());

    // No medium is stored for TC12. The answer is built from the id alone, with the 12 after TC as
    // the end of the device path.
    EXPECT_EQ(call(L"GetMediumInfoFromId", {login, L"TC12"}, &out.v), 0);
    EXPECT_EQ(pairsOf(out.v), (std::vector<std::wstring>{L"mimeType=video/x-tv", L"medium=device://tv.channel.analog/#/12",
                                                         L"kivMediumId=TC12", L"mediaType=tv.channel.analog",
                                                         L"path=device://tv.channel.analog/#/12"}));
    // What follows TC must be a plain channel number; 12.1 is answered as not found.
    EXPECT_EQ(call(L"GetMediumInfoFromId", {login, L"TC12.1"}, &out.v), 404);
}

// Answers are matched to the requested ids by position, so an unknown id keeps an empty place and
// the third medium stays at index 2.
TEST_F(SatelliteTest, GetMediumListInfoFromIdLeavesUnknownIdsEmpty)
{
    CMedium a = created(L"audio.file"), c = created(L"video.file");
    HeldVariant ids, out;
    texts(ids.v, {a.getKivId(), L"unknown", c.getKivId()});
    EXPECT_EQ(call(L"GetMediumListInfoFromId", {login, ids.v}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 3);
    HeldVariant first, second;
    VUtil::GetElement_VARIANT(out.v, 0, first.v);
    VUtil::GetElement_VARIANT(out.v, 1, second.v);
    // The id pair comes last, which makes it a simple way to tell whose answer this is.
    EXPECT_EQ(pairsOf(first.v).back(), L"kivMediumId=" + a.getKivId());
    EXPECT_EQ(second.v.vt, VT_EMPTY);
    HeldVariant none;
    VUtil::CreateArray(none.v, VT_VARIANT, 0);
    // An empty list of ids is refused as a wrong parameter instead of giving an empty answer.
    EXPECT_EQ(call(L"GetMediumListInfoFromId", {login, none.v}, &out.v), 1);
}

TEST_F(SatelliteTest, SetMediaAttributesReplacesTagsTrimsValuesAndSkipsRefusedMedia)
{
    CMedium open = created(L"audio.file"), guarded = created(L"audio.file");
    ASSERT_EQ(open.setPropertyValue(L"tags", L"old"), 0);
    // Its importer cannot be asked (no bus here), so it may not be changed.
    ASSERT_EQ(guarded.setPropertyValue(L"sourceSatellite", L"Importer"), 0);
    ASSERT_EQ(guarded.setPropertyValue(L"updateCallback", L"Confirm"), 0);
    HeldVariant ids, attributes;
    texts(ids.v, {open.getKivId(), guarded.getKivId()});
    VUtil::CreateArray(attributes.v, VT_VARIANT, 3);
    // The name tags occurs twice in one request. The stored tag "old" is replaced once, and both
    // new values are then kept side by side.
    VUtil::PutPair(attributes.v, 0, L"tags", L"rock");
    VUtil::PutPair(attributes.v, 1, L"title", L"  Spaced  ");
    VUtil::PutPair(attributes.v, 2, L"tags", L"live");
    // The call answers 0 although one of the two media was refused; the refusal shows only in the
    // unchanged title and in the log.
    EXPECT_EQ(call(L"SetMediaAttributes", {login, ids.v, attributes.v}), 0);
    EXPECT_EQ(open.getProperty(L"title"), L"Spaced");
    // The tags are read by SQL because there are two of them, and sorted so that the comparison
    // does not depend on the order of insertion.
    EXPECT_EQ(rowsOf("SELECT pv.Text FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID JOIN PropName pn "
                     "ON pn.PropNameID=p.PropNameID JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE "
                     "pn.Text='tags' AND mpm.MediumID=" + std::to_string(open.getDBId()) + " ORDER BY pv.Text"),
              (std::vector<std::string>{"live", "rock"}));
    EXPECT_EQ(guarded.getProperty(L"title"), L"");
    EXPECT_TRUE(log->has(LOG_ERROR, L"CKivMediaApp::setMediaAttributes : authorization denied"));

    // Per medium, and an empty login reaches every login of the library.
    HeldVariant list, entry, own;
    // The structure is nested: the list holds entries, each entry an id and an array of pairs, so
    // that each medium can get its own attributes.
    VUtil::CreateArray(own.v, VT_VARIANT, 1);
    VUtil::PutPair(own.v, 0, L"title", L"Listed");
    VUtil::CreateArray(entry.v, VT_VARIANT, 2);
    VUtil::PutElement_wstring(entry.v, 0, open.getKivId());
    VUtil::PutElement_VARIANT(entry.v, 1, own.v);
    VUtil::CreateArray(list.v, VT_VARIANT, 1);
    VUtil::PutElement_VARIANT(list.v, 0, entry.v);
    EXPECT_EQ(call(L"SetMediaAttributeList", {L"", list.v}), 0);
    EXPECT_EQ(open.getProperty(L"title"), L"Listed");
}

TEST_F(SatelliteTest, FileTagsAreWrittenOnlyAfterTheChangeIsCommitted)
{
    // This must be a writable array, since mkstemps replaces the X characters in place. The 4
    // passed to it is the length of ".mp3", which has to stay at the end.
    char file[] = "/tmp/kivTagXXXXXX.mp3";
    const int fd = mkstemps(file, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    CMedium medium = created(L"audio.file");
    // sizeof counts the terminating NUL, so 1 is taken off to keep it out of the stored path.
    ASSERT_EQ(medium.setPropertyValue(L"path", std::wstring(file, file + sizeof(file) - 1)), 0);
    HeldVariant on, none;
    on.v.vt = VT_BOOL;
    on.v.boolVal = VARIANT_TRUE;
    ASSERT_EQ(ctl->call(L"EnableTagWriting", on.v, &none.v), 0);
    // Another connection sees the stored title when the file is written.
    std::vector<std::string> seen;
    const std::string titleOf = "SELECT pv.Text FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID JOIN "
                                "PropName pn ON pn.PropNameID=p.PropNameID JOIN PropValue pv ON "
                                "pv.PropValueID=p.PropValueID WHERE pn.Text='title' AND mpm.MediumID=" +
                                std::to_string(medium.getDBId());
    // The writer stands in for the real tag writing and looks up the title at that very moment. If
    // it were called before the commit, the other connection would not see "New" yet and the
    // comparison below would fail.
    app->setTagWriter([&](const std::wstring&, const std::wstring& name, const std::wstring&) {
        if (name == L"title") seen = rowsOf(titleOf);
    });
    HeldVariant ids, attributes;
    texts(ids.v, {medium.getKivId()});
    VUtil::CreateArray(attributes.v, VT_VARIANT, 1);
    VUtil::PutPair(attributes.v, 0, L"title", L"New");
    EXPECT_EQ(call(L"SetMediaAttributes", {login, ids.v, attributes.v}), 0);
    EXPECT_EQ(seen, std::vector<std::string>{"New"});
    // The writer refers to local variables of this test, so it is taken out before they go out of
    // scope.
    app->setTagWriter({});
    ::unlink(file);
}

// With equal values, an edit that links the new value and then drops the old one would delete the
// very value it had just set. The unchanged number of links and the value still present show that
// this does not happen.
TEST_F(SatelliteTest, EditPropertiesWithEqualValuesChangesNothing)
{
    CMedium a = created(L"audio.file");
    ASSERT_EQ(a.setPropertyValue(L"genre", L"Rock"), 0);
    const long long links = rows(L"MediumPropMap");
    EXPECT_EQ(call(L"EditProperties", {login, L"genre", L"Rock", L"Rock"}), 0);
    EXPECT_EQ(rows(L"MediumPropMap"), links);
    EXPECT_EQ(a.getProperty(L"genre"), L"Rock");
}

// The media cover the different cases: a has only the old value, b both, c an unrelated one and d
// only the new one.
TEST_F(SatelliteTest, PropertyEditsReachEveryMediumOfTheLogin)
{
    CMedium a = created(L"audio.file"), b = created(L"audio.file"), c = created(L"audio.file");
    CMedium d = created(L"audio.file");
    ASSERT_EQ(a.setPropertyValue(L"genre", L"Rock"), 0);
    ASSERT_EQ(b.setPropertyValue(L"genre", L"Rock"), 0);
    ASSERT_EQ(c.setPropertyValue(L"genre", L"Jazz"), 0);
    ASSERT_EQ(d.setPropertyValue(L"genre", L"Pop"), 0);
    // b carries both values.
    ASSERT_TRUE(run(L"INSERT INTO MediumPropMap(MediumID, PropID, PropNameID) SELECT " + std::to_wstring(b.getDBId()) +
                    L", p.PropID, p.PropNameID FROM Property p JOIN PropValue pv ON pv.PropValueID=p.PropValueID "
                    L"WHERE pv.Text='Pop';"));
    // Counts the links between one medium and one genre value, returned as text. A plain property
    // read would not show a duplicate link or a second value.
    auto genreLinks = [&](CMedium& m, const char* value) {
        return rowsOf("SELECT count(*) FROM MediumPropMap mpm JOIN Property p ON p.PropID=mpm.PropID JOIN PropName "
                      "pn ON pn.PropNameID=p.PropNameID JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE "
                      "pn.Text='genre' AND pv.Text='" + std::string(value) + "' AND mpm.MediumID=" +
                      std::to_string(m.getDBId()))[0];
    };
    // b had both values: it keeps one link to the new one.
    EXPECT_EQ(call(L"EditProperties", {login, L"genre", L"Rock", L"Pop"}), 0);
    EXPECT_EQ(genreLinks(a, "Pop"), "1");
    EXPECT_EQ(genreLinks(b, "Pop"), "1");
    EXPECT_EQ(genreLinks(b, "Rock"), "0");
    // No medium uses Rock any more, so its property row has to be gone too, not just the links to
    // it.
    EXPECT_EQ(rowsOf("SELECT count(*) FROM Property p JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE "
                     "pv.Text='Rock'")[0],
              "0");

    EXPECT_EQ(call(L"RemoveProperties", {login, L"genre", L"Pop"}), 0);
    // Removing a value takes it from the media that have it and leaves other values of the same
    // property, such as Jazz, alone.
    EXPECT_EQ(genreLinks(a, "Pop"), "0");
    EXPECT_EQ(genreLinks(c, "Jazz"), "1");

    ASSERT_EQ(c.setPropertyValue(L"tags", L"calm"), 0);
    EXPECT_EQ(call(L"AddSinglePropertyValue", {login, c.getKivId(), L"tags", L"late"}), 0);
    // The new value is added beside "calm" instead of replacing it, which makes two.
    EXPECT_EQ(valuesOf(c, L"tags"), 2);
    const long long links = rows(L"MediumPropMap");
    EXPECT_EQ(call(L"AddSinglePropertyValue", {login, L"nosuch", L"tags", L"late"}), 404);
    // The number of links shows that the unknown medium left nothing half done.
    EXPECT_EQ(rows(L"MediumPropMap"), links);

    ASSERT_EQ(a.setPropertyValue(L"tags", L"one"), 0);
    ASSERT_EQ(c.setPropertyValue(L"tags", L"two"), 0);
    EXPECT_EQ(call(L"ClearTags", {login}), 0);
    // The check is on the property rows, not on the links, so an unused tag left behind would be
    // noticed.
    EXPECT_EQ(rowsOf("SELECT count(*) FROM Property p JOIN PropName pn ON pn.PropNameID=p.PropNameID WHERE "
                     "pn.Text='tags'")[0],
              "0");
    EXPECT_EQ(genreLinks(c, "Jazz"), "1");
}

TEST_F(SatelliteTest, DelayedCommitRestartedWithinItsDelayQueuesNothing)
{
    // Empties the queue of anything the set-up left, since the check below accepts no map at all.
    queued();
    // Each restart hands the pending commit on instead of committing early.
    app->restartCommitThread();
    app->restartCommitThread();
    app->restartCommitThread();
    VectorInfo_s map;
    // Waits 300 ms for a map; one that appears in that time would mean that a restart had
    // committed early.
    EXPECT_FALSE(takePropertyQueue(map, 300));
}

// Tags come from the extension and from the words of the virtual path. They are queued as
// UPDATE_FILE maps, and the result is compared map by map.
TEST_F(SatelliteTest, GenerateAutoTagsQueuesTheExtensionAndThePathWords)
{
    struct Item {
        const wchar_t* path;
        const wchar_t* virtualPath;
    };
    // The first item has spaces, an underscore and upper-case letters to be split and lowered, the
    // second has no extension and a folder of one-letter words.
    const Item items[] = {{L"/p/Summer Trip/IMG_01.JPG", L"3/photo/Summer Trip/IMG_01.JPG"},
                          {L"/p/README", L"3/doc/a b/README"}};
    std::vector<CMedium> media;
    for (const Item& item : items) {
        media.push_back(created(L"photo.file"));
        ASSERT_EQ(media.back().setPropertyValue(L"source", L"local"), 0);
        ASSERT_EQ(media.back().setPropertyValue(L"path", item.path), 0);
        ASSERT_EQ(media.back().setPropertyValue(L"lastModified", L"2020-01-02 03:04:05"), 0);
        ASSERT_EQ(media.back().setPropertyValue(L"virtualPath", item.virtualPath), 0);
    }
    // Not from this source: left alone.
    CMedium other = created(L"audio.file");
    ASSERT_EQ(other.setPropertyValue(L"source", L"itunes"), 0);
    ASSERT_EQ(other.setPropertyValue(L"path", L"/i/x.mp3"), 0);
    ASSERT_EQ(other.setPropertyValue(L"lastModified", L"2020-01-02 03:04:05"), 0);

    EXPECT_EQ(call(L"GenerateAutoTags", {login}), 0);
    std::vector<VectorInfo_s> maps;
    VectorInfo_s map;
    // Maps are collected until the closing COMMIT; map arrives. The wait of 5 seconds for each one
    // only matters if it never comes.
    while (takePropertyQueue(map, 5000)) {
        maps.push_back(map);
        if (map.count(L"COMMIT;")) break;
    }
    // Two local media and the commit make three maps, so the itunes medium has none.
    ASSERT_EQ(maps.size(), 3u);
    // The extension gives jpg. From "3/photo/Summer Trip/IMG_01.JPG" the first two parts give no
    // tag, and the rest is split at slashes, spaces and underscores and lowered: summer, trip, img
    // and 01.jpg.
    const VectorInfo_s photo{{L"UPDATE_FILE", L"UPDATE_FILE"}, {L"kivLogin", login}, {L"path", items[0].path},
                             {L"kivMediumId", media[0].getKivId()}, {L"tags1", L"jpg"}, {L"tags2", L"summer"},
                             {L"tags3", L"trip"}, {L"tags4", L"img"}, {L"tags5", L"01.jpg"}};
    // Without an extension tags1 is still present but empty, so the path words begin at tags2 here
    // as well. The words of "a b" are dropped and only readme remains.
    const VectorInfo_s readme{{L"UPDATE_FILE", L"UPDATE_FILE"}, {L"kivLogin", login}, {L"path", items[1].path},
                              {L"kivMediumId", media[1].getKivId()}, {L"tags1", L""}, {L"tags2", L"readme"}};
    // Paths in order; one-letter words give no tag.
    EXPECT_EQ(maps[0], readme);
    EXPECT_EQ(maps[1], photo);
    EXPECT_EQ(maps[2].count(L"COMMIT;"), 1u);
    EXPECT_EQ(call(L"GenerateAutoTags", {L"nobody"}), 404);
}
