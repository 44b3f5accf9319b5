// Adding, updating and linking media through the handlers, on the test
// thread with the manager's connections (no sink, each statement commits).
#include "IndexingTestSupport.h"
#include "LogCapture.h"

#include "kiv/indexing/IndexingProgress.h"
#include "kiv/store/CUser.h"

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

// These tests call addMedium, updateMedium and linkUserMedium directly instead of sending command
// maps through processProperties. The result code says how the handler decided, and the SQL reads
// show what it wrote, so most tests check both.
class MediumHandlersTest : public TwoLoginTest {
protected:
    void SetUp() override
    {
        TwoLoginTest::SetUp();
        // No sink here: a manager shut down earlier in this process left the flag set.
        g_Shutdown = false;
        media->resetConnections();
    }
    // Takes the map by value, so the handler works on a copy and a test can pass a temporary or go
    // on using its own map. The id is dropped; tests that need it call addMedium themselves.
    int32_t add(VectorInfo_s map, bool onlyIfNewer = false)
    {
        std::wstring id;
        return media->addMedium(map, id, onlyIfNewer);
    }
    /// A file below the test's root; its path.
    std::wstring makeFile(const std::string& relative)
    {
        // The missing folders have to be made first, as opening the stream does not create them.
        const std::filesystem::path path = std::filesystem::path(root.path()) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        return kiv::platform::utf8ToWide(path.string());
    }
    std::string rootText() const { return root.path(); }
};

TEST_F(MediumHandlersTest, ANewMediumGetsItsPropertiesAndTheLocalTimeInItsThreeDates)
{
    const uint32_t added = g_filesAdded;
    VectorInfo_s map = addFile(L"alice", L"/media/new.mp3");
    std::wstring id;
    EXPECT_EQ(media->addMedium(map, id, false), S_OK);
    // A new medium's generated id is not handed back. Only an id that was given or found through
    // the path comes back, as the checks for Kgiven01 show.
    EXPECT_TRUE(id.empty());
    EXPECT_EQ(g_filesAdded, added + 1);
    EXPECT_EQ(mediums(alice), 1);
    EXPECT_EQ(mediums(bob), 0);
    const std::string created = valueOf(alice, "/media/new.mp3", "creationDate");
    EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << created;
    // The dates are compared as text down to the second, so they must come from one reading of the
    // clock; separate readings could fall on either side of a second.
    EXPECT_EQ(valueOf(alice, "/media/new.mp3", "importedDate"), created);
    EXPECT_EQ(valueOf(alice, "/media/new.mp3", "lastModified"), created);
    EXPECT_EQ(valueOf(alice, "/media/new.mp3", "mediaType"), "audio.file");
    EXPECT_EQ(valueOf(alice, "/media/new.mp3", "source"), "local");
    EXPECT_EQ(valueOf(alice, "/media/new.mp3", "artist"), "Someone");
    EXPECT_EQ(scalar(alice, "SELECT Available FROM Mediums"), "1");
    // kivLogin only selects the database and is not stored as a property of the medium.
    EXPECT_EQ(valueOf(alice, "/media/new.mp3", "kivLogin"), "");

    // A given id is kept; the same path again updates that medium.
    VectorInfo_s again = addFile(L"bob", L"/media/new.mp3", L"second title");
    again[L"kivMediumId"] = L"Kgiven01";
    EXPECT_EQ(media->addMedium(again, id, false), S_OK);
    EXPECT_EQ(id, L"Kgiven01");
    EXPECT_EQ(scalar(bob, "SELECT MediumIDStr FROM Mediums"), "Kgiven01");
    // This map carries no id, so the medium is found by its path and its id Kgiven01 is returned.
    VectorInfo_s third = addFile(L"bob", L"/media/new.mp3", L"third title");
    EXPECT_EQ(media->addMedium(third, id, false), S_OK);
    EXPECT_EQ(id, L"Kgiven01");
    EXPECT_EQ(mediums(bob), 1);
    EXPECT_EQ(valueOf(bob, "/media/new.mp3", "title"), "third title");
}

