/*
 * Keeps one progress record for the whole process: status, current item and counters. Changes made
 * here happen under the one mutex, which other code working on record() directly must take itself.
 */
#include "kiv/indexing/IndexingProgress.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"

PMutex& IndexingProgress::mutex()
{
    static PMutex lock;
    return lock;
}

IndexingProgress::Record& IndexingProgress::record()
{
    static Record progress;
    return progress;
}

// The copy is made before the lock is released, so the caller can read it without holding the
// mutex.
IndexingProgress::Record IndexingProgress::snapshot()
{
    PScopedLock hold(mutex());
    return record();
}

// Called with true before a commit and with false after it. A running status is remembered and
// replaced by COMMIT, which makes processFile wait, and the second call puts it back.
void IndexingProgress::setCommitState(bool committing)
{
    PScopedLock hold(mutex());
    Record& progress = record();
    if (!committing) {
        progress.status = progress.previousStatus;
        logDebug(L"[ScanListener::setCommitState] m_status = m_previousStatus (%d)", progress.status);
    } else if (isRunning(progress.status)) {
        progress.previousStatus = progress.status;
        logDebug(L"[ScanListener::setCommitState] m_previousStatus = m_status (%d)", progress.previousStatus);
        progress.status = COMMIT;
        logDebug(L"[ScanListener::setCommitState] m_status = COMMIT");
    } else {
        // Nothing runs, so the status stays as it is; it is still remembered, so that the closing
        // call restores this value and not an older one.
        progress.previousStatus = progress.status;
        if (progress.status == NOT_SCANNING)
            logDebug(L"[ScanListener::setCommitState] m_previousStatus = NOT_SCANNING");
        else
            logDebug(L"[ScanListener::setCommitState] m_previousStatus = m_status (%d)", progress.status);
    }
}

void IndexingProgress::setCurrentItem(const std::wstring& item)
{
    PScopedLock hold(mutex());
    std::wstring& current = record().currentItem;
    if (&item != &current)
        current = item;
}

void IndexingProgress::countProcessed(Kind kind)
{
    PScopedLock hold(mutex());
    ++record().processed[kind];
}

// Takes no lock: each counter is loaded on its own, so the sum may mix slightly different moments.
uint32_t IndexingProgress::processedTotal()
{
    const Record& progress = record();
    uint32_t total = 0;
    for (int kind = 0; kind < KIND_COUNT; ++kind)
        total += progress.processed[kind].load();
    return total;
}

void IndexingProgress::countProcessedMedium(const std::wstring& mediaType)
{
    // The first word found wins, so .web must lead: audio.web also contains audio but counts as
    // WEB. A type with none of these words is not counted.
    static const struct {
        const wchar_t* word;
        Kind kind;
    } kOrder[] = {{L".web", WEB},     {L"playlist", PLAYLIST}, {L"audio", AUDIO},
                  {L"video", VIDEO},  {L"photo", PHOTO},       {L"document", DOCUMENT}};
    for (const auto& entry : kOrder) {
        if (mediaType.find(entry.word) == std::wstring::npos) continue;
        countProcessed(entry.kind);
        return;
    }
}

void IndexingProgress::resetCounters()
{
    PScopedLock hold(mutex());
    Record& progress = record();
    for (int kind = 0; kind < KIND_COUNT; ++kind) progress.found[kind] = progress.processed[kind] = 0;
    progress.videosQueued = progress.videosDone = 0;
}
