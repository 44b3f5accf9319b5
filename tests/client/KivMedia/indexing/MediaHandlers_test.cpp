// The generic and video handlers on real files and records.
#include "IndexingTestSupport.h"

#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/indexing/FileSystemMediaSource.h"
#include "kiv/indexing/GenericMediaHandler.h"
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/VideoMediaHandler.h"

#include "kiv/platform/Text.h"
#include "kiv/store/MediaTextHelpers.h"

#include <filesystem>
#include <fstream>

namespace {

// The app and the root folder come from LibraryTest. Records are built in memory, and a file
// exists on disk only where a test writes it.
class HandlersTest : public LibraryTest {
protected:
    // A map passed by the caller replaces the default as a whole, so passing {} gives a record
    // with no mediaType at all. The video test relies on that.
    FileRecord record(const std::wstring& path, VectorInfo_s properties = {{L"mediaType", L"audio.file"}})
    {
        return FileRecord{path, std::move(properties)};
    }
};

TEST_F(HandlersTest, GenericFillsWhatIsMissingFromTheFileName)
{
    app->setAutoTagsEnabled(true);
    GenericMediaHandler generic(app.get());
    // The name is cut at its last dot: "a.b.mp3" gives title "a.b" and tag "mp3", with the tag in
    // lower case. The odd rows are ".hidden", which has a tag but no title, "a. b", which keeps
    // its whole name as title although " b" is still the tag, and "bare.mp3", which gets no title
    // because the path has no folder part.
    struct Case {
        const wchar_t* path;
        const wchar_t* title; // null: no title set
        const wchar_t* tag;
    } const cases[] = {
        {L"/Music/a.b.mp3", L"a.b", L"mp3"},
        {L"/Music/.hidden", nullptr, L"hidden"},
        {L"/Music/dir/", nullptr, L""},
        {L"/Music/NoDot", L"NoDot", L""},
        {L"/Music/Song.MP3", L"Song", L"mp3"},
        {L"/Music/a. b", L"a. b", L" b"},
        {L"bare.mp3", nullptr, L"mp3"},
    };
    for (const Case& c : cases) {
        // Size and both times are given because these paths do not exist, so nothing has to be
        // read from the disk for them.
        FileRecord r = record(c.path, {{L"mediaType", L"audio.file"}, {L"size", L"5"}, {L"creationDate", L"x"},
                                       {L"lastModified", L"y"}});
        generic.processMetadata(r);
        // Looked up with find, so that a title that was never set can be told from an empty one.
        const auto title = r.properties.find(L"title");
        if (c.title) {
            ASSERT_NE(title, r.properties.end()) << kiv::platform::wideToUtf8(c.path);
            EXPECT_EQ(title->second, c.title);
        } else {
            EXPECT_EQ(title, r.properties.end()) << kiv::platform::wideToUtf8(c.path);
        }
        EXPECT_EQ(r.value(L"tags1"), c.tag) << kiv::platform::wideToUtf8(c.path);
        EXPECT_EQ(r.value(L"source"), L"local");
        EXPECT_EQ(r.value(L"rating"), L"0");
        EXPECT_EQ(r.value(L"size"), L"5") << "given values stay";
    }
    // Present but empty: source and rating keep the empty value, title is filled.
    FileRecord kept = record(L"/Music/x.mp3", {{L"source", L""}, {L"rating", L""}, {L"title", L""}});
    // The handler was built while auto tags were on. The missing tag below shows that the setting
    // is read on each run and not kept from construction.
    app->setAutoTagsEnabled(false);
    generic.processMetadata(kept);
    EXPECT_EQ(kept.value(L"source"), L"");
    EXPECT_EQ(kept.value(L"rating"), L"");
    EXPECT_EQ(kept.value(L"title"), L"x");
    EXPECT_EQ(kept.properties.count(L"tags1"), 0u);
}

TEST_F(HandlersTest, GenericReadsSizeAndTimesOnlyWhenMissing)
{
    const std::filesystem::path file = std::filesystem::path(root.path()) / "big.bin";
    {
        std::ofstream out(file, std::ios::binary);
        // The position is 5 * 2^30 - 1 = 5368709119, and the one byte written there makes the size
        // 5368709120. That is above 2^32, so a size cut to 32 bits would come out as 1073741824
        // and fail the check.
        out.seekp((int64_t{5} << 30) - 1); // sparse: 5 GiB without the disk space
        out.put('x');
    }
    // Moved two days back, so that the current time cannot pass for the write time.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    const std::wstring path = kiv::platform::fileNameToWide(file.string());
    // Built with a null app: size and times must be found without one.
    GenericMediaHandler generic(nullptr);
    // The empty size counts as missing and is filled from the file, unlike an empty source or
    // rating, which the test above expects to stay empty.
    FileRecord r = record(path, {{L"mediaType", L"video.file"}, {L"size", L""}});
    generic.processMetadata(r);
    EXPECT_EQ(r.value(L"size"), L"5368709120");
    // The expected texts go through the same formatting in local time, so the test holds in any
    // time zone.
    CFileTools tools{CStdStr<wchar_t>(path)};
    EXPECT_EQ(r.value(L"lastModified"), std::wstring(formatLocalDateTime(tools.getLastWriteTime())));
    EXPECT_EQ(r.value(L"creationDate"), std::wstring(formatLocalDateTime(tools.getCreationTime())));

    // A file that is not there: size 0, its write time 1970 in local time.
    FileRecord missing = record(path + L".gone");
    generic.processMetadata(missing);
    EXPECT_EQ(missing.value(L"size"), L"0");
}

TEST_F(HandlersTest, VideoAcceptsByTypeOrNameAndQueuesWithoutPictureMark)
{
    // Declared before the source, which is given its address. Locals are destroyed in reverse
    // order, so the queue outlives the source.
    CVideoThumbnailManager queue;
    auto source = FileSystemMediaSource::create(app.get(), {});
    source->setVideoThumbnailManager(&queue);
    VideoMediaHandler video(source.get(), nullptr);
    // A video mediaType is enough whatever the path says. Without one the extension decides, in
    // either case of letters, but only for paths that are not URLs.
    struct Case {
        const wchar_t* path;
        const wchar_t* type;
        bool accepted;
    } const cases[] = {
        {L"/v/a.avi", L"", true},
        {L"/v/a.MKV", L"", true},
        {L"/v/a.mp3", L"", false},
        {L"/v/a.mp3", L"video.file", true},
        {L"http://host/a.avi", L"", false},
        {L"rtsp://host/a.avi", L"", false},
        {L"http://host/a.avi", L"video.web", true},
    };
    for (const Case& c : cases) {
        VectorInfo_s properties;
        if (*c.type) properties[L"mediaType"] = c.type;
        EXPECT_EQ(video.canHandle(record(c.path, properties)), c.accepted) << kiv::platform::wideToUtf8(c.path);
    }

    // The counter is shared by the whole process and other tests may have raised it, so only the
    // difference to this value is checked.
    const uint32_t queued = IndexingProgress::snapshot().videosQueued;
    FileRecord plain = record(L"/v/a.avi", {});
    video.processMetadata(plain);
    EXPECT_EQ(plain.value(L"mediaType"), L"video.file");
    // The value equal to its own key is the mark that a picture is there, and such a record is not
    // queued. The next record holds an address under the same key and is queued, which makes two
    // with the plain one.
    FileRecord covered = record(L"/v/b.avi", {{L"mediaType", L""}, {L"thumbnailData", L"thumbnailData"}});
    video.processMetadata(covered);
    EXPECT_EQ(covered.value(L"mediaType"), L"") << "an entry, even empty, is kept";
    FileRecord url = record(L"/v/c.avi", {{L"thumbnailData", L"http://host/c.jpg"}});
    video.processMetadata(url);
    EXPECT_EQ(IndexingProgress::snapshot().videosQueued, queued + 2);
    // Without a queue on the source nothing is queued.
    source->setVideoThumbnailManager(nullptr);
    video.processMetadata(plain);
    EXPECT_EQ(IndexingProgress::snapshot().videosQueued, queued + 2);
}

} // namespace
