// Renaming and deleting media files and folders, removing imported media and
// adding media, on real files in the test's root folder "lib" (audio), with
// a folder "outside" that nothing may touch.
#include "FileManagerTestSupport.h"

#include "kiv/service/WebStreamInfoQueue.h"
#include "kiv/foundation/RecordingFolders.h"
#include "kiv/store/PropertyQueue.h"
#include "kiv/foundation/ResultCodes.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// Fixture with an album of two files. Its helpers build the nested arrays that the services take:
// a medium is an array of name/value pairs, and a batch is an array of media.
class RenamingTest : public FileManagerTest {
protected:
    void SetUp() override
    {
        FileManagerTest::SetUp();
        // The property queue belongs to the whole process, so an abort left by an earlier test's
        // shutdown would carry over into this one.
        resetPropertyQueueAbort();
        ::mkdir((lib + "/Album").c_str(), 0755);
        put(lib + "/Album/a.mp3", "song a");
        // This file is the occupied target of renames. Its text shows afterwards whether it was
        // replaced.
        put(lib + "/Album/taken.mp3", "already here");
    }
    /// One medium description of text pairs.
    static void description(VARIANT& out, std::initializer_list<std::pair<std::wstring, std::wstring>> pairs)
    {
        // Clearing first lets a test describe a second medium in the same VARIANT without leaking
        // the first array. The VARIANT must therefore be initialised when it comes in.
        VariantClear(&out);
        VUtil::CreateArray(out, VT_VARIANT, static_cast<LONG>(pairs.size()));
        LONG i = 0;
        for (const auto& [name, value] : pairs) {
            HeldVariant pair;
            texts(pair.v, {name, value});
            VUtil::PutElement_VARIANT(out, i++, pair.v);
        }
    }
    /// A one-element batch of the description.
    static void batchOf(VARIANT& out, const VARIANT& one)
    {
        VariantClear(&out);
        VUtil::CreateArray(out, VT_VARIANT, 1);
        VUtil::PutElement_VARIANT(out, 0, one);
    }
    /// Adds the file synchronously as a medium of source "importer"; its id.
    std::wstring add(const std::string& path, const std::wstring& type = L"audio.file",
                     const std::wstring& source = L"importer")
    {
        HeldVariant one, batch;
        description(one.v, {{L"path", w(path)}, {L"mediaType", type}});
        batchOf(batch.v, one.v);
        std::vector<std::wstring> ids;
        // The medium is added synchronously, so it is in the library when the helper returns and
        // the test can go on to rename or delete it.
        EXPECT_EQ(app->AddMedia(source, batch.v, {login}, true, ids), 0);
        // A failed addition gives an empty id, which tests can assert on before they go on.
        return ids.empty() ? std::wstring() : ids.front();
    }
    std::string rootId()
    {
        CUser user(login, L"", L"", L"", L"");
        // at() throws when lib isn't one of the user's root folders, so a wrong set-up ends the
        // test here instead of giving a wrong virtual path.
        return std::to_string(user.getRootFolders(L"").at(w(lib)).begin()->second);
    }
    /// The virtual folder path of a folder below lib ("" for lib itself).
    std::wstring folder(const std::string& below)
    {
        // A virtual path starts with the root's number and the root's own name: with root 5,
        // folder("Album") gives "5/lib/Album".
        return w(rootId() + "/lib" + (below.empty() ? "" : "/" + below));
    }
    long long mediums() { return count(L"SELECT count(*) FROM Mediums"); }
};

TEST_F(RenamingTest, RenameMediumKeepsTheNewNameInItsFolderAndNeverReplaces)
{
    const std::wstring id = add(lib + "/Album/a.mp3");
    ASSERT_FALSE(id.empty());
    struct Case {
        std::wstring name;
        int code;
    };
    // Separators, an absolute path and the dot names would leave the folder. The name with a zero
    // character is built with its length, 7, because the literal would otherwise end after the x.
    // The last case is a proper name that is already taken, so it has a different code.
    const std::vector<Case> refused = {
        {L"../a.mp3", E_INVALIDARG},
        {L"sub/a.mp3", E_INVALIDARG},
        {w(outside + "/moved.mp3"), E_INVALIDARG},
        {L".", E_INVALIDARG},
        {L"..", E_INVALIDARG},
        {std::wstring(L"x\0y.mp3", 7), E_INVALIDARG},
        {L"taken.mp3", VEK_R_ALREADYEXISTING},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.name));
        EXPECT_EQ(call(L"RenameMedium", {login, id, c.name}), c.code);
        EXPECT_EQ(slurp(lib + "/Album/a.mp3"), "song a");
        // The library is checked as well as the disk: a refused rename must not change the stored
        // path either.
        EXPECT_EQ(valueOfMedium(id, "path"), kiv::platform::wideToUtf8(w(lib + "/Album/a.mp3")));
    }
    EXPECT_EQ(slurp(lib + "/Album/taken.mp3"), "already here");
    EXPECT_TRUE(outsideUntouched());
    EXPECT_FALSE(present(outside + "/moved.mp3"));

    // An empty name renames nothing.
    EXPECT_EQ(call(L"RenameMedium", {login, id, L""}), 0);
    // The call answers 0 for an empty name, so only the log shows that the rename was skipped and
    // not carried out.
    EXPECT_TRUE(log->mentions(L"will not be renamed because it doesn't have a new name"));
    EXPECT_TRUE(present(lib + "/Album/a.mp3"));

    // A space in the name is allowed, and the file stays in its folder, since only the name is
    // given.
    EXPECT_EQ(call(L"RenameMedium", {login, id, L"b c.mp3"}), 0);
    EXPECT_FALSE(present(lib + "/Album/a.mp3"));
    EXPECT_EQ(slurp(lib + "/Album/b c.mp3"), "song a");
    EXPECT_EQ(valueOfMedium(id, "path"), lib + "/Album/b c.mp3");

    EXPECT_EQ(call(L"RenameMedium", {login, L"Knothere", L"x.mp3"}), VEK_R_NOTFOUND);
}

