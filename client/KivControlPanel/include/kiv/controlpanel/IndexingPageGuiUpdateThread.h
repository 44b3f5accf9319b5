#pragma once
// Polls the media library's indexing state twice a second until indexing is
// done, a stop is asked or ten polls have failed (then it reports the state
// INDEXING_ERROR). Every reading goes to the GUI thread as a copy through
// newUiData; the thread touches no widget.

#include "kiv/controlpanel/IndexingStateWrapper.h"

#include <QThread>

#include <atomic>

class MediaManager;

class IndexingPageGuiUpdateThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kPollPauseMs = 500;
    static constexpr int kErrorPauseMs = 1000;
    static constexpr int kMaxErrors = 10;

    /// stopRequested: the owner's flag, read between polls; media: not owned.
    IndexingPageGuiUpdateThread(const std::atomic<bool>& stopRequested, const MediaManager* media, QObject* parent);

signals:
    void newUiData(IndexingReading reading);

protected:
    void run() override;

private:
    /// Sleeps milliseconds, ending early when a stop is asked.
    void pause(int milliseconds) const;

    const std::atomic<bool>& m_stopRequested;
    const MediaManager* m_media;
};
