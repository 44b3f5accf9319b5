#pragma once
// What the media library is indexing: a progress bar, a bold line naming the
// step with its counts and the path of the current item. An update thread
// polls the library; this widget turns each reading into texts, tells its
// owner when indexing completed or failed, and keeps the PC from going to
// standby from init until indexing completes, fails or is stopped.

#include "kiv/controlpanel/IndexingStateWrapper.h"

#include <QWidget>

#include <atomic>

class IndexingPageGuiUpdateThread;
class MediaManager;
class QLabel;
class QProgressBar;

class IndexingWidget : public QWidget {
    Q_OBJECT
public:
    /// Updates with the same processed count in INDEXING before the bar turns busy.
    static constexpr int kStallUpdates = 20;

    explicit IndexingWidget(QWidget* parent = nullptr);
    /// Stops the update thread (waiting up to 5 s) and lets the PC sleep again.
    ~IndexingWidget() override;

    /// Prepares a run against media (not owned) and keeps the PC awake; a
    /// widget may be initialised again for a later run.
    void init(const MediaManager* media);
    /// Starts polling; needs init first.
    void startUpdatingGUI();
    /// Ends polling after the current poll, without a signal; the PC may sleep again.
    void stopUpdatingGUI();
    bool isStopRequested() const;
    /// Stores the finished flag; true also shows DONE at once.
    void setIndexingComplete(bool complete);
    bool isIndexingComplete() const;
    /// Shows or hides the note that only Macintosh users need.
    void setMacWarningVisible(bool visible);

    QProgressBar* progressBar() const { return m_progressBar; }
    QLabel* actionLabel() const { return m_actionLabel; }
    QLabel* pathLabel() const { return m_pathLabel; }
    /// The update thread of the current run; none before init.
    IndexingPageGuiUpdateThread* updateThread() const { return m_thread; }

signals:
    void indexingComplete();
    void indexingFailed();

public slots:
    /// Shows the stored state.
    void updateIndexingFeedback();
    /// Stores a reading of the update thread (the path shortened to the
    /// widget's width) and shows it.
    void showReading(const IndexingReading& reading);

private:
    void setAction(const QString& text);
    void keepAwake();
    void releaseStandby();
    void finishThread();

    QLabel* m_macWarningLabel{nullptr};
    QProgressBar* m_progressBar{nullptr};
    QLabel* m_actionLabel{nullptr};
    QLabel* m_pathLabel{nullptr};

    bool m_initialized{false};
    bool m_finished{false};
    // Written by the GUI thread, read by the update thread between polls.
    std::atomic<bool> m_stopRequested{false};
    IndexingPageGuiUpdateThread* m_thread{nullptr};
    IndexingStateWrapper* m_wrapper{nullptr};
    const MediaManager* m_media{nullptr};
    int m_previousProcessed{0};
    int m_stallCount{0};
    bool m_standbyHeld{false};
};
