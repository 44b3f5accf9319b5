#include "kiv/indexing/IndexingProgress.h"

#include "kiv/foundation/ScopedLocks.h"

#include <gtest/gtest.h>

namespace {

void setStatus(int32_t status)
{
    PScopedLock lock(IndexingProgress::mutex());
    IndexingProgress::record().status = IndexingProgress::record().previousStatus = status;
}

TEST(IndexingProgress, ACommitShowsCommitOnlyWhileARunIsOnAndThenReturns)
{
    setStatus(IndexingProgress::SCANNING);
    IndexingProgress::setCommitState(true);
    EXPECT_EQ(IndexingProgress::snapshot().status, IndexingProgress::COMMIT);
    IndexingProgress::setCommitState(false);
    EXPECT_EQ(IndexingProgress::snapshot().status, IndexingProgress::SCANNING);

    setStatus(IndexingProgress::NOT_SCANNING);
    IndexingProgress::setCommitState(true);
    EXPECT_EQ(IndexingProgress::snapshot().status, IndexingProgress::NOT_SCANNING);
    IndexingProgress::setCommitState(false);
    EXPECT_EQ(IndexingProgress::snapshot().status, IndexingProgress::NOT_SCANNING);
}

TEST(IndexingProgress, TheFirstWordOfTheMediaTypeDecidesTheCountedKind)
{
    const struct {
        const wchar_t* type;
        int kind; // -1: nothing counted
    } cases[] = {
        {L"audio.file", IndexingProgress::AUDIO},       {L"video.web", IndexingProgress::WEB},
        {L"playlist.file", IndexingProgress::PLAYLIST}, {L"photo.file", IndexingProgress::PHOTO},
        {L"document.file", IndexingProgress::DOCUMENT}, {L"video.file", IndexingProgress::VIDEO},
        {L"thumbnail", -1},                             {L"Audio.file", -1},
    };
    for (const auto& c : cases) {
        IndexingProgress::resetCounters();
        IndexingProgress::countProcessedMedium(c.type);
        const IndexingProgress::Record progress = IndexingProgress::snapshot();
        for (int kind = 0; kind < IndexingProgress::KIND_COUNT; ++kind)
            EXPECT_EQ(progress.processed[kind], kind == c.kind ? 1u : 0u) << c.type << " kind " << kind;
    }
}

} // namespace