TEST_F(RenamingTest, RenameMediumOfAVanishedFileOrAFileOutsideTheRootsChangesNothing)
{
    const std::wstring id = add(lib + "/Album/a.mp3");
    ::unlink((lib + "/Album/a.mp3").c_str());
    // The rename on disk fails first, and the stored path stays as it was. It must not point to a
    // b.mp3 that was never made.
    EXPECT_EQ(call(L"RenameMedium", {login, id, L"b.mp3"}), E_FAIL);
    EXPECT_TRUE(log->mentions(L"CKivMediaApp::RenameMedium : rename file failed"));
    EXPECT_EQ(valueOfMedium(id, "path"), lib + "/Album/a.mp3");
    EXPECT_FALSE(present(lib + "/Album/b.mp3"));

    // A medium stored with a path outside the roots is not renamed.
    CMedium stray = created(L"audio.file");
    // The path is set on the medium directly, because AddMedia refuses a file outside the root
    // folders.
    ASSERT_EQ(stray.setPropertyValue(L"path", w(outside + "/keep.mp3")), 0);
    EXPECT_EQ(call(L"RenameMedium", {login, stray.getKivId(), L"gone.mp3"}), VEK_R_NOTFOUND);
    EXPECT_TRUE(outsideUntouched());
}

TEST_F(RenamingTest, RenameFolderMovesEveryMediumOfAThreeLevelTree)
{
    ::mkdir((lib + "/Album/Live").c_str(), 0755);
    ::mkdir((lib + "/Album/Live/Deep").c_str(), 0755);
    put(lib + "/Album/Live/b.mp3", "b");
    put(lib + "/Album/Live/Deep/c.mp3", "c");
    // "Albums.mp3" starts with "Album" but doesn't lie in it. Replacing the bare prefix without
    // its separator would turn the path into "Discs.mp3".
    put(lib + "/Albums.mp3", "a sibling whose name begins alike");
    std::vector<std::wstring> ids;
    // The order of the files is the order of the expected paths below, which are compared by
    // index.
    for (const char* file : {"/Album/a.mp3", "/Album/taken.mp3", "/Album/Live/b.mp3", "/Album/Live/Deep/c.mp3"})
        ids.push_back(add(lib + file));
    const std::wstring sibling = add(lib + "/Albums.mp3");
    // The virtual path names the folder that the file is in, without the file's name. It is
    // checked before the rename too, so the later change is known to come from the rename.
    ASSERT_EQ(valueOfMedium(ids[3], "virtualPath"), rootId() + "/lib/Album/Live/Deep");

    EXPECT_EQ(call(L"RenameFolder", {login, folder("Album"), folder("Disc")}), 0);
    EXPECT_FALSE(present(lib + "/Album"));
    const std::vector<std::string> expected = {"/Disc/a.mp3", "/Disc/taken.mp3", "/Disc/Live/b.mp3",
                                               "/Disc/Live/Deep/c.mp3"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(valueOfMedium(ids[i], "path"), lib + expected[i]);
        EXPECT_TRUE(present(lib + expected[i]));
    }
    // Both the deepest medium and one directly in the renamed folder are checked, since the new
    // name has to reach every level.
    EXPECT_EQ(valueOfMedium(ids[3], "virtualPath"), rootId() + "/lib/Disc/Live/Deep");
    EXPECT_EQ(valueOfMedium(ids[0], "virtualPath"), rootId() + "/lib/Disc");
    EXPECT_EQ(valueOfMedium(sibling, "path"), lib + "/Albums.mp3");

    // What sqlite3 shows: one medium per indexed file below the new folder.
    const std::string shown = sqliteCommand(
        "SELECT count(*) FROM MediumPropMap mp JOIN Property p ON p.PropID=mp.PropID JOIN PropName pn ON "
        "pn.PropNameID=p.PropNameID JOIN PropValue pv ON pv.PropValueID=p.PropValueID WHERE pn.Text='path' AND "
        "substr(pv.Text,1," + std::to_string(lib.size() + 6) + ")='" + lib + "/Disc/'");
    // "/Disc/" has six characters, hence the lib.size() + 6 in the query. The comparison is
    // skipped when the sqlite3 command gives no output.
    if (!shown.empty()) {
        EXPECT_EQ(std::stoll(shown), 4);
    }
}

TEST_F(RenamingTest, RenameFolderRefusesWhatIsNoPlainRenameInsideTheRoot)
{
    const std::wstring id = add(lib + "/Album/a.mp3");
    ::mkdir((lib + "/Other").c_str(), 0755);
    ::symlink(outside.c_str(), (lib + "/out").c_str());
    struct Case {
        std::wstring from, to;
        int code;
    };
    // A rename may change only the last name within the same parent. Targets in another folder,
    // with dots or with a separator are invalid, and an existing one conflicts. Sources that are
    // the root itself, lie outside, lead outside through the link, don't exist or carry an unknown
    // root number are not found.
    const std::vector<Case> cases = {
        {folder("Album"), folder("Other"), VEK_R_ALREADYEXISTING},
        {folder("Album"), folder("Other/Album"), E_INVALIDARG},
        {folder("Album"), folder("Album/.."), E_INVALIDARG},
        {folder("Album"), folder(".."), E_INVALIDARG},
        {folder("Album"), w(rootId() + "/lib"), E_INVALIDARG},
        {folder("Album"), folder("A/B"), E_INVALIDARG},
        {folder(""), w(rootId() + "/x"), VEK_R_NOTFOUND},
        {folder("../outside"), folder("stolen"), VEK_R_NOTFOUND},
        {folder("out"), folder("stolen"), VEK_R_NOTFOUND},
        {folder("Missing"), folder("Found"), VEK_R_NOTFOUND},
        {L"999/lib/Album", L"999/lib/Disc", VEK_R_NOTFOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.from + L" -> " + c.to));
        EXPECT_EQ(call(L"RenameFolder", {login, c.from, c.to}), c.code);
    }
    // After all the refusals the source, the occupied target and the stored path are as they were
    // before the first one.
    EXPECT_TRUE(present(lib + "/Album/a.mp3"));
    EXPECT_TRUE(present(lib + "/Other"));
    EXPECT_EQ(valueOfMedium(id, "path"), lib + "/Album/a.mp3");
    EXPECT_TRUE(outsideUntouched());
}