TEST_F(MediumHandlersTest, AddOnlyRefusesAMediumThatIsNotNewer)
{
    VectorInfo_s first = addFile(L"alice", L"/media/dated.mp3", L"old");
    first[L"lastModified"] = L"2020-01-01 10:00:00";
    ASSERT_EQ(add(first), S_OK);
    // The cases build on each other, so their order matters. With the flag set, an equal or an
    // older date is refused; without it the equal date passes. The last case, 2021 against the
    // stored 2020, is newer and passes with the flag.
    struct Case {
        bool onlyIfNewer;
        const wchar_t* modified;
        int32_t result;
        const char* title;
    } cases[] = {
        {true, L"2020-01-01 10:00:00", S_FALSE, "old"},
        {true, L"2019-05-05 10:00:00", S_FALSE, "old"},
        {false, L"2020-01-01 10:00:00", S_OK, "plain"},
        {true, L"2021-01-01 10:00:00", S_OK, "newer"},
    };
    for (const Case& c : cases) {
        VectorInfo_s map = addFile(L"alice", L"/media/dated.mp3", kiv::platform::utf8ToWide(c.title));
        map[L"lastModified"] = c.modified;
        // S_FALSE marks a refusal, which is not an error: the stored medium simply stays as it
        // was.
        EXPECT_EQ(add(map, c.onlyIfNewer), c.result) << c.title;
    }
    EXPECT_EQ(valueOf(alice, "/media/dated.mp3", "title"), "newer");
    // The date given in the map is stored, not the time of the update, so a later comparison works
    // with the file's own date.
    EXPECT_EQ(valueOf(alice, "/media/dated.mp3", "lastModified"), "2021-01-01 10:00:00");
    EXPECT_EQ(mediums(alice), 1);
}

TEST_F(MediumHandlersTest, SourcesDecideWhoMayChangeAMedium)
{
    // An importing source's medium: the local scan links it and changes nothing.
    VectorInfo_s imported = addFile(L"alice", L"/media/imported.mp3", L"imported title");
    imported[L"source"] = L"iTunes";
    ASSERT_EQ(add(imported), S_OK);
    {
        // A library connection: the medium table's trigger calls the cache's invalidation.
        MediaAutoReleaseConnection other(manager->getConnection(L"alice"));
        ASSERT_NE(other.connection, nullptr);
        // Available is set to 0 first, so that the 1 checked below can only come from the scan's
        // link. A new medium starts with 1 and would prove nothing.
        EXPECT_TRUE(other.connection->Execute(L"UPDATE Mediums SET Available=0"));
    }
    // S_FALSE here still has an effect: title and source stay, but the medium becomes available
    // again.
    EXPECT_EQ(add(addFile(L"alice", L"/media/imported.mp3", L"scanned title")), S_FALSE);
    EXPECT_EQ(valueOf(alice, "/media/imported.mp3", "title"), "imported title");
    EXPECT_EQ(valueOf(alice, "/media/imported.mp3", "source"), "iTunes");
    EXPECT_EQ(scalar(alice, "SELECT Available FROM Mediums"), "1");

    // Known only from a playlist: the scan makes it local.
    VectorInfo_s listed = addFile(L"alice", L"/media/listed.mp3", L"from the list");
    listed[L"source"] = L"local.playlist";
    // Both maps carry an id, to show which one wins when the scan meets a medium that is already
    // stored.
    listed[L"kivMediumId"] = L"Klisted1";
    ASSERT_EQ(add(listed), S_OK);
    VectorInfo_s scanned = addFile(L"alice", L"/media/listed.mp3", L"from the disk");
    scanned[L"kivMediumId"] = L"Kother01";
    // Unlike the importing source above, local.playlist gives way to a local scan: source and
    // title are replaced and the answer is S_OK.
    EXPECT_EQ(add(scanned), S_OK);
    EXPECT_EQ(valueOf(alice, "/media/listed.mp3", "source"), "local");
    EXPECT_EQ(valueOf(alice, "/media/listed.mp3", "title"), "from the disk");
    // The scan's id is dropped and the medium keeps Klisted1, so whatever refers to the medium
    // stays valid.
    EXPECT_EQ(scalar(alice, "SELECT count(*) FROM Mediums WHERE MediumIDStr='Kother01'"), "0");
    EXPECT_EQ(mediums(alice), 2);
}

