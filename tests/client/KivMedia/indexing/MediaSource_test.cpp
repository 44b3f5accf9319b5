// Classification, pushes and deletions of a media source, on the real queue.
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/MediaSource.h"

#include "kiv/store/PropertyQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A source without an app whose scan finds nothing: the tests hand records to onMedium themselves.
// The handler list is made public so that a test can replace it.
class ListSource : public MediaSource {
public:
    ListSource() : MediaSource(nullptr, {}) {}
    void scan() override {}
    using MediaSource::handlers;
};

// Accepts every file, sets one property and counts its runs.
class SettingHandler : public MediaHandler {
public:
    SettingHandler(std::wstring name, std::wstring value, bool fail = false)
        : m_name(std::move(name)), m_value(std::move(value)), m_fail(fail) {}
    bool canHandle(const FileRecord&) override { return true; }
    void processMetadata(FileRecord& record) override
    {
        // Counted before the throw, so a failing run counts as well.
        ++runs;
        if (m_fail) throw std::runtime_error("broken tag");
        record.properties[m_name] = m_value;
    }
    int runs{0};

private:
    std::wstring m_name, m_value;
    bool m_fail;
};

// The property queue is global to the process, so it is emptied before and after each test. Pass 1
// is the one that pushes maps; pass 0 only counts.
class MediaSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearPropertyQueue();
        resetPropertyQueueAbort();
        source.setPass(1);
    }
    void TearDown() override { clearPropertyQueue(); }
    static std::vector<VectorInfo_s> drain()
    {
        // Takes maps until none is left and returns them in the order they were pushed, which the
        // tests rely on when they index the result. The queue is empty afterwards.
        std::vector<VectorInfo_s> maps;
        VectorInfo_s map;
        while (takePropertyQueue(map, 1))
            maps.push_back(map);
        return maps;
    }
    static FileRecord file(const std::wstring& path, const std::wstring& modified)
    {
        return FileRecord{path, {{L"kivLogin", L"alice"}, {L"mediaType", L"audio.file"}, {L"lastModified", modified}}};
    }
    ListSource source;
};

} // namespace

TEST_F(MediaSourceTest, NewChangedUnchangedAndRepeated)
{
    // Stored media are keyed by path, and lastModified is the value that decides between unchanged
    // and changed.
    source.setKnownMedia({{L"/m/same.mp3", {{L"path", L"/m/same.mp3"}, {L"lastModified", L"2020-01-02 03:04:05"}}},
                          {L"/m/sec.mp3", {{L"path", L"/m/sec.mp3"}, {L"lastModified", L"2020-01-02 03:04:05"}}},
                          {L"/m/bad.mp3", {{L"path", L"/m/bad.mp3"}, {L"lastModified", L"garbage"}}}});
    FileRecord same = file(L"/m/same.mp3", L"2020-01-02 03:04:05");
    // One second later than the stored time, the smallest step this text can show, and already
    // enough for an update.
    FileRecord sec = file(L"/m/sec.mp3", L"2020-01-02 03:04:06");
    FileRecord bad = file(L"/m/bad.mp3", L"2020-01-02 03:04:05");
    FileRecord fresh = file(L"/m/new.mp3", L"2020-01-02 03:04:05");
    // The same path and time as the first record. The first offer uses up the known entry, so this
    // one finds none and is pushed as an addition.
    FileRecord again = file(L"/m/same.mp3", L"2020-01-02 03:04:05");
    for (FileRecord* r : {&same, &sec, &bad, &fresh, &again})
        source.onMedium(*r);

    const std::vector<VectorInfo_s> maps = drain();
    ASSERT_EQ(maps.size(), 5u);
    // Compared as a whole map: an unchanged file sends only what is needed to link it to the
    // login, and none of its other properties such as mediaType.
    EXPECT_EQ(maps[0], (VectorInfo_s{{L"LINK_USER_MEDIUM", L"LINK_USER_MEDIUM"}, {L"path", L"/m/same.mp3"},
                                     {L"kivLogin", L"alice"}, {L"FORCE_RELINK", L"FORCE_RELINK"}}));
    EXPECT_EQ(maps[1].at(L"UPDATE_FILE"), L"UPDATE_FILE");
    EXPECT_EQ(maps[1].at(L"path"), L"/m/sec.mp3");
    EXPECT_EQ(maps[2].count(L"UPDATE_FILE"), 1u) << "an unreadable stored time counts as changed";
    EXPECT_EQ(maps[3].at(L"ADD_FILE"), L"ADD_FILE");
    // Only what the source and the handlers set: no empty playlist keys.
    EXPECT_EQ(maps[3].count(L"ADD_PLAYLIST"), 0u);
    EXPECT_EQ(maps[3].count(L"ADD_PLAYLIST_TRACK"), 0u);
    EXPECT_EQ(maps[4].at(L"ADD_FILE"), L"ADD_FILE") << "the second offer of a path is new";
    // The new file and the repeated one make two additions, the later second and the unreadable
    // time two updates. The link of the unchanged file counts in neither.
    EXPECT_EQ(source.statistics().addedPerUser, 2u);
    EXPECT_EQ(source.statistics().updatedPerUser, 2u);
}