TEST_F(RenamingTest, DeleteFoldersRemovesEmptyFoldersAndTheirMediaAndKeepsTheRest)
{
    const std::wstring kept = add(lib + "/Album/a.mp3");
    // A folder whose files are gone but whose media the library still lists.
    ::mkdir((lib + "/Empty").c_str(), 0755);
    ::mkdir((lib + "/Empty/Sub").c_str(), 0755);
    put(lib + "/Empty/Sub/x.mp3", "x");
    // The medium is added while its file exists. Then the file and its folder are removed behind
    // the library's back, which leaves a medium listed below a folder that is empty on disk.
    const std::wstring stale = add(lib + "/Empty/Sub/x.mp3");
    ::unlink((lib + "/Empty/Sub/x.mp3").c_str());
    ::rmdir((lib + "/Empty/Sub").c_str());
    ASSERT_FALSE(stale.empty());

    HeldVariant list;
    // The list mixes a folder with content, an empty one, one outside the root and a file. Only
    // the empty one may go, and the others must not keep it from going.
    texts(list.v, {folder("Album"), folder("Empty"), folder("../outside"), folder("Album/a.mp3")});
    // The answer is 0 although three of the four entries are not removed. The log and the disk
    // tell what happened to each.
    EXPECT_EQ(call(L"DeleteFolders", {login, list.v}), 0);
    EXPECT_FALSE(present(lib + "/Empty"));
    // The medium was listed in "Empty/Sub", so removing "Empty" has to take the media of its
    // subfolders along. An empty value means that the medium is gone.
    EXPECT_EQ(valueOfMedium(stale, "path"), "");
    // A folder with content cannot be removed: it and its media stay.
    EXPECT_TRUE(log->mentions(L"CKivMediaApp::DeleteFolders : delete folder failed"));
    EXPECT_EQ(slurp(lib + "/Album/a.mp3"), "song a");
    EXPECT_EQ(valueOfMedium(kept, "path"), lib + "/Album/a.mp3");
    EXPECT_TRUE(outsideUntouched());
}

TEST_F(RenamingTest, RemoveImportedMediaDeletesOnlyTheFileTheLibraryHoldsForThatSource)
{
    const std::wstring mine = add(lib + "/Album/a.mp3");
    put(lib + "/Album/other.mp3", "another importer's");
    const std::wstring theirs = add(lib + "/Album/other.mp3", L"audio.file", L"someone");
    // The pairs point at files the medium does not hold.
    HeldVariant first, second, third, batch, yes;
    // The id names the importer's own medium while the path names a file outside. The file that
    // goes must be the one the library holds for the id, not the one in the request. The name is
    // also written in capitals.
    description(first.v, {{L"kivMediumId", mine}, {L"PATH", w(outside + "/keep.mp3")}});
    // Id and path belong together here, but the medium came from "someone", so a request from
    // "importer" must leave it alone.
    description(second.v, {{L"kivMediumId", theirs}, {L"path", w(lib + "/Album/other.mp3")}});
    // No id at all, just a path outside the root folders.
    description(third.v, {{L"path", w(outside + "/keep.mp3")}});
    VUtil::CreateArray(batch.v, VT_VARIANT, 3);
    VUtil::PutElement_VARIANT(batch.v, 0, first.v);
    VUtil::PutElement_VARIANT(batch.v, 1, second.v);
    VUtil::PutElement_VARIANT(batch.v, 2, third.v);
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    HeldVariant logins;
    texts(logins.v, {login});
    // The call answers 0 although only the first of the three media is removed.
    EXPECT_EQ(call(L"RemoveImportedMedia", {L"importer", batch.v, logins.v, yes.v, yes.v}), 0);
    EXPECT_TRUE(outsideUntouched());
    EXPECT_FALSE(present(lib + "/Album/a.mp3"));
    EXPECT_EQ(valueOfMedium(mine, "path"), "");
    EXPECT_EQ(slurp(lib + "/Album/other.mp3"), "another importer's");
    // The number in the log is that of the requested media, not of the deleted ones.
    EXPECT_TRUE(log->mentions(L"Deleting 3 media from source importer"));
    EXPECT_TRUE(log->mentions(L"Deleting of imported media done"));

    // Queued: one DELETE_FILE map per medium with the source and the login.
    clearPropertyQueue();
    // This is the same medium as in the second description, now requested by the source that it
    // belongs to.
    EXPECT_EQ(call(L"RemoveImportedMedium", {L"someone", second.v, login}), 0);
    VectorInfo_s map;
    bool queued = false;
    // The queue is emptied to its end, because other maps may lie in it. If several maps carry
    // DELETE_FILE, the last one decides the result.
    while (takePropertyQueue(map, 100))
        if (map.count(L"DELETE_FILE"))
            queued = map[L"source"] == L"someone" && map[L"kivLogin"] == login && map[L"kivMediumId"] == theirs;
    EXPECT_TRUE(queued);
    // A text in place of the batch is refused with 1.
    EXPECT_EQ(call(L"RemoveImportedMedia", {L"importer", L"not a list"}), 1);
}

TEST_F(RenamingTest, DeleteMediaRemovesOnlyFilesInsideTheFolders)
{
    const std::wstring inside = add(lib + "/Album/a.mp3");
    CMedium stray = created(L"audio.file");
    ASSERT_EQ(stray.setPropertyValue(L"path", w(outside + "/keep.mp3")), 0);
    ::symlink((outside + "/keep.mp3").c_str(), (lib + "/Album/link.mp3").c_str());
    CMedium linked = created(L"audio.file");
    // The link itself lies inside the album while its target lies outside. A check of the path's
    // text alone would accept it.
    ASSERT_EQ(linked.setPropertyValue(L"path", w(lib + "/Album/link.mp3")), 0);
    HeldVariant ids, yes;
    texts(ids.v, {inside, stray.getKivId(), linked.getKivId()});
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    // The call answers 0 although two of the three files are not deleted. The log mentions the
    // failures.
    EXPECT_EQ(call(L"DeleteMedia", {login, ids.v, yes.v, yes.v}), 0);
    EXPECT_FALSE(present(lib + "/Album/a.mp3"));
    EXPECT_TRUE(present(lib + "/Album/link.mp3"));
    EXPECT_TRUE(outsideUntouched());
    EXPECT_TRUE(log->mentions(L"CKivMediaApp::DeleteMedia : delete file failed"));
    // The library lets every medium go, whether its file went or not.
    EXPECT_EQ(valueOfMedium(inside, "path"), "");
    EXPECT_EQ(valueOfMedium(stray.getKivId(), "path"), "");
}

