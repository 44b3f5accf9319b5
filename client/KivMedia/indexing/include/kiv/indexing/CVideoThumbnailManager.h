#pragma once
// The video thumbnail queue. The video handler queues the videos found by an
// indexing pass; in the run's VIDEO_PROCESSING step one thread works through
// them one at a time: it asks the image processor ("Extract Image From
// Video" of TzImageProcessor) to grab a frame into <video>.jpg and waits up
// to 20 s for the processor's callback, whose facts become a SET_THUMBNAIL
// and an UPDATE_FILE map on the property queue; a "COMMIT;" closes the run.
//
// Only a path that this module asked a frame for (and has not been answered
// yet) is taken from a callback: any other is logged and ignored, so no
// satellite can set thumbnails or stream facts of media it names at will.
// The wait is skipped when the processor refuses or cannot be reached.

#include "kiv/indexing/PStringEvent.h"
#include "kiv/indexing/ScanListener.h"
#include "kiv/store/PropertyQueue.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PQueueCondMutex.h"
#include "kiv/foundation/PThread.h"
#include "kiv/platform/OleAuto.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class IKivMediaApp;

class CVideoThumbnailManager : public IndexingStep {
public:
    /// How long the thread waits for one video's callback.
    static constexpr int kCallbackWaitMs = 20000;

    /// satellite: the library's bus endpoint (null: the registered application).
    explicit CVideoThumbnailManager(IKivMediaApp* satellite = nullptr);
    /// The owner stops the thread first; a running one is aborted here.
    ~CVideoThumbnailManager() override;
    CVideoThumbnailManager(const CVideoThumbnailManager&) = delete;
    CVideoThumbnailManager& operator=(const CVideoThumbnailManager&) = delete;

    /// Queues a video (the empty path is the end marker) and counts it
    /// queued. 0.
    int addVideo(const std::wstring& path);
    /// Starts the generation thread (a new run: earlier requests no longer
    /// count for callbacks).
    void start() override;
    /// Queues the end marker and waits until the thread has worked off the queue.
    void WaitForStop();
    void join() override { WaitForStop(); }
    /// Stops the thread within one wait step: the stop flag, the wait for a
    /// callback ended, then WaitThread.
    void abort() override;
    /// Joins and forgets the thread; clears the stop flag.
    void WaitThread();

    /// Sends "Extract Image From Video" for a video: [path, destination,
    /// option, synchronous, option2, option3], after a SET_THUMBNAIL_GENERATED
    /// mark at the head of the property queue. A queued (not synchronous)
    /// request is awaited for its callback. The bus call's result, or when
    /// that is 0 the processor's return code (0: accepted or done).
    static int32_t requestThumbnail(IKivMediaApp* satellite, const std::wstring& path, const std::wstring& destination,
                                    int32_t option, bool synchronous, bool option2, bool option3, VARIANT* out,
                                    VARIANT* returnCode);
    /// The image processor's answer for a video asked for (the text, the
    /// answer VARIANT and the code of the callback). 0 when taken, S_FALSE
    /// when the path was not asked for or already answered.
    static int32_t VideoThumbnailCallback(const std::wstring& path, const VARIANT& answer, int32_t code);
    /// Fills map with "path" and the answer's stream facts (width, height,
    /// bitrate, duration of 1 or more, seekable, vcodec, acodec). Throws
    /// VekException on a value of the wrong type.
    static void readMediumInfo(const std::wstring& path, const VARIANT& answer, VectorInfo_s& map);

private:
    int ThumbnailGenerationThread(PThreadArg);
    /// The next video, or false for the end marker or a stop.
    bool nextVideo(std::wstring& path);

    IKivMediaApp* m_satellite;
    std::unique_ptr<PThread> m_thread;
    PMutex m_managerMutex;
    std::atomic<bool> m_stop{false};
    PQueueCondMutex<std::wstring> m_queue;
};

/// The module-wide thumbnail-received event: its text names the video whose
/// callback the generation thread waits for.
PStringEvent& videoThumbnailReceived();
