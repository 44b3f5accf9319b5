// Deleting media, following a moved file and recomputing a virtual path,
// through the handlers on the test thread with the manager's connections.
#include "IndexingTestSupport.h"
#include "LogCapture.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include <filesystem>
#include <fstream>

namespace {

// The fixture sends each command map through processProperties on the test thread and then reads
// the outcome straight from the SQLite databases. Checks compare medium ids as well as paths,
// because a medium that was deleted and made again would have the same path but another id.
class MediumFilesTest : public TwoLoginTest {
protected:
    void SetUp() override
    {
        TwoLoginTest::SetUp();
        // The flag is a global that outlives a single test, so each test clears it before it uses
        // the handlers.
        g_Shutdown = false;
        media->resetConnections();
    }
    /// Adds a medium of path to login's database with extra properties; its id.
    std::wstring add(const std::wstring& login, const std::wstring& path, const VectorInfo_s& extra = {})
    {
        VectorInfo_s map = addFile(login, path);
        // Extra values overwrite those from addFile, so a test can replace a default as well as
        // add a property.
        for (const auto& [name, value] : extra) map[name] = value;
        std::wstring id;
        EXPECT_EQ(media->addMedium(map, id, false), S_OK);
        // The id comes from the database because addMedium leaves its id argument empty for a new
        // medium without a given id. Every login other than alice reads bob's database. The path
        // must be new there, or the result would be several ids joined by commas.
        return idOf(login == L"alice" ? alice : bob, path);
    }
    /// A second medium under a path that already has one (an outside import).
    std::wstring addAnother(const std::wstring& login, const std::wstring& path, const std::wstring& server)
    {
        // addMedium with a path already present updates that medium, so a second one for the same
        // path has to be written through CMedium directly.
        CMedium medium(media->getConnection(login));
        EXPECT_EQ(medium.addToDB(), 0);
        medium.setPropertyValue(L"path", path);
        medium.setPropertyValue(L"upnpServerName", server);
        return medium.getKivId();
    }
    // Gives the whole id list as one text: empty when no medium has the path, one id for one
    // medium, "K1,K2" for two. Comparing it with a single id therefore also proves that no other
    // medium shares the path.
    static std::wstring idOf(const std::string& db, const std::wstring& path)
    {
        return kiv::platform::utf8ToWide(ids(db, kiv::platform::wideToUtf8(path)));
    }
    /// The ids of the media of path, ","-separated in row order.
    static std::string ids(const std::string& db, const std::string& path)
    {
        // The inner select fixes the row order before group_concat joins the ids, as the aggregate
        // gives no order of its own.
        return scalar(db, "SELECT group_concat(MediumIDStr) FROM (SELECT m.MediumIDStr FROM Mediums AS m JOIN "
                          "MediumPropMap AS mpm ON mpm.MediumID=m.MediumID JOIN Property AS p ON p.PropID=mpm.PropID "
                          "JOIN PropName AS pn ON pn.PropNameID=p.PropNameID JOIN PropValue AS pv ON "
                          "pv.PropValueID=p.PropValueID WHERE pn.Text='path' AND pv.Text='" + path +
                              "' ORDER BY m.MediumID)");
    }
    int32_t run(VectorInfo_s map) { return media->processProperties(map); }
    // The key selects the command and here repeats its own name as the value. UPDATE_VIRTUALPATH
    // carries the medium's id in that place instead.
    static VectorInfo_s deleteFile(VectorInfo_s names)
    {
        names[L"DELETE_FILE"] = L"DELETE_FILE";
        return names;
    }
    // The map names no login, so the move is tried in both databases; the tests with alice and bob
    // rely on this.
    static VectorInfo_s changePath(const std::wstring& from, const std::wstring& to)
    {
        return {{L"CHANGE_MEDIUMPATH", L"CHANGE_MEDIUMPATH"}, {L"oldPath", from}, {L"newPath", to}};
    }
};

TEST_F(MediumFilesTest, DeletionByIdOrByPathNarrowedByServerAndVirtualPath)
{
    const std::wstring one = add(L"alice", L"/m/one.mp3");
    add(L"alice", L"/m/two.mp3");
    const std::wstring shared = add(L"alice", L"/m/shared.mp3", {{L"upnpServerName", L"A"}});
    const std::wstring other = addAnother(L"alice", L"/m/shared.mp3", L"B");
    add(L"bob", L"/m/shared.mp3");
    // alice holds one, two and the two media of shared.mp3; bob's shared.mp3 is not in this count.
    ASSERT_EQ(mediums(alice), 4);

    // An id wins over the path given with it.
    const uint32_t deleted = g_filesDeleted;
    EXPECT_EQ(run(deleteFile({{L"kivMediumId", one}, {L"path", L"/m/two.mp3"}, {L"kivLogin", L"alice"}})), 0);
    EXPECT_EQ(idOf(alice, L"/m/one.mp3"), L"");
    EXPECT_NE(idOf(alice, L"/m/two.mp3"), L"");
    // Counters run on across tests in one process, so only the difference from the value saved
    // before is compared.
    EXPECT_EQ(g_filesDeleted, deleted + 1);

    // Narrowed by the server name: only that one of the two media of the path.
    EXPECT_EQ(run(deleteFile({{L"path", L"/m/shared.mp3"}, {L"upnpServerName", L"B"}, {L"kivLogin", L"alice"}})), 0);
    // Had nothing been deleted, this would be both ids joined by a comma; had the wrong medium
    // gone, it would be the id held in other.
    EXPECT_EQ(idOf(alice, L"/m/shared.mp3"), shared);
    // A virtual path no medium has: nothing.
    EXPECT_EQ(run(deleteFile({{L"path", L"/m/shared.mp3"}, {L"virtualPath", L"9/none"}, {L"kivLogin", L"alice"}})), 0);
    EXPECT_EQ(idOf(alice, L"/m/shared.mp3"), shared);
    (void)other;

    // By path without a login: every database.
    EXPECT_EQ(run(deleteFile({{L"path", L"/m/shared.mp3"}})), 0);
    EXPECT_EQ(idOf(alice, L"/m/shared.mp3"), L"");
    EXPECT_EQ(idOf(bob, L"/m/shared.mp3"), L"");
    // Of the four media, one.mp3 and both media of shared.mp3 are gone, so only two.mp3 is left.
    EXPECT_EQ(mediums(alice), 1);
    EXPECT_EQ(mediums(bob), 0);
}

TEST_F(MediumFilesTest, FavouritesStayWithKeepFavAndUnknownMediaRemoveNothing)
{
    add(L"alice", L"/m/loved.mp3", {{L"rating", L"4"}});
    add(L"bob", L"/m/kept.mp3");
    // KEEP_FAV spares the medium rated 4, yet the command still answers 0. The result alone does
    // not tell whether something was removed, hence the look into the database.
    EXPECT_EQ(run(deleteFile({{L"path", L"/m/loved.mp3"}, {L"KEEP_FAV", L""}})), 0);
    EXPECT_NE(idOf(alice, L"/m/loved.mp3"), L"");
    // The same deletion without KEEP_FAV succeeds, so a rating by itself protects nothing.
    EXPECT_EQ(run(deleteFile({{L"path", L"/m/loved.mp3"}})), 0);
    EXPECT_EQ(idOf(alice, L"/m/loved.mp3"), L"");

    const uint32_t deleted = g_filesDeleted, unlinked = g_filesUnlinked;
    // Four maps that match nothing: an unknown id, an unknown path, a path that exists but is
    // asked for under a login without a database, and no name at all. The last must not be taken
    // as "every medium".
    for (const VectorInfo_s& names :
         {VectorInfo_s{{L"kivMediumId", L"Knothere"}}, VectorInfo_s{{L"path", L"/m/none.mp3"}},
          VectorInfo_s{{L"path", L"/m/kept.mp3"}, {L"kivLogin", L"carol"}}, VectorInfo_s{}})
        EXPECT_EQ(run(deleteFile(names)), 0);
    EXPECT_EQ(g_filesDeleted, deleted);
    EXPECT_EQ(g_filesUnlinked, unlinked);
    EXPECT_NE(idOf(bob, L"/m/kept.mp3"), L"");

    // A local deletion with a time-out only hides the medium at first.
    EXPECT_EQ(run(deleteFile({{L"path", L"/m/kept.mp3"}, {L"source", L"local"}, {L"deleteTimeOut", L"1700000000"}})), 1);
    // Hiding counts in g_filesUnlinked. The row stays with its path and only Available drops to 0,
    // so the medium can still be found by path.
    EXPECT_EQ(g_filesUnlinked, unlinked + 1);
    EXPECT_NE(idOf(bob, L"/m/kept.mp3"), L"");
    EXPECT_EQ(scalar(bob, "SELECT Available FROM Mediums"), "0");
}

TEST_F(MediumFilesTest, AMovedFileKeepsItsMediumAndReplacesTheOneMadeForTheNewPath)
{
    const std::wstring moved = add(L"alice", L"/m/old.mp3", {{L"title", L"Kept title"}});
    add(L"alice", L"/m/new.mp3");
    const uint32_t updated = g_filesUpdated;
    EXPECT_EQ(run(changePath(L"/m/old.mp3", L"/m/new.mp3")), S_OK);
    // One id, and the moved one: the medium made for the new path has to go, or two media would
    // share that path.
    EXPECT_EQ(idOf(alice, L"/m/new.mp3"), moved);
    EXPECT_EQ(idOf(alice, L"/m/old.mp3"), L"");
    EXPECT_EQ(valueOf(alice, "/m/new.mp3", "title"), "Kept title");
    EXPECT_EQ(mediums(alice), 1);
    // The move counts as one update, although a second medium was removed on the way.
    EXPECT_EQ(g_filesUpdated, updated + 1);
}

TEST_F(MediumFilesTest, ADatabaseWithoutTheOldPathKeepsItsNewPathMediumAndTheOthersStillMove)
{
    // alice comes first and has only a medium of the new path; bob has the old one.
    const std::wstring aliceNew = add(L"alice", L"/m/new.mp3");
    const std::wstring bobOld = add(L"bob", L"/m/old.mp3");
    // One database with the old path is enough for S_OK; alice's lack of it does not turn the
    // result into a failure.
    EXPECT_EQ(run(changePath(L"/m/old.mp3", L"/m/new.mp3")), S_OK);
    // The medium of the new path may be removed only in a database that also has the old path.
    // Otherwise alice would lose her medium with nothing to take its place.
    EXPECT_EQ(idOf(alice, L"/m/new.mp3"), aliceNew);
    EXPECT_EQ(idOf(bob, L"/m/new.mp3"), bobOld);
    EXPECT_EQ(idOf(bob, L"/m/old.mp3"), L"");

    // No database has the old path: the error, and nothing removed.
    LogCapture log;
    // Repeating the move fails because bob's medium, the last one with the old path, has already
    // been moved.
    EXPECT_EQ(run(changePath(L"/m/old.mp3", L"/m/new.mp3")), static_cast<int32_t>(E_FAIL));
    EXPECT_EQ(run(changePath(L"", L"/m/new.mp3")), static_cast<int32_t>(E_FAIL));
    EXPECT_EQ(idOf(alice, L"/m/new.mp3"), aliceNew);
    EXPECT_EQ(idOf(bob, L"/m/new.mp3"), bobOld);
    EXPECT_EQ(log.count("********* CMediumManager::changeFilePath : old path doesn't exist !!!\n/m/old.mp3"), 1);
    EXPECT_EQ(log.count("********* CMediumManager::changeFilePath : paths are not present in properties !!!\n\n/m/new.mp3"),
              1);
}

TEST_F(MediumFilesTest, AVirtualPathIsStoredOnlyWhenOneIsComputed)
{
    const std::filesystem::path music = std::filesystem::path(root.path()) / "Music";
    std::filesystem::create_directories(music / "Live");
    std::ofstream(music / "Live" / "song.mp3") << "x";
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser user(L"alice", L"", L"", L"", L"");
        std::vector<int64_t> removed;
        // Without this root path the song would lie outside every root, like x.mp3 below, and the
        // test could not tell the two cases apart.
        ASSERT_GE(user.addRootPath(holder, kiv::platform::utf8ToWide(music.string()), L"audio", removed), 0);
    }
    const std::wstring inside = kiv::platform::utf8ToWide((music / "Live" / "song.mp3").string());
    // A virtual path given on adding is stored as it is, so "stale" is a marker that shows later
    // whether a new value was written.
    const std::wstring id = add(L"alice", inside, {{L"virtualPath", L"stale"}});
    const std::wstring outside = add(L"alice", L"/nowhere/x.mp3", {{L"virtualPath", L"stale"}});

    const uint32_t linked = g_filesLinked;
    EXPECT_EQ(run({{L"UPDATE_VIRTUALPATH", outside}}), 0);
    // When no root contains the file, the old value stays instead of being cleared, and the
    // command still answers 0.
    EXPECT_EQ(valueOf(alice, "/nowhere/x.mp3", "virtualPath"), "stale");
    EXPECT_EQ(run({{L"UPDATE_VIRTUALPATH", id}}), 0);
    const std::string computed = valueOf(alice, (music / "Live" / "song.mp3").string(), "virtualPath");
    EXPECT_NE(computed, "stale");
    // The text in front of /Music is the root path's id, which depends on the database, so only
    // the part after it is checked.
    EXPECT_NE(computed.find("/Music/Live"), std::string::npos) << computed;
    // Both commands count as linked, also the one that stored no virtual path.
    EXPECT_EQ(g_filesLinked, linked + 2);
}

} // namespace