TEST_F(RenamingTest, AddMediaCompletesTitleVirtualPathAndIdAndReadsIntegerPairs)
{
    HeldVariant one, batch, number, real, pair7, pairF;
    description(one.v, {{L"path", w(lib + "/Album/a.mp3")}, {L"mediaType", L"audio"}});
    // description() makes text pairs only, so the integer and the real value are put into pairs by
    // hand.
    number.v.vt = VT_I4;
    number.v.lVal = 7;
    real.v.vt = VT_R8;
    real.v.dblVal = 1.5;
    HeldVariant name7, nameF;
    VUtil::CreateArray(pair7.v, VT_VARIANT, 2);
    VUtil::PutElement_wstring(pair7.v, 0, L"trackNumber");
    VUtil::PutElement_VARIANT(pair7.v, 1, number.v);
    VUtil::CreateArray(pairF.v, VT_VARIANT, 2);
    VUtil::PutElement_wstring(pairF.v, 0, L"rating");
    VUtil::PutElement_VARIANT(pairF.v, 1, real.v);
    // Append the two pairs to the description.
    HeldVariant full;
    // The two text pairs are carried over into an array of four, which leaves places 2 and 3 for
    // the number pairs.
    VUtil::CreateArray(full.v, VT_VARIANT, 4);
    for (LONG i = 0; i < 2; ++i) {
        HeldVariant element;
        VUtil::GetElement_VARIANT(one.v, i, element.v);
        VUtil::PutElement_VARIANT(full.v, i, element.v);
    }
    VUtil::PutElement_VARIANT(full.v, 2, pair7.v);
    VUtil::PutElement_VARIANT(full.v, 3, pairF.v);
    batchOf(batch.v, full.v);
    std::vector<std::wstring> ids;
    // The real number in the batch doesn't make the addition fail: the medium is added without
    // that property.
    ASSERT_EQ(app->AddMedia(L"importer", batch.v, {login}, true, ids), 0);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].size(), 8u);
    EXPECT_EQ(ids[0][0], L'O');
    // The title comes from the file name without its extension, since the description gives none.
    EXPECT_EQ(valueOfMedium(ids[0], "title"), "a");
    EXPECT_EQ(valueOfMedium(ids[0], "virtualPath"), rootId() + "/lib/Album");
    // The integer 7 is stored as the text "7". The real 1.5 for rating is not stored, so that
    // property reads as empty.
    EXPECT_EQ(valueOfMedium(ids[0], "trackNumber"), "7");
    EXPECT_EQ(valueOfMedium(ids[0], "rating"), "");
    EXPECT_TRUE(log->mentions(L"addMedium threw exception VekInvalidParameterException"));

    // A given id is kept and answered.
    HeldVariant given, out;
    description(given.v, {{L"path", w(lib + "/Album/taken.mp3")}, {L"mediaType", L"audio"},
                          {L"kivMediumId", L"Kgiven77"}});
    HeldVariant yes;
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    HeldVariant logins;
    texts(logins.v, {login});
    ASSERT_EQ(call(L"AddMedium", {L"importer", given.v, logins.v, yes.v}, &out.v), 0);
    // The single form answers the id itself as a text, not a list. The type has to be checked
    // before bstrVal is read.
    ASSERT_EQ(out.v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(out.v.bstrVal), L"Kgiven77");
}

TEST_F(RenamingTest, AddMediaRefusesFilesOutsideTheFoldersAndIdsOfAnotherSource)
{
    const std::wstring theirs = add(lib + "/Album/taken.mp3", L"audio.file", L"someone");
    const long long before = mediums();
    struct Case {
        std::vector<std::pair<std::wstring, std::wstring>> pairs;
        int code;
    };
    // The outside file is named directly, through "..", as a file URL and with the dots written as
    // %2E. An escape that is cut short is refused as well. The last path is fine, but its id
    // belongs to a medium of another source.
    const std::vector<Case> cases = {
        {{{L"path", w(outside + "/keep.mp3")}}, VEK_R_ACCESSDENIED},
        {{{L"path", w(lib + "/../outside/keep.mp3")}}, VEK_R_ACCESSDENIED},
        {{{L"path", L"file://" + w(outside) + L"/keep.mp3"}}, VEK_R_ACCESSDENIED},
        {{{L"path", L"file://" + w(lib) + L"/%2E%2E/outside/keep.mp3"}}, VEK_R_ACCESSDENIED},
        {{{L"path", L"file://" + w(lib) + L"/bad%2"}}, VEK_R_ACCESSDENIED},
        {{{L"path", w(lib + "/Album/new.mp3")}, {L"kivMediumId", theirs}}, VEK_R_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        HeldVariant one, batch;
        // The pairs come from a vector here, and description() takes an initializer list, so the
        // array is filled by hand.
        VUtil::CreateArray(one.v, VT_VARIANT, static_cast<LONG>(c.pairs.size()));
        for (std::size_t i = 0; i < c.pairs.size(); ++i) {
            HeldVariant pair;
            texts(pair.v, {c.pairs[i].first, c.pairs[i].second});
            VUtil::PutElement_VARIANT(one.v, static_cast<LONG>(i), pair.v);
        }
        batchOf(batch.v, one.v);
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.pairs[0].second));
        // The refusal must come as the answer of the call in both modes, not only once queued work
        // is carried out.
        for (bool synchronous : {false, true}) {
            HeldVariant flag;
            flag.v.vt = VT_BOOL;
            flag.v.boolVal = synchronous ? VARIANT_TRUE : VARIANT_FALSE;
            EXPECT_EQ(call(L"AddMedia", {L"importer", batch.v, login, flag.v}), c.code);
        }
    }
    EXPECT_EQ(mediums(), before);
    // The refused request named this medium's id, so its source must still be the one that added
    // it.
    EXPECT_EQ(valueOfMedium(theirs, "source"), "someone");
    // Other URLs keep their scheme.
    HeldVariant web, batch;
    description(web.v, {{L"path", L"http://127.0.0.1/stream.mp3"}, {L"mediaType", L"audio.web"}});
    batchOf(batch.v, web.v);
    std::vector<std::wstring> ids;
    // An http address is no file, so the rule about the root folders doesn't apply. The title is
    // again the last part of the path without its extension.
    EXPECT_EQ(app->AddMedia(L"importer", batch.v, {login}, true, ids), 0);
    EXPECT_EQ(valueOfMedium(ids.at(0), "path"), "http://127.0.0.1/stream.mp3");
    EXPECT_EQ(valueOfMedium(ids.at(0), "title"), "stream");
}

