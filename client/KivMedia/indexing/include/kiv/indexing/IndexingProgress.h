#pragma once
// The indexing progress: one process-wide record of the indexing state, the
// found and processed counters by kind, the video counters and the current
// folder and item, guarded by one mutex. The indexing controller, the media
// sources, the medium manager's sink and the status service read and change
// it; every change happens whole under the mutex. The counters are atomic
// as well, so that a status poll on a bus thread can read them without
// waiting for the mutex while the sink holds it.

#include "kiv/foundation/PMutex.h"

#include <atomic>
#include <cstdint>
#include <string>

class IndexingProgress {
public:
    /// The indexing states (the status service reports them by name).
    enum Status : int32_t {
        NOT_SCANNING = 0,
        SCANNING = 1,
        PRESCANNING = 2,
        VIDEO_PROCESSING = 3,
        PRECACHING = 4,
        COMMIT = 5,
        /// The last run ended without storing everything (its changes
        /// could not be committed); the current item says why. Kept until
        /// the next run starts, which the controller begins by itself once
        /// the library stores again.
        FAILED = 6,
    };
    /// Whether status is a step of a run (neither done nor failed).
    static bool isRunning(int32_t status) { return status != NOT_SCANNING && status != FAILED; }
    /// The kinds counted.
    enum Kind { AUDIO = 0, PHOTO, PLAYLIST, VIDEO, DOCUMENT, WEB, KIND_COUNT };

    /// A 32-bit counter that copies like a plain integer (a snapshot is a
    /// copy of the record) and is read whole by any thread.
    class Counter {
    public:
        Counter(uint32_t value = 0) : m_value(value) {}
        Counter(const Counter& other) : m_value(other.load()) {}
        Counter& operator=(const Counter& other)
        {
            m_value.store(other.load(), std::memory_order_relaxed);
            return *this;
        }
        Counter& operator=(uint32_t value)
        {
            m_value.store(value, std::memory_order_relaxed);
            return *this;
        }
        Counter& operator++()
        {
            m_value.fetch_add(1, std::memory_order_relaxed);
            return *this;
        }
        Counter& operator+=(uint32_t count)
        {
            m_value.fetch_add(count, std::memory_order_relaxed);
            return *this;
        }
        operator uint32_t() const { return load(); }
        uint32_t load() const { return m_value.load(std::memory_order_relaxed); }

    private:
        std::atomic<uint32_t> m_value;
    };

    struct Record {
        int32_t status{NOT_SCANNING};
        /// The state to go back to after a commit.
        int32_t previousStatus{NOT_SCANNING};
        Counter found[KIND_COUNT]{};
        Counter processed[KIND_COUNT]{};
        uint32_t videosQueued{0};
        uint32_t videosDone{0};
        std::wstring currentFolder;
        std::wstring currentItem;
    };

    /// The mutex that guards the record.
    static PMutex& mutex();
    /// The record itself; the caller holds mutex().
    static Record& record();
    /// A copy taken under the mutex.
    static Record snapshot();

    /// Around a commit: true shows COMMIT while a run is on (the state is
    /// kept to return to); false returns to the kept state. Outside a run
    /// (done or failed) the state stays as it is.
    static void setCommitState(bool committing);
    /// The medium being written (item may be the record's own text).
    static void setCurrentItem(const std::wstring& item);
    /// One processed medium of kind.
    static void countProcessed(Kind kind);
    /// One processed medium of the kind that mediaType names (".web",
    /// "playlist", "audio", "video", "photo", "document": the first found
    /// decides, case-sensitively); nothing for any other text.
    static void countProcessedMedium(const std::wstring& mediaType);
    /// The sum of the processed counters, read without the mutex.
    static uint32_t processedTotal();
    /// Zeroes every counter (the state and texts stay).
    static void resetCounters();
};
