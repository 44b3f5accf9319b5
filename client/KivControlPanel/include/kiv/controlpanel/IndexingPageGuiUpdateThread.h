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

    /// Before the start: other pauses after a poll and after a failed one
    /// than kPollPauseMs and kErrorPauseMs (a test of ten failures then does
    /// not wait ten seconds).
    void setPauses(int pollMs, int errorMs)
    {
        m_pollPauseMs = pollMs;
        m_errorPauseMs = errorMs;
    }
    int pollPauseMs() const { return m_pollPauseMs; }
    int errorPauseMs() const { return m_errorPauseMs; }

signals:
    void newUiData(IndexingReading reading);

protected:
    void run() override;

private:
    /// Sleeps milliseconds, ending early when a stop is asked.
    void pause(int milliseconds) const;

    const std::atomic<bool>& m_stopRequested;
    const MediaManager* m_media;
    int m_pollPauseMs{kPollPauseMs};
    int m_errorPauseMs{kErrorPauseMs};
};
