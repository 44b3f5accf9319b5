// The video thumbnail queue without an image processor, and the reading of
// the processor's answers. The bus round trips are in VideoThumbnailBus_test.
#include "IndexingTestSupport.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include "kiv/indexing/CVideoThumbnailManager.h"
#include "kiv/indexing/IndexingProgress.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/store/KivMediaAppLink.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekException.h"

#include <vector>

namespace {

// Empties the shared queue from its head, so the vector keeps the order in which a consumer would
// meet the entries. Whatever is drained is gone: a second call returns just what was queued in
// between.
std::vector<VectorInfo_s> drainQueue()
{
    std::vector<VectorInfo_s> maps;
    VectorInfo_s map;
    while (takePropertyQueue(map, 1))
        maps.push_back(map);
    return maps;
}

// The property queue, its abort flag and the progress counters outlive a single test, so SetUp
// puts each of them back. Without that, entries or counts of an earlier test would break the exact
// sizes expected below.
class VideoQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With no application set, the queue has no image processor to ask, which is the condition
        // the run tests rely on.
        setKivMediaApp(nullptr);
        clearPropertyQueue();
        resetPropertyQueueAbort();
        IndexingProgress::resetCounters();
    }
    void TearDown() override { clearPropertyQueue(); }

    /// A fresh KIV_ROOT: the captured log starts empty.
    TempRoot root;
};

TEST_F(VideoQueueTest, WithoutAnImageProcessorARunEndsAtOnceAndEndsWithACommit)
{
    CVideoThumbnailManager queue;
    // Queues clip0 to clip4 before the run starts, so the run finds them waiting in a known order.
    for (int i = 0; i < 5; ++i) queue.addVideo(L"/v/clip" + std::to_wstring(i) + L".mp4");
    LogCapture log;
    const uint32_t started = kiv::platform::GetTickCount();
    queue.start();
    queue.WaitForStop();
    EXPECT_LT(kiv::platform::GetTickCount() - started, 2000u);
    const IndexingProgress::Record progress = IndexingProgress::snapshot();
    EXPECT_EQ(progress.videosQueued, 6u) << "the end marker counts";
    // Five videos plus the end marker make 6 queued, but the marker is not counted as done and
    // does not replace the last video as the current item.
    EXPECT_EQ(progress.videosDone, 5u);
    EXPECT_EQ(progress.currentItem, L"/v/clip4.mp4");
    const std::vector<VectorInfo_s> maps = drainQueue();
    ASSERT_EQ(maps.size(), 6u);
    EXPECT_EQ(maps.back(), (VectorInfo_s{{L"COMMIT;", L"COMMIT;"}}));
    // The marks were pushed to the head, the latest first.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(maps[static_cast<size_t>(i)],
                  (VectorInfo_s{{L"SET_THUMBNAIL_GENERATED", L"/v/clip" + std::to_wstring(4 - i) + L".mp4.jpg"}}));
    // One refusal is logged per video and none for the end marker. A refused video still gets its
    // SET_THUMBNAIL_GENERATED entry, as the loop above shows: i = 0 expects clip4 and i = 4
    // expects clip0.
    EXPECT_EQ(log.count("refused (80070005)"), 5);
}

TEST_F(VideoQueueTest, AStoppedRunLeavesNoEndMarkerForTheNextOne)
{
    CVideoThumbnailManager queue;
    // A run stopped before its step began: the end marker is not taken.
    queue.WaitForStop();
    queue.addVideo(L"/v/next.mp4");
    queue.start();
    queue.WaitForStop();
    const std::vector<VectorInfo_s> maps = drainQueue();
    // Two entries are the mark for next.mp4 and the commit. An end marker left over from the first
    // stop would end this run before its video, and the commit would then come first.
    ASSERT_EQ(maps.size(), 2u);
    EXPECT_EQ(maps[0].count(L"SET_THUMBNAIL_GENERATED"), 1u) << "the next run asked for its video";
    // abort with nothing queued ends the waiting thread within one step.
    queue.start();
    const uint32_t started = kiv::platform::GetTickCount();
    queue.abort();
    EXPECT_LT(kiv::platform::GetTickCount() - started, 1500u);
    // A run aborted without videos still queues its closing commit, exactly once.
    EXPECT_EQ(drainQueue(), (std::vector<VectorInfo_s>{{{L"COMMIT;", L"COMMIT;"}}}));
}

TEST_F(VideoQueueTest, TheAnswerBecomesTheStreamFacts)
{
    HeldVariant answer;
    VUtil::CreateArray(answer.v, VT_VARIANT, 9);
    HeldVariant empty;
    // The pairs cover one conversion rule each. The name x becomes width and y becomes height; a
    // duration of 0 is left out of the result, a seekable of 5 is stored as 1, and an unknown name
    // is dropped.
    VUtil::PutPair_long(answer.v, 0, L"x", 320);
    VUtil::PutPair_long(answer.v, 1, L"y", 240);
    VUtil::PutPair_long(answer.v, 2, L"bitrate", 41000);
    VUtil::PutPair_long(answer.v, 3, L"duration", 0);
    VUtil::PutPair_long(answer.v, 4, L"seekable", 5);
    VUtil::PutPair(answer.v, 5, L"vcodec", L"h264");
    VUtil::PutPair(answer.v, 6, L"acodec", L"");
    VUtil::PutPair(answer.v, 7, L"other", L"ignored");
    // Repeats the name x with an empty value. The later pair wins and empty reads as 0, so the
    // expected width is 0 and not 320.
    VUtil::PutPair_VARIANT(answer.v, 8, L"x", &empty.v);
    VectorInfo_s map;
    CVideoThumbnailManager::readMediumInfo(L"/v/a.mp4", answer.v, map);
    EXPECT_EQ(map, (VectorInfo_s{{L"path", L"/v/a.mp4"},
                                 {L"width", L"0"},
                                 {L"height", L"240"},
                                 {L"bitrate", L"41000"},
                                 {L"seekable", L"1"},
                                 {L"vcodec", L"h264"},
                                 {L"acodec", L""}}));

    VectorInfo_s only;
    // An empty answer is no error: the map then holds the path alone.
    CVideoThumbnailManager::readMediumInfo(L"/v/a.mp4", empty.v, only);
    EXPECT_EQ(only, (VectorInfo_s{{L"path", L"/v/a.mp4"}}));

    HeldVariant wrong;
    VUtil::CreateArray(wrong.v, VT_VARIANT, 1);
    // Text where a number is expected makes the reading throw, rather than skip the pair.
    VUtil::PutPair(wrong.v, 0, L"duration", L"long");
    EXPECT_THROW(CVideoThumbnailManager::readMediumInfo(L"/v/a.mp4", wrong.v, only), VekException);
    HeldVariant text;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"not an array");
    // A value that is neither empty nor an array throws too, unlike the empty answer above.
    EXPECT_THROW(CVideoThumbnailManager::readMediumInfo(L"/v/a.mp4", text.v, only), VekException);
}

TEST_F(VideoQueueTest, ACallbackForAVideoNeverAskedForIsIgnored)
{
    LogCapture log;
    HeldVariant answer;
    // S_FALSE is a success code, so a SUCCEEDED check could not tell this case from S_OK; the test
    // compares the exact value. The ignored answer must also leave the property queue untouched
    // and log its path once.
    EXPECT_EQ(CVideoThumbnailManager::VideoThumbnailCallback(L"/etc/passwd", answer.v, 0), S_FALSE);
    EXPECT_TRUE(drainQueue().empty());
    EXPECT_EQ(log.count("no frame was asked for /etc/passwd"), 1);
}

} // namespace