TEST_F(MediumHandlersTest, AMapForEveryUserReachesEveryDatabaseEvenWhenOneRefuses)
{
    VectorInfo_s imported = addFile(L"alice", L"/media/shared.mp3", L"alice's");
    imported[L"source"] = L"iTunes";
    ASSERT_EQ(add(imported), S_OK);
    // No login: alice's database refuses (another source), bob's still gets it.
    EXPECT_EQ(add(addFile(L"", L"/media/shared.mp3", L"for all")), S_FALSE);
    // The refusal sets the common result to S_FALSE but does not end the loop over the databases,
    // so bob's write still happens.
    EXPECT_EQ(valueOf(alice, "/media/shared.mp3", "title"), "alice's");
    EXPECT_EQ(valueOf(bob, "/media/shared.mp3", "title"), "for all");
    EXPECT_EQ(add(addFile(L"", L"/media/both.mp3")), S_OK);
    // alice has shared.mp3 from the import and now both.mp3; bob has the same two paths from the
    // maps without a login.
    EXPECT_EQ(mediums(alice), 2);
    EXPECT_EQ(mediums(bob), 2);
}

TEST_F(MediumHandlersTest, TheVirtualPathGivesTagsAfterTheNumberedOnes)
{
    const std::wstring music = kiv::platform::utf8ToWide(rootText() + "/Music");
    const std::wstring song = makeFile("Music/Rock Hits/Best-Of/song.mp3");
    std::vector<int64_t> removed;
    CUser user(L"alice", L"", L"", L"", L"");
    // The root must be stored before the song is added, because the virtual path is worked out
    // while adding.
    ASSERT_EQ(user.addRootPath(*media->getConnection(L"alice"), music, L"audio", removed), 0);
    // The table has a single row here, so the id can be read without a condition.
    const std::string id = scalar(alice, "SELECT RootPathID FROM RootPath");

    VectorInfo_s map = addFile(L"alice", song);
    map[L"tags1"] = L"live";
    map[L"tags2"] = L"favourite";
    ASSERT_EQ(add(map), S_OK);
    const std::string path = kiv::platform::wideToUtf8(song);
    // The virtual path is the root's id, the root's own folder name and the folders below it,
    // without the file name. With root id 1 it reads "1/Music/Rock Hits/Best-Of".
    EXPECT_EQ(valueOf(alice, path, "virtualPath"), id + "/Music/Rock Hits/Best-Of");
    // The folders below the root are split at spaces and hyphens and put in lower case: "Rock
    // Hits" gives rock and hits, "Best-Of" gives best and of. The root's name Music gives no tag.
    // With live and favourite that makes six, sorted by text so the order of storage does not
    // matter.
    EXPECT_EQ(scalar(alice, "SELECT group_concat(Text, ',') FROM (SELECT pv.Text FROM MediumPropMap AS mpm JOIN "
                            "Property AS p ON p.PropID=mpm.PropID JOIN PropName AS pn ON pn.PropNameID=p.PropNameID "
                            "JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID WHERE pn.Text='tags' ORDER BY "
                            "pv.Text)"),
              "best,favourite,hits,live,of,rock");
    // The numbered names are not stored under their own names.
    EXPECT_EQ(scalar(alice, "SELECT count(*) FROM PropName AS pn JOIN MediumPropMap AS mpm ON "
                            "mpm.PropNameID=pn.PropNameID WHERE pn.Text LIKE 'tags_%'"),
              "0");
    // A given virtual path is stored as it is.
    VectorInfo_s given = addFile(L"alice", L"/media/given.mp3");
    given[L"virtualPath"] = L"X/iTunes/Some Album";
    ASSERT_EQ(add(given), S_OK);
    EXPECT_EQ(valueOf(alice, "/media/given.mp3", "virtualPath"), "X/iTunes/Some Album");
}