TEST_F(MediaSourceTest, HandlersRunInOrderAndPlaylistTracksAreNotFiles)
{
    auto first = std::make_unique<SettingHandler>(L"title", L"one");
    auto broken = std::make_unique<SettingHandler>(L"x", L"x", true);
    auto track = std::make_unique<SettingHandler>(L"ADD_PLAYLIST_TRACK", L"1");
    auto second = std::make_unique<SettingHandler>(L"title", L"two");
    // Plain pointers are taken before the handlers are moved into the source, which owns them from
    // then on. They stay valid as long as its list is not changed.
    SettingHandler* seen[] = {first.get(), broken.get(), track.get(), second.get()};
    // Emptied first, so that only the four handlers below run and in exactly this order.
    source.handlers().clear();
    source.handlers().push_back(std::move(first));
    source.handlers().push_back(std::move(broken));
    source.handlers().push_back(std::move(track));
    source.handlers().push_back(std::move(second));

    FileRecord r = file(L"/m/list.m3u", L"2020-01-02 03:04:05");
    source.onMedium(r);
    const std::vector<VectorInfo_s> maps = drain();
    // The second handler throws, yet the later ones still run and the record is still pushed once.
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].at(L"title"), L"two") << "a later handler overwrites";
    // The key set by the third handler decides: a record with ADD_PLAYLIST_TRACK is pushed as it
    // is, without a file command and without being counted as an addition.
    EXPECT_EQ(maps[0].count(L"ADD_FILE"), 0u);
    EXPECT_EQ(maps[0].count(L"ADD_PLAYLIST"), 0u);
    EXPECT_EQ(source.statistics().addedPerUser, 0u);
    for (SettingHandler* h : seen)
        EXPECT_EQ(h->runs, 1);
}