TEST_F(RenamingTest, AddMediumTakesARecordingInTheRecordersFolderOnlyFromTheRecorder)
{
    // The recorder's folder is no root folder of the user, so this test is about the exception to
    // the folder rule.
    const std::string recordings = kiv::platform::wideToFileName(kiv::foundation::defaultRecordingFolders().at(0));
    std::filesystem::create_directories(recordings);
    put(recordings + "/show.ts", "recorded");
    struct Case {
        const wchar_t* sender;
        std::string path;
        int code;
    };
    // The first two cases differ only in the sender, which decides whether the recording is
    // accepted. The other two show that the recorder's name opens no further folder, not even by a
    // path that starts in its own and leaves it through "..".
    const Case cases[] = {
        {L"TzPVR", recordings + "/show.ts", 0},
        {L"Tester", recordings + "/show.ts", VEK_R_ACCESSDENIED},
        {L"TzPVR", outside + "/keep.mp3", VEK_R_ACCESSDENIED},
        {L"TzPVR", recordings + "/../../keep.mp3", VEK_R_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.sender) + " " + c.path);
        HeldVariant one, in, out;
        description(one.v, {{L"path", w(c.path)}, {L"mediaType", L"video.file.recorded"}});
        params(in.v, {L"PVR", one.v, Param::empty(), 1});
        const long long before = mediums();
        // ctl is called directly because the sender has to be given, and it changes from case to
        // case.
        EXPECT_EQ(ctl->call(L"AddMedium", in.v, &out.v, c.sender), c.code);
        // An accepted recording adds exactly one medium, and a refused one adds none.
        EXPECT_EQ(mediums(), before + (c.code == 0 ? 1 : 0));
    }
}

TEST_F(RenamingTest, AddMediaAnswersOneIdPerLoginAndMedium)
{
    // The second user's library has to exist before media can be added to it.
    ASSERT_EQ(app->buildDBScheme(L"bob"), S_OK);
    HeldVariant batch;
    VUtil::CreateArray(batch.v, VT_VARIANT, 3);
    for (LONG i = 0; i < 3; ++i) {
        HeldVariant one;
        description(one.v, {{L"path", L"http://127.0.0.1/radio" + std::to_wstring(i)}, {L"mediaType", L"audio.web"}});
        VUtil::PutElement_VARIANT(batch.v, i, one.v);
    }
    std::vector<std::wstring> added;
    for (bool synchronous : {true, false}) {
        std::vector<std::wstring> ids;
        EXPECT_EQ(app->AddMedia(L"radio", batch.v, {login, L"bob"}, synchronous, ids), 0);
        // Two logins times three media give six ids, in the asynchronous mode as well.
        EXPECT_EQ(ids.size(), 6u);
        if (synchronous) added = ids;
    }
    EXPECT_TRUE(log->mentions(L"Importing 3 media from source radio (synchronous)"));
    ASSERT_EQ(added.size(), 6u);
    auto bob = MediaAutoReleaseConnection::forLogin(L"bob");
    ASSERT_TRUE(bob && bob->connection);
    // The ids are grouped by login: 0 to 2 belong to the first user and 3 to 5 to bob, so added[3]
    // is looked up in bob's library.
    EXPECT_GT(CMedium(bob.get(), added[3]).getDBId(), 0);

    // Removed without a login list: from every user's library.
    HeldVariant yes, none;
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    // The batch carries no ids, so the media are matched by their paths and source. The empty
    // login list makes the removal reach both users.
    EXPECT_EQ(call(L"RemoveImportedMedia", {L"radio", batch.v, none.v, Param::empty(), yes.v}), 0);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(valueOfMedium(added[i], "path"), "");
        EXPECT_LE(CMedium(bob.get(), added[3 + i]).getDBId(), 0);
    }
}

TEST_F(RenamingTest, TheServiceLinkNeverActsForEveryUser)
{
    HeldVariant one, batch, ids, folders, in, out;
    description(one.v, {{L"path", w(lib + "/Album/a.mp3")}});
    batchOf(batch.v, one.v);
    texts(ids.v, {L"Kany"});
    texts(folders.v, {folder("Album")});
    const long long before = mediums();
    // Each service gets an empty login or an empty login list, with parameters that are otherwise
    // well formed. The entries refer to the variants above, which have to live until the loop has
    // ended.
    const std::vector<std::pair<const wchar_t*, std::vector<Param>>> cases = {
        {L"RenameMedium", {L"", L"Kany", L"x.mp3"}},
        {L"RenameFolder", {L"", folder("Album"), folder("Disc")}},
        {L"DeleteFolders", {L"", Param(folders.v)}},
        {L"DeleteMedia", {L"", Param(ids.v)}},
        {L"AddMedia", {L"importer", Param(batch.v), Param::empty()}},
        {L"AddMedium", {L"importer", Param(one.v), Param::empty()}},
        {L"RemoveImportedMedia", {L"importer", Param(batch.v), Param::empty()}},
        {L"RemoveImportedMedium", {L"importer", Param(one.v), Param::empty()}},
    };
    for (const auto& [service, parameters] : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(service));
        VariantClear(&in.v);
        VUtil::CreateArray(in.v, VT_VARIANT, static_cast<LONG>(parameters.size()));
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const Param& p = parameters[i];
            // Texts and variants are put into the array. An empty parameter gets no value, so its
            // element stays as the array was created.
            if (p.kind == Param::Text) VUtil::PutElement_wstring(in.v, static_cast<LONG>(i), p.text);
            if (p.kind == Param::Variant) VUtil::PutElement_VARIANT(in.v, static_cast<LONG>(i), *p.variant);
        }
        // The answer is 1 for every service, and the checks after the loop show that neither the
        // library nor the disk was touched.
        EXPECT_EQ(ctl->call(service, in.v, &out.v, L"myKIVClient"), 1);
    }
    EXPECT_EQ(mediums(), before);
    EXPECT_TRUE(present(lib + "/Album/a.mp3"));
    EXPECT_TRUE(present(lib + "/Album"));
}

