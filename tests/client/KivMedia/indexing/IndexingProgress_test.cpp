/*
 * Checks the shared progress record that indexing code writes and other threads read. The tests
 * cover how a commit temporarily replaces the run status, which counter a media type raises, and
 * whether counts from several threads add up while another thread polls the total. They work
 * through static functions on one common record, so each test first sets the status or resets the
 * counters it depends on. Results are then read from a snapshot or from the total.
 */
#include "kiv/indexing/IndexingProgress.h"
#include "kiv/indexing/ScanListener.h"

#include "kiv/foundation/ScopedLocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Sets both fields, so that ending a commit cannot bring back a previous status left by another
// test. The lock is needed because record gives direct access to the shared data.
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

    // With no run on, starting a commit must leave the status alone, and ending it must not
    // restore a running state.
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
        // Looks at each kind and not just the expected one, so a medium counted twice or under a
        // second kind fails as well.
        for (int kind = 0; kind < IndexingProgress::KIND_COUNT; ++kind)
            EXPECT_EQ(progress.processed[kind], kind == c.kind ? 1u : 0u) << c.type << " kind " << kind;
    }
}

TEST(IndexingProgress, TheSinksCountsAddUpWhileABusThreadReadsThem)
{
    IndexingProgress::resetCounters();
    constexpr int kRounds = 2000;
    std::atomic<bool> done{false};
    // This and neverFell need no atomic: the reader alone uses them until it is joined, and the
    // join makes its last writes visible here.
    uint32_t lastSeen = 0;
    bool neverFell = true;
    std::thread reader([&] {
        while (!done) {
            const uint32_t seen = IndexingProgress::processedTotal();
            neverFell = neverFell && seen >= lastSeen;
            lastSeen = seen;
        }
    });
    std::vector<std::thread> writers;
    void (*const counters[])() = {&ScanListener::countProcessedAudio, &ScanListener::countProcessedPhoto,
                                  &ScanListener::countProcessedVideo, &ScanListener::countProcessedDocument};
    // The pointer is captured by value, since the loop variable changes while the threads already
    // started are still running.
    for (auto count : counters)
        writers.emplace_back([count] {
            for (int i = 0; i < kRounds; ++i) count();
        });
    writers.emplace_back([] {
        // Of the 2000 rounds, the 1000 odd ones count audio.web as WEB and the 1000 even ones
        // count PLAYLIST.
        for (int i = 0; i < kRounds; ++i) ScanListener::countProcessedMedium(i % 2 ? L"audio.web" : L"playlist.file");
    });
    // The writers are joined before done is set, so the reader is not told to stop while counts
    // are still being added.
    for (std::thread& writer : writers) writer.join();
    done = true;
    reader.join();

    EXPECT_TRUE(neverFell);
    const IndexingProgress::Record progress = IndexingProgress::snapshot();
    for (int kind : {IndexingProgress::AUDIO, IndexingProgress::PHOTO, IndexingProgress::VIDEO,
                     IndexingProgress::DOCUMENT})
        EXPECT_EQ(progress.processed[kind], static_cast<uint32_t>(kRounds)) << kind;
    EXPECT_EQ(progress.processed[IndexingProgress::WEB], static_cast<uint32_t>(kRounds / 2));
    EXPECT_EQ(progress.processed[IndexingProgress::PLAYLIST], static_cast<uint32_t>(kRounds / 2));
    // Four writers with 2000 counts each and the mixed one with 2000 give 10000; a lost update
    // would make the total smaller.
    EXPECT_EQ(IndexingProgress::processedTotal(), static_cast<uint32_t>(5 * kRounds));
}

} // namespace
