#pragma once
// The indexing progress: one process-wide record of the indexing state, the
// found and processed counters by kind, the video counters and the current
// folder and item, guarded by one mutex. The indexing controller, the media
// sources, the medium manager's sink and the status service read and change
// it; every change happens whole under the mutex.

#include "kiv/foundation/PMutex.h"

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
    };
    /// The kinds counted.
    enum Kind { AUDIO = 0, PHOTO, PLAYLIST, VIDEO, DOCUMENT, WEB, KIND_COUNT };

    struct Record {
        int32_t status{NOT_SCANNING};
        /// The state to go back to after a commit.
        int32_t previousStatus{NOT_SCANNING};
        uint32_t found[KIND_COUNT]{};
        uint32_t processed[KIND_COUNT]{};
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
    /// kept to return to); false returns to the kept state.
    static void setCommitState(bool committing);
    /// The medium being written.
    static void setCurrentItem(const std::wstring& item);
    /// One processed medium of the kind that mediaType names (".web",
    /// "playlist", "audio", "video", "photo", "document": the first found
    /// decides, case-sensitively); nothing for any other text.
    static void countProcessedMedium(const std::wstring& mediaType);
    /// Zeroes every counter (the state and texts stay).
    static void resetCounters();
};