// Linux lists each thread of the process as a directory in /proc/self/task. Names starting with a
// dot are the directory's own entries and are not counted. The result is 0 if the directory can't
// be opened.
int threadCount()
{
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

TEST_F(RenamingTest, CustomWebStreamsShareOneWorkerAndWebcamsAskForASnapshot)
{
    const int before = threadCount();
    HeldVariant batch;
    VUtil::CreateArray(batch.v, VT_VARIANT, 20);
    for (LONG i = 0; i < 20; ++i) {
        HeldVariant one;
        // The address holds a date field, and each stream has a number of its own, so the twenty
        // media have different paths.
        description(one.v, {{L"path", L"http://127.0.0.1:9/{yyyy}/" + std::to_wstring(i)},
                            {L"mediaType", L"video.web.custom"}, {L"login", login}});
        VUtil::PutElement_VARIANT(batch.v, i, one.v);
    }
    std::vector<std::wstring> ids;
    EXPECT_EQ(app->AddMedia(L"importer", batch.v, {login}, true, ids), 0);
    EXPECT_EQ(ids.size(), 20u);
    // Twenty streams may add at most one thread: their jobs wait in line for one worker.
    EXPECT_LE(threadCount() - before, 1);
    EXPECT_TRUE(app->waitWebStreamJobs(20000));
    EXPECT_EQ(app->webStreamJobs(), 0u);

    // A webcam asks the streaming service for a frame and writes no picture
    // beside its path; a recording of one does not ask.
    put(lib + "/cam", "device");
    HeldVariant cam, camBatch;
    description(cam.v, {{L"path", w(lib + "/cam")}, {L"mediaType", L"webcam.recorded"}});
    batchOf(camBatch.v, cam.v);
    // The recording has to be tried before the webcam. Once the webcam's request is in the log,
    // the check for its absence could no longer be made.
    EXPECT_EQ(app->AddMedia(L"importer", camBatch.v, {login}, false, ids), 0);
    EXPECT_FALSE(log->mentions(L"CamSnapshotToJpegBytes"));
    description(cam.v, {{L"path", w(lib + "/cam")}, {L"mediaType", L"webcam"}});
    batchOf(camBatch.v, cam.v);
    app->AddMedia(L"importer", camBatch.v, {login}, false, ids);
    EXPECT_TRUE(log->mentions(L"CamSnapshotToJpegBytes"));
    EXPECT_FALSE(present(lib + "/cam.jpg"));
}

TEST(WebStreamInfoQueue, RunsJobsInOrderOnOneThreadRefusesBeyondItsBoundAndDropsTheRestAtItsEnd)
{
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    std::atomic<int> ran{0};
    // The job holds the worker until release is set. It gives up after 2000 waits of a
    // millisecond, so a failing test ends instead of hanging.
    const auto blocking = [&] {
        started = true;
        for (int i = 0; i < 2000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ran;
    };
    // Returns once the blocking job is running, and then resets the flag so that the same helper
    // serves the second blocking job.
    const auto waitStarted = [&] {
        for (int i = 0; i < 2000 && !started.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        started = false;
    };
    std::vector<int> order;
    std::mutex orderLock;
    std::thread releaser;
    {
        // The bound of 3 is for waiting jobs, and the running one doesn't count. That is why the
        // first job must have started before the others are pushed: while waiting it would take
        // one of the three places.
        WebStreamInfoQueue queue(3);
        EXPECT_TRUE(queue.push(blocking));
        // The first job runs; three more wait, the fifth is refused.
        waitStarted();
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(queue.push([&, i] {
                std::lock_guard<std::mutex> lock(orderLock);
                order.push_back(i);
                ++ran;
            }));
        // All three places are taken, so the job is refused and must never run; ran would
        // otherwise reach 5 before the check for 4.
        EXPECT_FALSE(queue.push([&] { ++ran; }));
        // The size counts the running job too: one running and three waiting.
        EXPECT_EQ(queue.size(), 4u);
        release = true;
        EXPECT_TRUE(queue.waitIdle(10000));
        EXPECT_EQ(ran.load(), 4);
        // The order of pushing is kept, since one thread takes the jobs one after the other.
        EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

        // Jobs that still wait at the end are dropped, the running one finishes.
        release = false;
        queue.push(blocking);
        waitStarted();
        // This job waits behind the blocking one when the queue ends. Adding 100 would make it
        // plain in the final count if it ran after all.
        queue.push([&] { ran += 100; });
        // The end of the block destroys the queue and waits there for the running job, so this
        // thread can't set release itself. Another thread does so 50 milliseconds later.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release = true;
        });
    }
    releaser.join();
    // Four jobs of the first round and the second blocking one make 5. With the dropped job it
    // would be 105.
    EXPECT_EQ(ran.load(), 5);
}

} // namespace

namespace {

/// Hostile requests for the audit script, which traces this run: the folder
/// KIV_HOSTILE_VICTIM lies outside every root, KIV_HOSTILE_LIB is made a
/// second root holding "a.mp3" and the pre-existing target "taken.mp3".
TEST_F(RenamingTest, HostileRequestsForTheAudit)
{
    // Both variables are optional. Without them the test uses the fixture's outside folder and
    // makes a second folder of its own.
    const char* victimEnv = std::getenv("KIV_HOSTILE_VICTIM");
    const char* libEnv = std::getenv("KIV_HOSTILE_LIB");
    const std::string victim = victimEnv ? victimEnv : outside;
    std::string second = libEnv ? libEnv : root.path() + "/second";
    if (!libEnv) {
        ::mkdir(second.c_str(), 0755);
        put(second + "/a.mp3", "a");
        put(second + "/taken.mp3", "taken");
    }
    // With KIV_HOSTILE_LIB set the file's content isn't known here, so it is read now and compared
    // at the end.
    const std::string takenBefore = slurp(second + "/taken.mp3");
    ASSERT_TRUE(holder->connection->BeginTransaction());
    CUser user(login, L"", L"", L"", L"");
    std::vector<int64_t> removed;
    // The new root is written inside a transaction and committed before the app is used again.
    ASSERT_EQ(user.addRootPath(*holder, w(second), L"audio", removed), 0);
    ASSERT_TRUE(holder->connection->CommitTransaction());
    // The app keeps a table of root folders. It is cleared so that the root added directly through
    // CUser is taken into account.
    app->clearRootFolderTable();
    ::symlink(victim.c_str(), (lib + "/escape").c_str());

    const std::wstring id = add(second + "/a.mp3");
    ASSERT_FALSE(id.empty());
    const std::wstring v = w(victim);
    // The last part of the folder's path, needed to build targets that reach it through "..".
    const std::wstring name = w(victim.substr(victim.rfind('/') + 1));
    // The names are an existing file, steps to a parent folder and an absolute path. Just a
    // refusal is asked for, not a particular code.
    for (const std::wstring& target : {std::wstring(L"taken.mp3"), std::wstring(L"../taken.mp3"), v + L"/keep.mp3",
                                       L"../../" + name + L"/keep.mp3", std::wstring(L"..")})
        EXPECT_NE(call(L"RenameMedium", {login, id, target}), 0);
    // The sources reach the folder through the link, through "..", from within the album and with
    // an unknown root number.
    for (const std::wstring& from : {folder("escape"), folder("../" + kiv::platform::wideToUtf8(name)),
                                     folder("Album/../../" + kiv::platform::wideToUtf8(name)), L"999/x" + v})
        EXPECT_NE(call(L"RenameFolder", {login, from, folder("stolen")}), 0);
    HeldVariant folders;
    texts(folders.v, {folder("escape"), folder("escape/sub"), folder("../" + kiv::platform::wideToUtf8(name))});
    // The call answers 0 even when it removes none of the listed folders, so the check of the file
    // at the end is what counts.
    EXPECT_EQ(call(L"DeleteFolders", {login, folders.v}), 0);

    // Media whose stored or given paths name the victim.
    CMedium stray = created(L"audio.file");
    ASSERT_EQ(stray.setPropertyValue(L"path", v + L"/keep.mp3"), 0);
    ASSERT_EQ(stray.setPropertyValue(L"source", L"importer"), 0);
    CMedium linked = created(L"audio.file");
    ASSERT_EQ(linked.setPropertyValue(L"path", w(lib + "/escape/keep.mp3")), 0);
    HeldVariant ids, yes, logins;
    texts(ids.v, {stray.getKivId(), linked.getKivId()});
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(call(L"DeleteMedia", {login, ids.v, yes.v, yes.v}), 0);
    // DeleteMedia has let the stray medium go from the library, so another one with the same path
    // and source is needed for the removal that follows.
    CMedium again = created(L"audio.file");
    ASSERT_EQ(again.setPropertyValue(L"path", v + L"/keep.mp3"), 0);
    ASSERT_EQ(again.setPropertyValue(L"source", L"importer"), 0);
    HeldVariant first, secondPair, third, batch;
    // One description has a path only, one has the id of a medium stored with that same path, and
    // one has the id of the medium in the second root together with a foreign path. Only the last
    // medium's own file may be deleted.
    description(first.v, {{L"path", v + L"/keep.mp3"}});
    description(secondPair.v, {{L"kivMediumId", again.getKivId()}, {L"path", v + L"/keep.mp3"}});
    description(third.v, {{L"kivMediumId", id}, {L"path", v + L"/keep.mp3"}});
    VUtil::CreateArray(batch.v, VT_VARIANT, 3);
    VUtil::PutElement_VARIANT(batch.v, 0, first.v);
    VUtil::PutElement_VARIANT(batch.v, 1, secondPair.v);
    VUtil::PutElement_VARIANT(batch.v, 2, third.v);
    texts(logins.v, {login});
    EXPECT_EQ(call(L"RemoveImportedMedia", {L"importer", batch.v, logins.v, yes.v, yes.v}), 0);
    // These files don't exist yet. The refusal has to come from where the path leads, even if
    // there is nothing there to be opened.
    for (const std::wstring& path : {v + L"/keep.mp3", L"file://" + v + L"/new.mp3", w(lib + "/escape/new.mp3"),
                                     w(lib) + L"/../" + name + L"/new.mp3"}) {
        HeldVariant one, added;
        description(one.v, {{L"path", path}, {L"mediaType", L"webcam"}});
        batchOf(added.v, one.v);
        EXPECT_EQ(call(L"AddMedia", {L"importer", added.v, logins.v, yes.v}), VEK_R_ACCESSDENIED);
    }
    // The medium's own file went with its removal above; the target stays.
    EXPECT_FALSE(present(second + "/a.mp3"));
    // The rename onto this name was refused above, so its content must be what it was at the
    // start.
    EXPECT_EQ(slurp(second + "/taken.mp3"), takenBefore);
    EXPECT_TRUE(present(victim + "/keep.mp3"));
}

} // namespace