TEST_F(MediaSourceTest, UnseenKnownFilesAreDeletedOnceThenCommitted)
{
    // Of these five, one is offered by onMedium and one is marked by markSeenUnder, which leaves
    // three to delete.
    source.setKnownMedia({{L"/m/a.mp3", {{L"lastModified", L"2020-01-02 03:04:05"}}},
                          {L"/m/gone1.mp3", {{L"lastModified", L"2020-01-02 03:04:05"}}},
                          {L"/m/gone2.mp3", {{L"lastModified", L"2020-01-02 03:04:05"}}},
                          {L"/off/k.mp3", {{L"lastModified", L"2020-01-02 03:04:05"}}},
                          {L"/offline.mp3", {{L"lastModified", L"2020-01-02 03:04:05"}}}});
    FileRecord a = file(L"/m/a.mp3", L"2020-01-02 03:04:05");
    source.onMedium(a);
    EXPECT_EQ(source.markSeenUnder(L"/off"), 1u) << "a sibling with the same prefix is not under it";
    // Throws away the link map of the offered file, so that the next drain holds only what
    // pushDeletions pushed.
    drain();
    source.pushDeletions(L"alice");
    const std::vector<VectorInfo_s> maps = drain();
    // Three deletions in path order, then one commit, which must come last so that it covers them
    // all.
    ASSERT_EQ(maps.size(), 4u);
    EXPECT_EQ(maps[0].at(L"path"), L"/m/gone1.mp3");
    EXPECT_EQ(maps[1].at(L"path"), L"/m/gone2.mp3");
    EXPECT_EQ(maps[2].at(L"path"), L"/offline.mp3");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(maps[i].at(L"DELETE_FILE"), L"DELETE_FILE");
        EXPECT_EQ(maps[i].at(L"source"), L"local");
        EXPECT_EQ(maps[i].at(L"kivLogin"), L"alice");
        // All deletions of one call carry the same time-out value.
        EXPECT_EQ(maps[i].at(L"deleteTimeOut"), maps[0].at(L"deleteTimeOut"));
    }
    EXPECT_EQ(maps[3], (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));
    // The known list is used up by the call, which is why the second call below has nothing to
    // push.
    EXPECT_TRUE(source.knownMedia().empty());

    source.pushDeletions(L"alice"); // nothing known: nothing pushed, no commit
    EXPECT_TRUE(drain().empty());
}

TEST_F(MediaSourceTest, CountingPassCountsByKindAndPushesNothing)
{
    // The counters belong to the process and not to the source, so they are set back to make the
    // exact numbers below hold.
    IndexingProgress::resetCounters();
    source.setPass(0);
    // Six of the eight files are counted, one for each kind. The playlist extension wins over the
    // type audio.file, "/d" counts by its type alone, "Audio.file" is not taken for audio because
    // of its capital letter, and only one of the two web types counts.
    const struct {
        const wchar_t* path;
        const wchar_t* type;
    } files[] = {{L"/a.mp3", L"audio.file"}, {L"/b.jpg", L"photo.file"}, {L"/c.M3U", L"audio.file"},
                 {L"/d", L"video.file"}, {L"/e.pdf", L"document.file"}, {L"/f", L"audio.web"},
                 {L"/g", L".web"}, {L"/h", L"Audio.file"}};
    for (const auto& f : files) {
        FileRecord r{f.path, {{L"mediaType", f.type}}};
        source.onMedium(r);
    }
    const IndexingProgress::Record progress = IndexingProgress::snapshot();
    EXPECT_EQ(progress.found[IndexingProgress::AUDIO], 1u);
    EXPECT_EQ(progress.found[IndexingProgress::PHOTO], 1u);
    EXPECT_EQ(progress.found[IndexingProgress::PLAYLIST], 1u);
    EXPECT_EQ(progress.found[IndexingProgress::VIDEO], 1u);
    EXPECT_EQ(progress.found[IndexingProgress::DOCUMENT], 1u);
    EXPECT_EQ(progress.found[IndexingProgress::WEB], 1u);
    EXPECT_TRUE(drain().empty());
}

TEST(MediaSourceTypes, FileMediaType)
{
    // A known kind gets ".file" appended, and a playlist extension turns audio into playlist.file.
    // An unknown kind such as "Audio" and an empty one stay as they are. In "/pls.d/x" the dot
    // belongs to the folder and has no say.
    const struct {
        const wchar_t* path;
        const wchar_t* type;
        const wchar_t* expected;
    } cases[] = {{L"/a.PLS", L"audio", L"playlist.file"}, {L"/a.jpg", L"photo", L"photo.file"},
                 {L"/a.mp3", L"audio", L"audio.file"},    {L"/a.avi", L"video", L"video.file"},
                 {L"/a.pdf", L"document", L"document.file"}, {L"/a.x", L"Audio", L"Audio"},
                 {L"/a.x", L"", L""},                      {L"/pls.d/x", L"audio", L"audio.file"}};
    for (const auto& c : cases) {
        // The type is both input and result, so each case works on its own copy.
        std::wstring type = c.type;
        MediaSource::fileMediaType(c.path, type);
        EXPECT_EQ(type, c.expected);
    }
}
