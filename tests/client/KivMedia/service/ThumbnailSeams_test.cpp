// Thumbnails while the indexing side runs: the picture of a medium and the
// facts of a refreshed frame go through the running medium manager, beside
// an image processor that takes every picture.

#include "SatelliteTestSupport.h"

#include "kiv/store/CMedium.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <unistd.h>
#include <thread>

namespace {

/// Takes every request and answers 0, as the image processor does for a picture it queues.
class AcceptingProcessor : public ILibrarySatellite {
public:
    LONG connectToDirectory(const std::wstring&) override { return 0; }
    void notifyPlaylistChanged(const std::wstring&, const std::wstring&) override {}
    void shutdown() override {}
    HRESULT request(const std::wstring&, const std::wstring& service, const VARIANT*, VARIANT* out, VEKFLAGS,
                    VARIANT* returnCode) override
    {
        if (service == L"Add To Thumb DB") ++pictures;
        if (out) VariantClear(out);
        if (service == L"Extract Image From Video" && out) {
            // One reply per destination: the frame's stream facts as pairs.
            HeldVariant width, answer;
            VUtil::CreateArray(width.v, VT_VARIANT, 2);
            VUtil::PutElement_wstring(width.v, 0, L"x");
            VUtil::PutElement_long(width.v, 1, 640);
            VUtil::CreateArray(answer.v, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(answer.v, 0, width.v);
            VUtil::CreateArray(*out, VT_VARIANT, 1);
            VUtil::PutElement_VARIANT(*out, 0, answer.v);
        }
        if (returnCode) {
            VariantClear(returnCode);
            VUtil::PutSingleRetcode(*returnCode, 0);
        }
        return 0;
    }
    std::atomic<int> pictures{0};
};

bool waitReady(CKivMediaApp& app)
{
    for (int i = 0; i < 300; ++i) {
        if (app.IsReady() == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

class ThumbnailSeamsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        clearPropertyQueue();
        resetPropertyQueueAbort();
    }
};

TEST_F(ThumbnailSeamsTest, APictureGoesThroughTheRunningMediumManager)
{
    CKivMediaApp app;
    ASSERT_EQ(app.start(L"anna", L""), 0);
    ASSERT_EQ(app.startUpdate(true), 0);
    ASSERT_TRUE(waitReady(app));
    ASSERT_TRUE(app.getMediumManager());
    auto processor = std::make_unique<AcceptingProcessor>();
    AcceptingProcessor* seen = processor.get();
    app.attachSatellite(std::move(processor));

    // The login's library outlives the run: paths of this run's own.
    const std::wstring run = std::to_wstring(::getpid()) + L"-" + std::to_wstring(std::time(nullptr));
    const std::wstring videoPath = L"/v/" + run + L".avi";
    std::wstring photoId, videoId;
    {
        auto holder = MediaAutoReleaseConnection::forLogin(L"anna");
        ASSERT_TRUE(holder);
        // The medium manager's sink writes in a transaction of its own: wait for its gate.
        CKivMediaApp::queueCommit();
        ASSERT_TRUE(holder->connection->BeginTransaction());
        CMedium photo(holder.get()), video(holder.get());
        ASSERT_EQ(photo.addToDB(), 0);
        ASSERT_EQ(video.addToDB(), 0);
        ASSERT_EQ(photo.setPropertyValue(L"mediaType", L"photo.file"), 0);
        ASSERT_EQ(photo.setPropertyValue(L"path", L"/p/" + run + L".jpg"), 0);
        ASSERT_EQ(video.setPropertyValue(L"mediaType", L"video.file"), 0);
        ASSERT_EQ(video.setPropertyValue(L"path", videoPath), 0);
        photoId = photo.getKivId();
        videoId = video.getKivId();
        holder->connection->CommitTransaction();
    }
    const std::vector<uint8_t> bytes(16, 0xAB);
    std::wstring thumbnailId;
    // A photo is its own thumbnail.
    EXPECT_EQ(app.SetThumbnail(L"anna", {photoId}, bytes, false, thumbnailId), 0);
    EXPECT_EQ(thumbnailId, photoId);
    // A video is linked to the record of its picture, which the processor holds.
    EXPECT_EQ(app.SetThumbnail(L"anna", {videoId}, bytes, false, thumbnailId), 0);
    EXPECT_EQ(seen->pictures.load(), 2);
    {
        auto holder = MediaAutoReleaseConnection::forLogin(L"anna");
        EXPECT_EQ(CMedium(holder.get(), photoId).getProperty(L"thumbnailId"), photoId);
        CMedium video(holder.get(), videoId);
        ASSERT_EQ(video.getProperty(L"thumbnailId"), thumbnailId);
        CMedium picture(holder.get(), thumbnailId);
        EXPECT_EQ(picture.getProperty(L"path"), videoPath + L".jpg");
        EXPECT_EQ(picture.getProperty(L"isGenerated"), L"1");
    }
    // A frame asked for and waited for: its facts are in the medium on return.
    std::vector<std::wstring> refreshed;
    EXPECT_EQ(app.RefreshVideoThumbnail(L"anna", {videoId}, refreshed, true, false, true), 0);
    {
        auto holder = MediaAutoReleaseConnection::forLogin(L"anna");
        EXPECT_EQ(CMedium(holder.get(), videoId).getProperty(L"width"), L"640");
    }
    app.shutdown();
}
