#pragma once
// The image service's bus satellite "TzImageProcessor": resized images and
// thumbnails, conversions, crops, rotations, saved bitmaps and text images,
// cover art and video frames, and the thumbnail store's upkeep. Requests run
// on the bus's connection threads; three workers (store insertion, audio
// cover art, video frames) each take jobs from their own queue.

#include "kiv/vek/VekSatellite.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PQueueCondMutex.h"
#include "kiv/foundation/PWaitableTimer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class CThumbnailCache;
class IImageProcessing;

namespace kiv::power {
class PowerManagement;
}

/// One queued store insertion.
struct AddThumbStruct {
    std::wstring key;
    unsigned char* bytes{nullptr};
    int32_t count{0};
};

/// One queued audio or video extraction.
struct TEVI {
    std::wstring sourcePath;
    std::wstring imagePath;
    int32_t hasImagePath{0};
    std::wstring requester;
    unsigned char forceRefresh{0};
    unsigned char callbackFlag{0};
    unsigned char frameFlag{0};
};

class CVekCtrl : public VekSatellite {
public:
    static constexpr int kNotShared = 403;
    /// Requests from this relayed remote source may name media ids only.
    static constexpr const wchar_t* kRemoteSource = L"myKIVClient";
    /// A request restarts the standby timer only this long after the last restart.
    static constexpr uint32_t kKeepAwakeMinGapMs = 10000;
    /// Standby is allowed again this long after the last restart.
    static constexpr int kStandbyDelayMs = 60000;
    /// Largest side of a text image.
    static constexpr int kMaxTextImageSide = 4096;

    /// Opens the store, makes the standby control and starts the workers.
    CVekCtrl();
    ~CVekCtrl() override;

    /// Connects to the directory at host as "TzImageProcessor".
    int connectToDirectory(const std::wstring& host);
    /// Stops the workers (queued jobs are dropped) and the store; a second call is harmless.
    void Shutdown();
    /// Blocks standby and (re)starts the timer that allows it again.
    void keepAwake();

    /// Queue operations: the queue length after the append, or -1.
    int pushAddInThumbDB(const std::wstring& key, const unsigned char* bytes, int32_t count);
    int pushExtractFromAudio(const std::wstring& source, const std::wstring& key, const std::wstring& requester,
                             bool callbackFlag);
    int pushExtractVideoImage(const std::wstring& source, const std::wstring& key, const std::wstring& requester,
                              int hasImagePath, bool forceRefresh, bool callbackFlag, bool frameFlag);

    /// For tests: the tick source of keepAwake, and how often it blocked standby.
    void setTickSource(uint32_t (*tick)()) { m_tick = tick; }
    int standbyBlockCount() const { return m_standbyBlocks.load(); }
    /// For tests: waits (bounded) until every queue is empty and no job runs.
    bool waitIdle(int timeoutMs);

    CThumbnailCache* cache() const { return m_cache.get(); }

protected:
    void DeclareServices() override;

private:
    friend class CVekCtrlTestAccess;
    using Handler = int (CVekCtrl::*)(const wchar_t*, const VARIANT&, VARIANT*);

    // Services (requesting satellite, parameters, output).
    int resizeImageAndGetBytesHandler(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int resizeImageAndGetBytesFromId(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ResizeImageAndGetBytesFromBytes(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int IsReady(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int IsThumbnailInDB(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int IsThumbnailInDBList(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int AddToThumbDB(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int RemoveThumbDB(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int RefreshThumb(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ClearDB(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ConvertImage(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ExtractVideoImage(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int ExtractAudioImage(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int CropImageFromId(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int GetMultipleImageThumbnail(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int RotateImageFromId(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int VekServiceSaveBitmapToFile(const wchar_t* source, const VARIANT& in, VARIANT* out);
    int VekServiceGenerateTextImage(const wchar_t* source, const VARIANT& in, VARIANT* out);

    /// The shared resize path; bytes (malloc'd) and count on success.
    int resizeImageAndGetBytes(const std::wstring& firstText, const std::wstring& sourceText, std::wstring& mimeType,
                               int width, int height, unsigned char*& bytes, uint32_t& count,
                               const std::wstring& extension, bool fill, bool flag, const std::wstring& mediumId);
    /// From Id; redirected is true on the one allowed thumbnail redirection.
    int resizeFromId(const wchar_t* source, const VARIANT& in, VARIANT* out, const std::wstring& reference,
                     bool redirected);
    /// Chooses the file to read for source (stored copy, file, download); temporary is set when it must be removed.
    std::wstring fileToRead(const std::wstring& firstText, const std::wstring& source, const std::wstring& mimeType,
                            std::wstring& extension, bool& temporary);

    // Bus helpers.
    int GetMediumFromId(const std::wstring& firstText, const std::wstring& reference, bool withZero,
                        std::wstring& mimeType, std::wstring& path, std::wstring& kind, std::wstring& thumbnail);
    int getMediumPath(const std::wstring& firstText, const std::wstring& reference, std::wstring& path);
    int IsMediumShared(const std::wstring& firstText, const std::wstring& user, const std::wstring& reference);
    std::wstring getZumletBinary(const std::wstring& firstText, const std::wstring& source);
    std::wstring DownloadFileTemp(const std::wstring& url);
    static std::wstring writeTempFile(const unsigned char* bytes, std::size_t count, const std::wstring& extension);
    void sendThumbnailCallback(const std::wstring& requester, const std::wstring& path, const VARIANT& result,
                               bool synchronous, bool callbackFlag, int code);

    // Extraction.
    int doExtractFromAudio(const std::wstring& audio, const std::wstring& key, const std::wstring& requester,
                           bool synchronous, bool callbackFlag);
    int doExtractVideoImage(const std::wstring& video, const std::wstring& key, const std::wstring& requester,
                            VARIANT& result, int hasImagePath, bool synchronous, bool forceRefresh, bool callbackFlag,
                            bool frameFlag);

    // Workers.
    void startWorkers();
    void threadAddToThumbDB();
    void threadExtractFromAudio();
    void threadExtractVideoImage();
    template <typename T>
    T* popJob(PQueueCondMutex<T*>& queue, int& line);
    void standbyTimerThread();

    std::unique_ptr<IImageProcessing> m_imaging;
    std::unique_ptr<CThumbnailCache> m_cache;
    std::shared_ptr<kiv::power::PowerManagement> m_power;
    PWaitableTimer m_standbyTimer;
    std::thread m_timerThread;
    PMutex m_standbyLock;
    uint32_t m_lastStandbyBlock{0};
    bool m_standbyBlockedOnce{false};
    uint32_t (*m_tick)();
    std::atomic<int> m_standbyBlocks{0};

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_busyJobs{0};
    PQueueCondMutex<AddThumbStruct*> m_addQueue;
    PQueueCondMutex<TEVI*> m_audioQueue;
    PQueueCondMutex<TEVI*> m_videoQueue;
    std::thread m_addThread;
    std::thread m_audioThread;
    std::thread m_videoThread;
    PMutex m_shutdownLock;
};
