// The folder source over real trees, real library files and the real sink.
#include "IndexingTestSupport.h"

#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/indexing/Win32FileSystemMediaSource.h"

#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/store/CUser.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include <filesystem>
#include <fstream>

using kiv::platform::fileNameToWide;

namespace {

// Gives each test its own folder tree and a user, alice, whose roots point into it. A test builds
// files with make, registers folders with addRoot, runs a pass and then compares the drained queue
// entries with paths built by at.
class FolderSourceTest : public TwoLoginTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below use its folder and its connection
        // manager.
        TwoLoginTest::SetUp();
        tree = folderBytes + "/../tree";
        std::filesystem::create_directories(tree);
        // canonical needs an existing path, hence the folder is created first. It removes the ".."
        // and any links, so that paths built from tree can be compared as text with those the walk
        // reports.
        tree = std::filesystem::canonical(tree).string();
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        CUser user(L"alice", L"", L"", L"", L"");
        ASSERT_EQ(user.addDefaultExtensions(holder), 0);
    }
    void make(const std::string& relative) const
    {
        const std::filesystem::path path(tree + "/" + relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    // The relative path must begin with a slash here, as it is appended directly; make and at add
    // the slash themselves. A failed ASSERT leaves only this helper, and the calling test goes on.
    void addRoot(const std::string& relative, const wchar_t* type)
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        std::vector<int64_t> removed;
        CUser user(L"alice", L"", L"", L"", L"");
        ASSERT_EQ(user.addRootPath(holder, fileNameToWide(tree + relative), type, removed), 0);
    }
    std::unique_ptr<FileSystemMediaSource> aliceSource()
    {
        return FileSystemMediaSource::create(app.get(), {CUser(L"alice", L"", L"", L"", L"")});
    }
    // One pass on the source's own thread.
    static void pass(FileSystemMediaSource& source, int number)
    {
        source.setPass(number);
        source.startScanThread();
        source.joinScanThread();
    }
    static std::vector<VectorInfo_s> drain()
    {
        std::vector<VectorInfo_s> maps;
        VectorInfo_s map;
        while (takePropertyQueue(map, 1))
            maps.push_back(map);
        return maps;
    }
    // Lists the path of each entry that carries the key, in queue order. An entry without a path
    // yields an empty string, so the length of the list is still the number of matching entries.
    static std::vector<std::wstring> withKey(const std::vector<VectorInfo_s>& maps, const wchar_t* key)
    {
        std::vector<std::wstring> paths;
        for (const VectorInfo_s& m : maps)
            if (m.count(key))
                paths.push_back(m.count(L"path") ? m.at(L"path") : L"");
        return paths;
    }
    // Uses the same conversion as addRoot, so names that are not valid UTF-8 are compared in the
    // same wide form.
    std::wstring at(const std::string& relative) const { return fileNameToWide(tree + "/" + relative); }
    std::string tree;
};

} // namespace

