// The medium manager's thumbnail commands through its dispatcher, on the test
// thread with the manager's connections (no sink, each statement commits).
#include "IndexingTestSupport.h"
#include "LogCapture.h"

#include "kiv/store/CMedium.h"
#include "kiv/store/CThumbnail.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/platform/Text.h"

namespace {

class ThumbnailCommandsTest : public TwoLoginTest {
protected:
    void SetUp() override
    {
        TwoLoginTest::SetUp();
        // Adds are refused while the flag is raised, and an earlier manager's shutdown may have
        // left it so.
        g_Shutdown = false;
        media->resetConnections();
    }
    /// A medium of alice (or bob) stored by ADD_FILE.
    void addMedium(const std::wstring& login, const std::wstring& path, const std::wstring& type)
    {
        VectorInfo_s map = addFile(login, path);
        map[L"mediaType"] = type;
        map[L"virtualPath"] = L"/v";
        std::wstring id;
        // A failed assertion leaves only this helper, not the calling test; the tests notice a
        // missing medium by its empty id or property.
        ASSERT_EQ(media->addMedium(map, id, false), S_OK);
    }
    int32_t run(VectorInfo_s map) { return media->processProperties(map); }
    // Gives the id string itself, or an empty string if no medium in that file has the path.
    static std::string idOf(const std::string& db, const std::string& path)
    {
        return scalar(db, "SELECT m.MediumIDStr FROM Mediums AS m JOIN MediumPropMap AS mpm ON "
                          "mpm.MediumID=m.MediumID JOIN PropName AS pn ON pn.PropNameID=mpm.PropNameID JOIN Property "
                          "AS p ON p.PropID=mpm.PropID JOIN PropValue AS pv ON pv.PropValueID=p.PropValueID WHERE "
                          "pn.Text='path' AND pv.Text='" + path + "'");
    }
};

TEST_F(ThumbnailCommandsTest, SetThumbnailNamesTheJpgBesideTheVideoAndMarksOnlyAnExactOne)
{
    // Only the exact text "1" sets the mark. "true" and a missing entry both leave the thumbnail
    // unmarked, yet the thumbnail is created in each case.
    struct Case {
        const wchar_t* path;
        const wchar_t* generated; // null: no "isGenerated" entry
        const char* mark;
    } const cases[] = {
        {L"/m/clip.avi", L"1", "1"},
        {L"/m/other.avi", L"true", ""},
        {L"/m/third.avi", nullptr, ""},
    };
    for (const Case& c : cases) {
        addMedium(L"alice", c.path, L"video.file");
        VectorInfo_s map{{L"SET_THUMBNAIL", c.path}};
        // The key is added only when the case has a value, since an empty entry would not be the
        // same as a missing one.
        if (c.generated) map[L"isGenerated"] = c.generated;
        EXPECT_EQ(run(map), 0);
        const std::string path = kiv::platform::wideToUtf8(c.path);
        // The suffix is appended to the full name: "/m/clip.avi" gives "/m/clip.avi.jpg", so
        // videos that differ only in their extension get different pictures.
        const std::string picture = path + ".jpg";
        const std::string thumbnailId = idOf(alice, picture);
        ASSERT_FALSE(thumbnailId.empty()) << path;
        // The picture is a medium of its own, and the video refers to it by its id string.
        EXPECT_EQ(valueOf(alice, path, "thumbnailId"), thumbnailId) << path;
        EXPECT_EQ(valueOf(alice, picture, "mediaType"), "thumbnail");
        EXPECT_EQ(valueOf(alice, picture, "isGenerated"), c.mark) << path;
    }
    // Bob has none of these videos: his file gets no thumbnail medium that nothing names.
    EXPECT_EQ(mediums(bob), 0);
    // A video nobody has: success, nothing written.
    EXPECT_EQ(run({{L"SET_THUMBNAIL", L"/m/nowhere.avi"}, {L"isGenerated", L"1"}}), 0);
    // The command's success says nothing here; the missing picture medium shows that nothing was
    // created.
    EXPECT_EQ(idOf(alice, "/m/nowhere.avi.jpg"), "");
}

TEST_F(ThumbnailCommandsTest, SetThumbnailGeneratedFindsTheThumbnailByItsPicturePath)
{
    addMedium(L"alice", L"/m/clip.avi", L"video.file");
    // Sent without "isGenerated", so the thumbnail starts unmarked and the mark checked below can
    // only come from the second command.
    ASSERT_EQ(run({{L"SET_THUMBNAIL", L"/m/clip.avi"}}), 0);
    ASSERT_EQ(valueOf(alice, "/m/clip.avi.jpg", "isGenerated"), "");
    // The value is the picture's path, not the video's.
    EXPECT_EQ(run({{L"SET_THUMBNAIL_GENERATED", L"/m/clip.avi.jpg"}}), 0);
    EXPECT_EQ(valueOf(alice, "/m/clip.avi.jpg", "isGenerated"), "1");
    // The video itself is not marked, and an unknown picture is no error.
    EXPECT_EQ(valueOf(alice, "/m/clip.avi", "isGenerated"), "");
    EXPECT_EQ(run({{L"SET_THUMBNAIL_GENERATED", L"/m/none.avi.jpg"}}), 0);
}

TEST_F(ThumbnailCommandsTest, SetThumbnailDataByKindMarkerAndLogin)
{
    addMedium(L"alice", L"/m/p.jpg", L"photo.file");
    addMedium(L"alice", L"/m/covered.avi", L"video.file");
    addMedium(L"alice", L"/m/plain.avi", L"video.file");
    addMedium(L"bob", L"/m/bobs.mp3", L"audio.file");
    // Taken before the commands: this one may only set a property on existing media, and the equal
    // count afterwards shows that no thumbnail medium was added.
    const long long before = mediums(alice);
    struct Case {
        std::string db, path, data;
        // True if the medium must end up with its own id as its thumbnailId.
        bool ownThumbnail;
    } const cases[] = {
        {alice, "/m/p.jpg", "\x01\x02 bytes", true},
        {alice, "/m/covered.avi", "thumbnailData", true},
        {alice, "/m/plain.avi", "\x01\x02 bytes", false},
        // Only in the second login's file: found there.
        {bob, "/m/bobs.mp3", "thumbnailData", true},
    };
    for (const Case& c : cases) {
        const std::string id = idOf(c.db, c.path);
        ASSERT_FALSE(id.empty());
        // No login is given, so the medium is looked for in the logins' files by its id.
        EXPECT_EQ(run({{L"SET_THUMBNAIL_DATA", L"SET_THUMBNAIL_DATA"},
                       {L"kivMediumId", kiv::platform::utf8ToWide(id)},
                       {L"thumbnailData", kiv::platform::utf8ToWide(c.data)},
                       {L"thumbnailDataLen", std::to_wstring(c.data.size())}}),
                  0)
            << c.path;
        EXPECT_EQ(valueOf(c.db, c.path, "thumbnailId"), c.ownThumbnail ? id : "") << c.path;
    }
    EXPECT_EQ(mediums(alice), before);

    // Missing keys, an unknown id, a medium without path: E_FAIL, nothing written.
    LogCapture log;
    const std::wstring plain = kiv::platform::utf8ToWide(idOf(alice, "/m/plain.avi"));
    // The first three maps each lack one required key: id, data or length. The last is complete
    // but names an unknown id. 13 is the length of the text "thumbnailData".
    const VectorInfo_s failing[] = {
        {{L"SET_THUMBNAIL_DATA", L"1"}, {L"thumbnailData", L"thumbnailData"}, {L"thumbnailDataLen", L"13"}},
        {{L"SET_THUMBNAIL_DATA", L"1"}, {L"kivMediumId", plain}, {L"thumbnailDataLen", L"13"}},
        {{L"SET_THUMBNAIL_DATA", L"1"}, {L"kivMediumId", plain}, {L"thumbnailData", L"thumbnailData"}},
        {{L"SET_THUMBNAIL_DATA", L"1"},
         {L"kivMediumId", L"Knone001"},
         {L"thumbnailData", L"thumbnailData"},
         {L"thumbnailDataLen", L"13"}},
    };
    for (const VectorInfo_s& map : failing) EXPECT_EQ(run(map), E_FAIL);
    // The plain video was named by two of the failing maps and must still have no thumbnail.
    EXPECT_EQ(valueOf(alice, "/m/plain.avi", "thumbnailId"), "");
    // A given connection is the only one looked at.
    const std::wstring bobs = kiv::platform::utf8ToWide(idOf(bob, "/m/bobs.mp3"));
    // No command key is needed, since setThumbnailData is called directly and not through the
    // dispatcher.
    VectorInfo_s map{{L"kivMediumId", bobs}, {L"thumbnailData", L"thumbnailData"}, {L"thumbnailDataLen", L"13"}};
    // Without a connection bob's medium would be found, as in the cases above; with alice's the
    // search must not go on to his file.
    EXPECT_EQ(media->setThumbnailData(map, media->getConnection(L"alice")), E_FAIL);
    EXPECT_EQ(media->setThumbnailData(map, media->getConnection(L"bob")), 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("kivMediumId not present in properties"), std::string::npos);
    EXPECT_NE(text.find("thumbnail Data not present in properties"), std::string::npos);
    EXPECT_NE(text.find("thumbnail Data length not present in properties"), std::string::npos);
    EXPECT_NE(text.find("can't retrieve medium info"), std::string::npos);
}

TEST_F(ThumbnailCommandsTest, ResetThumbnailByMediaKind)
{
    addMedium(L"alice", L"/m/p.jpg", L"photo.file");
    addMedium(L"alice", L"/m/cam", L"webcam.video");
    const std::wstring photo = kiv::platform::utf8ToWide(idOf(alice, "/m/p.jpg"));
    const std::wstring cam = kiv::platform::utf8ToWide(idOf(alice, "/m/cam"));
    // An earlier thumbnail of the photo gives way to the photo itself.
    MediaAutoReleaseConnection holder(manager->getConnection(L"alice"));
    // Plants an outdated id, so that the photo's own id found after the reset shows a replacement
    // and not merely a first entry.
    CMedium(&holder, photo).updatePropertyValue(L"thumbnailId", L"Kold0001", nullptr, false);

    LogCapture log;
    // An empty id is refused just like a missing one.
    EXPECT_EQ(run({{L"RESET_THUMBNAIL", L"1"}, {L"kivMediumId", L""}}), E_FAIL);
    EXPECT_EQ(run({{L"RESET_THUMBNAIL", L"1"}}), E_FAIL);
    EXPECT_EQ(run({{L"RESET_THUMBNAIL", L"1"}, {L"kivMediumId", photo}}), 0);
    EXPECT_EQ(valueOf(alice, "/m/p.jpg", "thumbnailId"), kiv::platform::wideToUtf8(photo));
    // A webcam (also a video) only asks for a snapshot; without a satellite that fails, is logged, and is no error.
    EXPECT_EQ(run({{L"RESET_THUMBNAIL", L"1"}, {L"kivMediumId", cam}}), 0);
    EXPECT_EQ(valueOf(alice, "/m/cam", "thumbnailId"), "");
    // The command returns 0 either way, so the log line is the only sign that a snapshot was asked
    // for.
    EXPECT_NE(log.text().find("CamSnapshotToJpegBytes returned error code 80070005"), std::string::npos);
}

TEST(ThumbnailRecordTest, OnlyTheExactMarkerSaysTheFileHoldsItsPicture)
{
    // No connection is needed, because these calls only set and read the record's own fields.
    CThumbnail record(nullptr);
    // One letter short of the marker: a text that merely begins like it is not enough.
    record.setData(L"thumbnailDat");
    EXPECT_FALSE(record.isOwnPicture());
    record.setData(L"thumbnailData");
    EXPECT_TRUE(record.isOwnPicture());
    // New data replaces the old, but the flag set by the marker stays.
    record.setData(L"\x01\x02");
    EXPECT_TRUE(record.isOwnPicture()) << "never cleared";
    EXPECT_EQ(record.getData(), L"\x01\x02");
    CThumbnail image(nullptr, L"/m/a.avi.jpg", true);
    EXPECT_EQ(image.getPicturePath(), L"/m/a.avi.jpg");
}

} // namespace
