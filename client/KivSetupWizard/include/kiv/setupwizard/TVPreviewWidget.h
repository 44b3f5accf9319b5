#pragma once
// The small live picture of the TV setup pages: it owns one previewer of the
// preview library, asks it for 240 x 180 RGB24 pictures without sound, paces
// them to real time on the previewer's thread and paints the latest one.
// Opening a tuner can take long, so it is opened on a worker thread while a
// local event loop keeps the wizard responsive.

#include "kiv/setupwizard/ScanPreview.h"

#include "kiv/previewkit/PreviewKit.h"

#include "kiv/foundation/PMutex.h"
#include "kiv/foundation/PThread.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TVPreviewWidget : public QWidget, public ScanPreview {
    Q_OBJECT

public:
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 180;
    /// The only packet size accepted.
    static constexpr uint64_t kFrameSize = static_cast<uint64_t>(kWidth) * kHeight * 3;
    /// Longest wait for one picture's moment: a time-stamp jump must not hold
    /// the pipeline thread for minutes.
    static constexpr int64_t kMaxPacingSleepMs = 500;
    /// A picture further than this from the clock restarts the clock.
    static constexpr int64_t kClockRestartUs = 1000000;
    /// Where the "not supported" answer sends the user.
    static constexpr const char* kSupportForumUrl = "https://forum.kiv.example/tv-tuners";

    explicit TVPreviewWidget(QWidget* parent = nullptr);
    ~TVPreviewWidget() override;
    TVPreviewWidget(const TVPreviewWidget&) = delete;
    TVPreviewWidget& operator=(const TVPreviewWidget&) = delete;

    /// Opens path (a tuner's device address or a medium) and starts the
    /// pictures; false, after telling the user, when either fails.
    bool openAndStartPreviewer(const std::wstring& path) override;
    /// The channel scan screen shows this widget itself.
    QWidget* widget() override { return this; }
    /// The previewer's open result on failure is shown to the user.
    bool openPreviewer(const std::wstring& path);
    bool startPreviewer();
    /// Stops and closes; the widget turns black.
    void stopPreviewer() override;
    void closePreviewer();

    /// The previewer's callback, on its pipeline thread.
    bool onPacketReceived(const char* data, uint64_t& size, PacketType& type, uint64_t& time, uint64_t& duration);

    /// The result of the last open (0 success, 2 tuner not supported).
    int lastOpenResult() const { return m_openResult; }

signals:
    void repaintNow();

public slots:
    void onRepaintNow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// The worker thread's body: opens the previewer and reads its format.
    int callOpenOnPreviewer(PThreadArg arg);
    /// Sleeps until the picture of time is due, at most kMaxPacingSleepMs;
    /// a stop cuts the wait short.
    void paceTo(uint64_t time);
    void freeFrame();

    PMutex m_frameLock;
    bool m_mirrored{false};
    /// The latest picture, RGB24; empty for none.
    std::vector<unsigned char> m_frame;
    uint64_t m_firstFrameTime{0};
    bool m_clockStarted{false};
    QElapsedTimer m_clock;
    std::unique_ptr<PreviewKit> m_previewer;
    StreamFormat m_format;
    QEventLoop m_openLoop;
    std::wstring m_path;
    /// The worker's result and its end, kept for the GUI thread: the worker
    /// may end before the GUI thread runs the loop.
    std::atomic<int> m_openResult{-1};
    std::atomic<bool> m_openDone{false};
    /// Wakes a pacing sleep when the previewer is being stopped.
    std::mutex m_pacingLock;
    std::condition_variable m_pacingWake;
    bool m_stopping{false};
};