TEST_F(FolderSourceTest, WalksRootsByTypeInNameOrderWithoutHiddenOrOverLongPaths)
{
    make("music/b.mp3");
    make("music/a.MP3");
    make("music/cover.jpg");           // a photo in an audio-only root
    make("music/.hidden/h.mp3");
    // The bytes ff fe cannot occur in UTF-8. The name must survive the conversion to wide text and
    // back, or the file could be listed but not opened again further down.
    make("music/\xff\xfe-raw.mp3");    // not UTF-8
    make("music/noext");
    // A file path of exactly 260 characters and one of 259.
    const std::size_t base = fileNameToWide(tree + "/music/deep/").size();
    // The 4 stands for the length of ".mp3". With a base of 60, the name has 195 letters plus 4,
    // and 60 + 199 gives 259. The subtraction is unsigned, so base must not exceed 255.
    const std::string f259 = "music/deep/" + std::string(259 - base - 4, 'x') + ".mp3";
    const std::string f260 = "music/deep/" + std::string(260 - base - 4, 'y') + ".mp3";
    make(f259);
    make(f260);
    make("photos/p.jpg");
    // The link leads back into its own parent. Following it would list the same files again under
    // music/loop, which the exact list below rules out.
    std::filesystem::create_directory_symlink(tree + "/music", tree + "/music/loop");
    addRoot("/music", L"audio");
    addRoot("/photos", L"photo");

    auto source = aliceSource();
    pass(*source, 1);
    const std::vector<VectorInfo_s> maps = drain();
    const std::vector<std::wstring> added = withKey(maps, L"ADD_FILE");
    // Files and folders are ordered together by name, so the file in deep comes between b.mp3 and
    // the raw name. The path of 260 characters is left out while the one of 259 is kept.
    EXPECT_EQ(added, (std::vector<std::wstring>{at("music/a.MP3"), at("music/b.mp3"), at(f259),
                                                at("music/\xff\xfe-raw.mp3"), at("photos/p.jpg")}));
    for (const VectorInfo_s& m : maps) {
        if (!m.count(L"ADD_FILE")) continue;
        EXPECT_EQ(m.at(L"kivLogin"), L"alice");
        // A time such as "2020-01-01 00:00:00" has 10 + 1 + 8 = 19 characters.
        EXPECT_EQ(m.at(L"lastModified").size(), 19u);
        EXPECT_EQ(m.at(L"mediaType"), m.at(L"path") == at("photos/p.jpg") ? L"photo.file" : L"audio.file");
    }
    // The walked name opens again.
    EXPECT_TRUE(std::ifstream(kiv::platform::wideToFileName(at("music/\xff\xfe-raw.mp3"))).good());
    // Roots, then the deletions and the end of the user, then the source.
    ASSERT_GE(maps.size(), 3u);
    EXPECT_EQ(maps[maps.size() - 3], (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));
    EXPECT_EQ(maps[maps.size() - 2].at(L"DELETE_USER_SETTING"), L"DELETE_USER_SETTING");
    EXPECT_EQ(maps.back(), (VectorInfo_s{{L"DB_UPDATED", L"DB_UPDATED"}}));

    // The setting is written before a new source is created. Draining took the first pass's
    // entries away unapplied, so the files still count as new and come as ADD_FILE again.
    kiv::platform::Registry().setValue("Software\\Dorvane\\Kiv\\KivMedia", "showHidden", kiv::platform::kRegSz,
                                       kiv::platform::Registry::encodeString(L"true"));
    auto shown = aliceSource();
    pass(*shown, 1);
    const std::vector<std::wstring> withHidden = withKey(drain(), L"ADD_FILE");
    EXPECT_NE(std::find(withHidden.begin(), withHidden.end(), at("music/.hidden/h.mp3")), withHidden.end());
}

TEST_F(FolderSourceTest, SecondRunLinksKeepsAndDeletesOnlyWhatWasRead)
{
    make("music/keep.mp3");
    make("music/gone.mp3");
    make("music/sub/s.mp3");
    make("other/o.mp3");
    addRoot("/music", L"audio");
    addRoot("/other", L"audio");
    // The sink must run during the first pass: only once its entries are applied are the files
    // known to the second one. The four media are keep, gone, s and o.
    media->start();
    auto source = aliceSource();
    pass(*source, 1);
    ASSERT_TRUE(waitApplied());
    ASSERT_EQ(mediums(alice), 4);

    // A vanished file, an unreadable sub-folder and a root that is gone.
    std::filesystem::remove(tree + "/music/gone.mp3");
    // The file o.mp3 still exists under another name, but its root cannot be read any more. Its
    // absence from the walk must not count as a deletion.
    std::filesystem::rename(tree + "/other", tree + "/other.off");
    std::filesystem::permissions(tree + "/music/sub", std::filesystem::perms::none);
    // Permissions do not stop a privileged account from reading, so the test probes the real
    // effect and adapts its last check to it.
    const bool subUnreadable = !std::ifstream(tree + "/music/sub/s.mp3").good();
    // The sink is stopped so that it cannot take the entries of the second pass before drain does.
    // The queue is then cleared and its abort flag reset, to start that pass from a clean state.
    media->shutdown();
    clearPropertyQueue();
    resetPropertyQueueAbort();
    pass(*source, 1);
    // Access is restored before any check can end the test, so that the folder can be entered and
    // removed again.
    std::filesystem::permissions(tree + "/music/sub", std::filesystem::perms::owner_all);
    const std::vector<VectorInfo_s> maps = drain();
    // Of the three files that were not seen, only gone.mp3 lay in a folder that was read, so it
    // alone is deleted.
    EXPECT_EQ(withKey(maps, L"DELETE_FILE"), std::vector<std::wstring>{at("music/gone.mp3")});
    EXPECT_EQ(withKey(maps, L"LINK_USER_MEDIUM").front(), at("music/keep.mp3"));
    EXPECT_TRUE(withKey(maps, L"ADD_FILE").empty());
    if (!subUnreadable) {
        EXPECT_EQ(withKey(maps, L"LINK_USER_MEDIUM").size(), 2u) << "root reads every folder";
    }
}

