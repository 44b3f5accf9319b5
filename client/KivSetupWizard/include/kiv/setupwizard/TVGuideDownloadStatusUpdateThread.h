#pragma once
// Asks the TV-guide module once a second how far the guide download of a
// media type has got, for the channels page's progress dialog, until it is
// complete, the page asks to stop, or ten requests have failed.

#include "kiv/foundation/CStdStr.h"

#include <QThread>

#include <atomic>

class TVManager;

class TVGuideDownloadStatusUpdateThread : public QThread {
    Q_OBJECT

public:
    static constexpr int kPollMs = 1000;
    /// Failures over one run (not in a row) after which the page is told to stop waiting.
    static constexpr int kMaxFailures = 10;

    /// tv and mediaType are the page's; both must outlive the thread's run.
    TVGuideDownloadStatusUpdateThread(const TVManager& tv, const CStdStr<wchar_t>& mediaType, QObject* parent = nullptr);

    /// The run ends after its current pass.
    void requestStop() { m_stop = true; }

signals:
    void updateStatus(int status);
    void cancelProgressFeedBack();

protected:
    void run() override;

private:
    const TVManager& m_tv;
    const CStdStr<wchar_t>& m_mediaType;
    std::atomic<bool> m_stop{false};
};
