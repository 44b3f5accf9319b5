/*
 * Polls the TV guide download of one media type on its own thread and reports progress by signal.
 * The loop ends at status 100, after kMaxFailures failed reads, or once m_stop is set. Reaching
 * the failure limit emits cancelProgressFeedBack, which tells the listener that this run will
 * bring no further status.
 */
#include "kiv/setupwizard/TVGuideDownloadStatusUpdateThread.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CBBLog.h"

TVGuideDownloadStatusUpdateThread::TVGuideDownloadStatusUpdateThread(const TVManager& tv, const CStdStr<wchar_t>& mediaType,
                                                                     QObject* parent)
    : QThread(parent), m_tv(tv), m_mediaType(mediaType)
{
}

void TVGuideDownloadStatusUpdateThread::run()
{
    m_stop = false;
    int status = -1;
    int failures = 0;
    while (status != 100 && failures != kMaxFailures && !m_stop) {
        try {
            status = m_tv.getChannelRetrievalStatus(m_mediaType);
        } catch (const KivAPIException& error) {
            logError(L"[TVGuideDownloadStatusUpdateThread::run], failed getting TV Guide download status: %ls",
                     error.getMessage());
            // Failed reads add up over the whole run; a good read in between does not reset the
            // count.
            if (++failures == kMaxFailures)
                emit cancelProgressFeedBack();
            continue;
        }
        logDebug(L"[TVGuideDownloadStatusUpdateThread::run], got feedback for TV Guide download: [mediaType = %ls], "
                 L"[status = %d]",
                 m_mediaType.c_str(), status);
        emit updateStatus(status);
        msleep(kPollMs);
    }
}