TEST_F(MediumHandlersTest, ThumbnailFieldsMakeAThumbnailMediumExceptForRecordings)
{
    // The two videos differ only in source and the names built from it, so a different outcome can
    // come only from the source.
    for (const wchar_t* source : {L"local", L"PVR"}) {
        const std::wstring path = std::wstring(L"/media/") + source + L".avi";
        VectorInfo_s map = addFile(L"alice", path);
        map[L"mediaType"] = L"video.file";
        map[L"source"] = source;
        map[L"thumbnailUrl"] = path + L".jpg";
        ASSERT_EQ(add(map), S_OK);
    }
    EXPECT_NE(valueOf(alice, "/media/local.avi", "thumbnailId"), "");
    EXPECT_EQ(valueOf(alice, "/media/PVR.avi", "thumbnailId"), "");
    // The image becomes a medium of its own, with the thumbnail address as its path; the video
    // refers to it through thumbnailId.
    EXPECT_EQ(valueOf(alice, "/media/local.avi.jpg", "mediaType"), "thumbnail");
    EXPECT_EQ(valueOf(alice, "/media/PVR.avi.jpg", "mediaType"), "");
    // The address itself is used up in making the thumbnail medium and is not stored on the video.
    EXPECT_EQ(valueOf(alice, "/media/local.avi", "thumbnailUrl"), "");
    // A photo is its own thumbnail.
    VectorInfo_s photo = addFile(L"alice", L"/media/p.jpg");
    photo[L"mediaType"] = L"photo.file";
    ASSERT_EQ(add(photo), S_OK);
    // The photo was added last, so the highest MediumID is its own row and its thumbnailId must
    // equal that row's id.
    EXPECT_EQ(valueOf(alice, "/media/p.jpg", "thumbnailId"),
              scalar(alice, "SELECT MediumIDStr FROM Mediums WHERE MediumID=(SELECT max(MediumID) FROM Mediums)"));
}

TEST_F(MediumHandlersTest, UpdatesFindTheMediumByIdOrPathAndFollowAMove)
{
    VectorInfo_s first = addFile(L"alice", L"/media/old.mp3", L"before");
    first[L"kivMediumId"] = L"Kmoving1";
    ASSERT_EQ(add(first), S_OK);

    // Without an id the path finds the medium. An existing property such as title is replaced, and
    // genre is written along with it.
    VectorInfo_s byPath{{L"kivLogin", L"alice"}, {L"path", L"/media/old.mp3"}, {L"title", L"by path"},
                        {L"genre", L"Jazz"}};
    EXPECT_EQ(media->updateMedium(byPath), S_OK);
    EXPECT_EQ(valueOf(alice, "/media/old.mp3", "title"), "by path");
    EXPECT_EQ(valueOf(alice, "/media/old.mp3", "genre"), "Jazz");

    // Given both, the id finds the medium and the path becomes a new value. No medium has new.mp3
    // yet, so a search by path would find nothing.
    VectorInfo_s moved{{L"kivLogin", L"alice"}, {L"path", L"/media/new.mp3"}, {L"kivMediumId", L"Kmoving1"}};
    EXPECT_EQ(media->updateMedium(moved), S_OK);
    // The title set under the old path is found under the new one, so the medium was moved and not
    // made anew.
    EXPECT_EQ(valueOf(alice, "/media/new.mp3", "title"), "by path");
    EXPECT_EQ(valueOf(alice, "/media/old.mp3", "title"), "");

    VectorInfo_s nothing{{L"kivLogin", L"alice"}, {L"title", L"x"}};
    // With neither id nor path there is nothing to search by, which is an error, not an update of
    // every medium.
    EXPECT_EQ(media->updateMedium(nothing), static_cast<int32_t>(E_FAIL));
    VectorInfo_s unknown{{L"kivLogin", L"alice"}, {L"path", L"/media/none.mp3"}, {L"title", L"x"}};
    EXPECT_EQ(media->updateMedium(unknown), static_cast<int32_t>(E_FAIL));
    // An update never turned into an add: the failed maps left no medium behind.
    EXPECT_EQ(mediums(alice), 1);
}