namespace {

/// With the real folder monitors and the indexing side running, the
/// library's own renames and deletions end with the disk and the library
/// agreeing: one medium per file, under its new path.
TEST_F(RenamingTest, MonitoredFoldersAgreeWithTheDiskAfterOwnRenamesAndDeletions)
{
    ::mkdir((lib + "/Album/Live").c_str(), 0755);
    put(lib + "/Album/Live/b.mp3", "b");
    put(lib + "/gone.mp3", "gone");
    const std::wstring a = add(lib + "/Album/a.mp3");
    const std::wstring b = add(lib + "/Album/Live/b.mp3");
    const std::wstring gone = add(lib + "/gone.mp3");
    // Monitoring is switched on before the monitors are started, and the media are added before
    // both. What the monitors see are the renames and the deletion below.
    app->setMonitoringEnabled(true);
    ASSERT_EQ(app->startMonitors(), 0);
    ASSERT_EQ(app->getMonitoredFolders(), std::vector<std::wstring>{w(lib)});
    ASSERT_EQ(app->startUpdate(true), 0);

    EXPECT_EQ(call(L"RenameMedium", {login, a, L"renamed.mp3"}), 0);
    // The first file moves twice, to Album/renamed.mp3 and then to Disc/renamed.mp3, so a monitor
    // can report a path that is already out of date.
    EXPECT_EQ(call(L"RenameFolder", {login, folder("Album"), folder("Disc")}), 0);
    HeldVariant ids, yes;
    texts(ids.v, {gone});
    yes.v.vt = VT_BOOL;
    yes.v.boolVal = VARIANT_TRUE;
    EXPECT_EQ(call(L"DeleteMedia", {login, ids.v, yes.v, yes.v}), 0);
    // Whatever the monitors saw is applied with the next commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(call(L"PushCommit", {}), 0);
    // Polls for up to 3 seconds, 300 times 10 milliseconds, and goes on as soon as the medium is
    // found under its new path.
    for (int i = 0; i < 300 && mediaAt(lib + "/Disc/renamed.mp3") != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A late report could still add a second medium after the count has reached 1, so some more
    // time is given before the scan is stopped and the counting starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    app->stopScan(true);

    // Exactly one is asked for: 0 would mean that the medium was lost, and 2 that a monitor added
    // the renamed file a second time.
    EXPECT_EQ(mediaAt(lib + "/Disc/renamed.mp3"), 1);
    EXPECT_EQ(mediaAt(lib + "/Disc/Live/b.mp3"), 1);
    EXPECT_EQ(mediaAt(lib + "/Album/a.mp3"), 0);
    // The path between the two renames must not be left behind as a medium either.
    EXPECT_EQ(mediaAt(lib + "/Album/renamed.mp3"), 0);
    EXPECT_EQ(mediaAt(lib + "/Album/Live/b.mp3"), 0);
    EXPECT_EQ(mediaAt(lib + "/gone.mp3"), 0);
    // The ids from before the renames still name the media, so they were moved and not removed and
    // added anew.
    EXPECT_EQ(valueOfMedium(a, "path"), lib + "/Disc/renamed.mp3");
    EXPECT_EQ(valueOfMedium(b, "path"), lib + "/Disc/Live/b.mp3");
    EXPECT_TRUE(present(lib + "/Disc/renamed.mp3"));
    EXPECT_FALSE(present(lib + "/gone.mp3"));
}

} // namespace

#include "kiv/store/MediaTextHelpers.h"
#include "kiv/store/ILibrarySatellite.h"

namespace {

/// The streaming service as the library reaches it: it records the
/// requests; GetUrlStreamInfo knows only yesterday's address of a stream.
class StreamInfoStandIn : public ILibrarySatellite {
public:
    // One request as it came in: the service, its first two parameters as texts, and the flags.
    struct Sent {
        std::wstring service, first, second;
        VEKFLAGS flags;
    };
    LONG connectToDirectory(const std::wstring&) override { return 0; }
    void notifyPlaylistChanged(const std::wstring&, const std::wstring&) override {}
    void shutdown() override {}
    HRESULT request(const std::wstring&, const std::wstring& service, const VARIANT* in, VARIANT* out,
                    VEKFLAGS flags, VARIANT* returnCode) override
    {
        Sent sent{service, {}, {}, flags};
        // Fewer than two parameters leave both texts empty; such a request is recorded by its
        // service name and flags.
        if (in && VUtil::GetArrayLengthEmpty(*in) > 1) {
            sent.first = VUtil::GetElementWString(*in, 0);
            sent.second = VUtil::GetElementWString(*in, 1);
        }
        {
            // Requests can come from the worker of the web streams while the test reads the list.
            // The lock is held only for the insertion, not while the answer is built.
            std::lock_guard<std::mutex> lock(m_lock);
            m_sent.push_back(sent);
        }
        if (out) {
            HeldVariant answer;
            const bool known = service == L"GetUrlStreamInfo" && sent.first == yesterdayUrl;
            // A known address gets the code 0 and four pairs: x, y, duration and vcodec. Any other
            // request gets the code alone, so it succeeds without telling anything about the
            // stream.
            VUtil::CreateArray(answer.v, VT_VARIANT, known ? 5 : 1);
            VUtil::PutElement_long(answer.v, 0, 0);
            if (known) {
                const std::pair<const wchar_t*, LONG> numbers[] = {{L"x", 640}, {L"y", 480}, {L"duration", 0}};
                for (LONG i = 0; i < 3; ++i) {
                    HeldVariant pair;
                    VUtil::CreateArray(pair.v, VT_VARIANT, 2);
                    VUtil::PutElement_wstring(pair.v, 0, numbers[i].first);
                    VUtil::PutElement_long(pair.v, 1, numbers[i].second);
                    VUtil::PutElement_VARIANT(answer.v, i + 1, pair.v);
                }
                HeldVariant pair;
                texts(pair.v, {L"vcodec", L"h264"});
                VUtil::PutElement_VARIANT(answer.v, 4, pair.v);
            }
            VariantClear(out);
            // The answer is wrapped in an outer array of one element, separate from the return
            // code that is filled in below.
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(*out, 0, answer.v);
        }
        if (returnCode) {
            VariantClear(returnCode);
            VUtil::PutSingleRetcode(*returnCode, 0);
        }
        return 0;
    }
    std::vector<Sent> taken()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Answers a copy and keeps the list, so reading doesn't forget the requests.
        return m_sent;
    }
    // It is read without the lock, so it has to be set before the object is attached and requests
    // can come in.
    std::wstring yesterdayUrl;

private:
    std::mutex m_lock;
    std::vector<Sent> m_sent;
};

TEST_F(RenamingTest, AWebStreamLearnsItsFactsFromYesterdaysAddressAndAWebcamAsksForItsFrame)
{
    auto standIn = std::make_unique<StreamInfoStandIn>();
    // Taken before the move below, after which the app owns the object. The pointer serves to read
    // the recorded requests.
    StreamInfoStandIn* streamer = standIn.get();
    const std::wstring address = L"http://127.0.0.1/news-{yyyymmdd}.ts";
    CStdStr<wchar_t> today(address.c_str()), yesterday(address.c_str());
    // The fields are replaced in place, so two copies of the address are needed: false fills in
    // today's date and true yesterday's.
    substituteDateFields(today, false);
    substituteDateFields(yesterday, true);
    streamer->yesterdayUrl = yesterday.c_str();
    app->attachSatellite(std::move(standIn));
    // Maps from before would otherwise mix with the UPDATE_FILE map that is looked for below.
    clearPropertyQueue();

    HeldVariant stream, cam, batch;
    description(stream.v, {{L"path", address}, {L"mediaType", L"video.web.custom"}, {L"login", login}});
    description(cam.v, {{L"path", L"http://127.0.0.1/cam.mjpg"}, {L"mediaType", L"webcam"}});
    VUtil::CreateArray(batch.v, VT_VARIANT, 2);
    VUtil::PutElement_VARIANT(batch.v, 0, stream.v);
    VUtil::PutElement_VARIANT(batch.v, 1, cam.v);
    std::vector<std::wstring> ids;
    ASSERT_EQ(app->AddMedia(L"importer", batch.v, {login}, true, ids), 0);
    ASSERT_EQ(ids.size(), 2u);
    // The stream is asked about on the worker, so the recorded requests are complete only after
    // its jobs are done.
    ASSERT_TRUE(app->waitWebStreamJobs(20000));

    std::vector<std::wstring> asked;
    bool snapshot = false;
    for (const auto& sent : streamer->taken()) {
        if (sent.service == L"GetUrlStreamInfo") asked.push_back(sent.first);
        // The request for a frame has to name the login and the webcam's id, and be asynchronous
        // so that adding the medium doesn't wait for a picture.
        if (sent.service == L"CamSnapshotToJpegBytes")
            snapshot = sent.first == login && sent.second == ids[1] && (sent.flags & VEK_ASYNCHRONOUS);
    }
    // Today's address is tried first. It brings no facts, so yesterday's is asked next, and
    // nothing after that.
    EXPECT_EQ(asked, (std::vector<std::wstring>{today.c_str(), yesterday.c_str()}));
    EXPECT_TRUE(snapshot);
    VectorInfo_s map, update;
    while (takePropertyQueue(map, 100))
        if (map.count(L"UPDATE_FILE")) update = map;
    // The update names the medium by its address with the date field still in it, as it was added,
    // not by the dated address that answered.
    EXPECT_EQ(update[L"path"], address);
    // The service's x and y arrive as width and height.
    EXPECT_EQ(update[L"width"], L"640");
    EXPECT_EQ(update[L"height"], L"480");
    EXPECT_EQ(update[L"vcodec"], L"h264");
    // A duration of 0 is left out of the update. count() is used because operator[] would insert
    // the missing name.
    EXPECT_EQ(update.count(L"duration"), 0u);
    // Shutdown joins the worker; later streams queue nothing.
    app->shutdown();
    EXPECT_EQ(app->webStreamJobs(), 0u);
    // The shutdown closed the process-wide queue; the next test starts with it open.
    resetPropertyQueueAbort();
}

} // namespace