// A rebuild asks for a full rescan: the next run reads every file again, as
// new, so that what the indexing learnt since reaches the media stored
// before; the run then clears the request.
TEST_F(FolderSourceTest, AFullRescanReadsEveryKnownFileAgain)
{
    make("music/keep.mp3");
    addRoot("/music", L"audio");
    media->start();
    auto source = aliceSource();
    pass(*source, 1);
    ASSERT_TRUE(waitApplied());
    media->shutdown();
    clearPropertyQueue();
    resetPropertyQueueAbort();
    {
        MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
        // Without this request the second pass would report keep.mp3 as LINK_USER_MEDIUM, as in
        // the test before. With it, the known file comes as ADD_FILE and is neither linked nor
        // deleted.
        ASSERT_EQ(CUser(L"alice", L"", L"", L"", L"").setSetting(holder, L"FullScan", L"FullScan"), 0);
    }
    pass(*source, 1);
    const std::vector<VectorInfo_s> maps = drain();
    EXPECT_EQ(withKey(maps, L"ADD_FILE"), std::vector<std::wstring>{at("music/keep.mp3")});
    EXPECT_TRUE(withKey(maps, L"LINK_USER_MEDIUM").empty());
    EXPECT_TRUE(withKey(maps, L"DELETE_FILE").empty());
    bool cleared = false;
    // The key test guards the lookup, because at throws on a missing key. Each DELETE_USER_SETTING
    // entry examined here must therefore carry a SETTING_NAME.
    for (const VectorInfo_s& m : maps)
        cleared = cleared || (m.count(L"DELETE_USER_SETTING") && m.at(L"SETTING_NAME") == L"FullScan");
    EXPECT_TRUE(cleared);
}

TEST_F(FolderSourceTest, StopStillReportsAndLeavesKnownMedia)
{
    for (int i = 0; i < 200; ++i)
        make("music/f" + std::to_string(i) + ".mp3");
    addRoot("/music", L"audio");
    auto source = aliceSource();
    // This file is known but was never created, so a stopped pass has something it could wrongly
    // report as deleted.
    source->setKnownMedia({{at("x.mp3"), {{L"lastModified", L"2020-01-01 00:00:00"}}}});
    // The stop comes before setPass and scan, so neither of them may clear it. Otherwise the 200
    // files would show up as entries.
    source->stopScan();
    source->setPass(1);
    source->scan(); // stopped before the first user: no walk
    const std::vector<VectorInfo_s> maps = drain();
    // One entry means that even the user's commit and closing setting entry are missing; just the
    // source's final report remains.
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0], (VectorInfo_s{{L"DB_UPDATED", L"DB_UPDATED"}}));
    EXPECT_TRUE(withKey(maps, L"DELETE_FILE").empty());
}