TEST_F(MediumHandlersTest, LinkingMakesAMediumAvailableOrNot)
{
    VectorInfo_s first = addFile(L"alice", L"/media/linked.mp3");
    first[L"kivMediumId"] = L"Klinked1";
    ASSERT_EQ(add(first), S_OK);
    // The cases run in order on one medium, and available is the state after each. The id alone
    // turns the new medium's 1 into 0, and FORCE_RELINK brings it back. The other three must leave
    // the 1 alone: an unknown id answers S_FALSE, while a missing login, or neither id nor path,
    // is E_FAIL.
    struct Case {
        VectorInfo_s map;
        int32_t result;
        const char* available;
    } cases[] = {
        {{{L"kivLogin", L"alice"}, {L"kivMediumId", L"Klinked1"}}, S_OK, "0"},
        {{{L"kivLogin", L"alice"}, {L"path", L"/media/linked.mp3"}, {L"FORCE_RELINK", L"1"}}, S_OK, "1"},
        {{{L"kivLogin", L"alice"}, {L"kivMediumId", L"Knothere"}}, S_FALSE, "1"},
        {{{L"path", L"/media/linked.mp3"}}, static_cast<int32_t>(E_FAIL), "1"},
        {{{L"kivLogin", L"alice"}}, static_cast<int32_t>(E_FAIL), "1"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(media->linkUserMedium(c.map), c.result);
        EXPECT_EQ(scalar(alice, "SELECT Available FROM Mediums WHERE MediumIDStr='Klinked1'"), c.available);
    }
}

TEST_F(MediumHandlersTest, TheMediaTypeOfAnExtensionComesFromTheExtensionTable)
{
    MediaAutoReleaseConnection& holder = *media->getConnection(L"alice");
    // The leading dot is optional and case does not matter. An unknown or empty extension falls
    // back to document.file, so a caller gets a type in either case.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L".mp3", L"audio.file"}, {L"MP3", L"audio.file"},     {L"jpg", L"photo.file"},
        {L".avi", L"video.file"}, {L".xyz", L"document.file"}, {L"", L"document.file"},
    };
    for (const auto& [extension, kind] : cases)
        EXPECT_EQ(CMediumManager::GetMediaType(holder, extension), kind) << extension;
}

TEST_F(MediumHandlersTest, AddsCountTheProcessedKindAndShowTheCurrentItem)
{
    // The counters are shared by the whole process, and earlier tests have added media, so they
    // start from zero here.
    IndexingProgress::resetCounters();
    VectorInfo_s video = addFile(L"alice", L"/media/counted.avi");
    video[L"mediaType"] = L"video.file";
    ASSERT_EQ(add(video), S_OK);
    const IndexingProgress::Record progress = IndexingProgress::snapshot();
    // The map's mediaType decides which counter rises; the audio counter must stay untouched.
    EXPECT_EQ(progress.processed[IndexingProgress::VIDEO], 1u);
    EXPECT_EQ(progress.processed[IndexingProgress::AUDIO], 0u);
    EXPECT_EQ(progress.currentItem, L"/media/counted.avi");
}

// The function needs no database, so this is a plain test without the fixture.
TEST(GenerateRandomString, KindsGiveTheirAlphabets)
{
    // Kind 0 mixes digits and letters, 1 gives letters only and 2 digits only. Forty characters
    // make it very unlikely that a wrong alphabet passes by chance.
    EXPECT_TRUE(std::regex_match(kiv::platform::wideToUtf8(generateRandomString(40, 0)),
                                 std::regex("[0-9A-Za-z]{40}")));
    EXPECT_TRUE(std::regex_match(kiv::platform::wideToUtf8(generateRandomString(40, 1)), std::regex("[A-Za-z]{40}")));
    EXPECT_TRUE(std::regex_match(kiv::platform::wideToUtf8(generateRandomString(40, 2)), std::regex("[0-9]{40}")));
    // An unknown kind gives an empty string whatever length is asked for, so callers must not
    // count on the length.
    EXPECT_EQ(generateRandomString(10, 3), L"");
}

} // namespace
