// The satellite's root folder, extension, scan and file services on a built
// library: the answers that are served, the rescans that are queued, and the
// services whose operations are not there yet.
#include "FileManagerTestSupport.h"

#include "kiv/indexing/DatabaseUpdatePending.h"
#include "kiv/store/PropertyQueue.h"

namespace {


class SatelliteFilesTest : public FileManagerTest {
protected:
    std::wstring rootId()
    {
        CUser user(login, L"", L"", L"", L"");
        return std::to_wstring(user.getRootFolders(L"").at(w(lib)).begin()->second);
    }
    /// The paths of the ADD_FILE maps queued within a few seconds.
    std::vector<std::string> queuedFiles()
    {
        EXPECT_TRUE(app->waitFolderScans(20000));
        std::vector<std::string> paths;
        VectorInfo_s map;
        while (takePropertyQueue(map, 100))
            if (map.count(L"ADD_FILE")) paths.push_back(kiv::platform::wideToUtf8(map[L"path"]));
        std::sort(paths.begin(), paths.end());
        return paths;
    }
};

TEST_F(SatelliteFilesTest, RootFoldersAndExtensionsAreAnswered)
{
    HeldVariant out;
    ASSERT_EQ(call(L"GetRootFolders", {login}, &out.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 1);
    std::wstring path, value;
    VUtil::GetPair(out.v, 0, path, value);
    EXPECT_EQ(path, w(lib));
    EXPECT_EQ(value, rootId() + L"/lib");
    // Without folders of that type the answer stays untouched.
    HeldVariant none;
    EXPECT_EQ(call(L"GetRootFolders", {login, L"video"}, &none.v), 0);
    EXPECT_EQ(none.v.vt, VT_EMPTY);

    ASSERT_EQ(call(L"GetExtensions", {login, L"audio"}, &out.v), 0);
    bool mp3 = false;
    for (LONG i = 0; i < VUtil::GetArrayLength(out.v); ++i) mp3 = mp3 || VUtil::GetElementWString(out.v, i) == L".mp3";
    EXPECT_TRUE(mp3);
    EXPECT_EQ(call(L"GetExtensions", {5}), 1);
}

TEST_F(SatelliteFilesTest, ScanFolderAndScanFileQueueTheFolderOfTheirRoot)
{
    ::mkdir((lib + "/Album").c_str(), 0755);
    put(lib + "/Album/one.mp3", "1");
    put(lib + "/top.mp3", "2");
    setDatabaseUpdatePending(0);
    EXPECT_EQ(call(L"ScanFolder", {login, rootId() + L"/Album", L"kivLogin"}), 0);
    EXPECT_EQ(getDatabaseUpdatePending(), 1);
    EXPECT_EQ(queuedFiles(), (std::vector<std::string>{lib + "/Album/one.mp3"}));
    EXPECT_EQ(call(L"ScanFolder", {login, L"999/Album", L"kivLogin"}), 404);
    EXPECT_EQ(call(L"ScanFolder", {login, rootId() + L"/missing", L"kivLogin"}), 404);

    // A file's folder is rescanned for the logins whose roots hold it.
    EXPECT_EQ(call(L"ScanFile", {w(lib + "/top.mp3")}), 0);
    const auto queued = queuedFiles();
    EXPECT_NE(std::find(queued.begin(), queued.end(), lib + "/top.mp3"), queued.end());
    EXPECT_EQ(call(L"ScanFile", {w(outside + "/keep.mp3")}), 404);
    EXPECT_EQ(call(L"ScanFile", {L"nowhere"}), 404);
    EXPECT_TRUE(queuedFiles().empty());
    EXPECT_EQ(call(L"ScanFile", {7}), 1);
}

TEST_F(SatelliteFilesTest, FileServicesAnswerUnknownTargetsAndCheckTheirParametersFirst)
{
    HeldVariant logins, pairs, pair, folders;
    texts(logins.v, {login});
    texts(folders.v, {w(lib)});
    texts(pair.v, {L".xyz", L"audio"});
    VUtil::CreateArray(pairs.v, VT_VARIANT, 1);
    VUtil::PutElement_VARIANT(pairs.v, 0, pair.v);
    // A disk path is no virtual path: nothing is renamed or removed.
    EXPECT_EQ(call(L"RenameMedium", {login, L"K1", L"new"}), 404);
    EXPECT_EQ(call(L"DeleteFolders", {login, Param(folders.v)}), 0);
    EXPECT_EQ(call(L"RenameFolder", {login, w(lib), L"new"}), 404);
    EXPECT_TRUE(CFileTools(CStdStr<wchar_t>(w(lib))).exists());
    // Parameters are still checked first.
    EXPECT_EQ(call(L"AddRootFolder", {login, 3, L"audio"}), 1);
    EXPECT_EQ(call(L"DeleteFolders", {login, w(lib)}), 1);
    EXPECT_EQ(call(L"RenameFolder", {login, w(lib)}), 1);

    // Imported media are refreshed by the next indexing run.
    setDatabaseUpdatePending(0);
    EXPECT_EQ(call(L"RefreshFolder", {login, L"X/iTunes/Music"}), 0);
    EXPECT_EQ(getDatabaseUpdatePending(), 1);
}

} // namespace
