#include "kiv/controlpanel/IndexingPageGuiUpdateThread.h"

#include "kiv/controlpanel/MediaManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"

#include <QElapsedTimer>

IndexingPageGuiUpdateThread::IndexingPageGuiUpdateThread(const std::atomic<bool>& stopRequested, const MediaManager* media,
                                                         QObject* parent)
    : QThread(parent), m_stopRequested(stopRequested), m_media(media)
{
    qRegisterMetaType<IndexingReading>("IndexingReading");
}

void IndexingPageGuiUpdateThread::pause(int milliseconds) const
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!m_stopRequested.load() && elapsed.elapsed() < milliseconds)
        QThread::msleep(20);
}

void IndexingPageGuiUpdateThread::run()
{
    // Failures count over the whole run, not only consecutive ones.
    int errors = 0;
    int state = IndexingStateWrapper::kUnknown;
    do {
        IndexingReading reading;
        try {
            std::wstring path;
            m_media->getIndexingState(reading.state, reading.processed, reading.total, path);
            reading.path = QString::fromStdWString(path);
            state = reading.state;
            emit newUiData(reading);
            pause(m_pollPauseMs);
        } catch (const KivAPIException& e) {
            ++errors;
            logError(L"[IndexingPageGuiUpdateThread::run] error while getting indexing State, exception msg:%ls",
                     e.getMessage());
            pause(m_errorPauseMs);
        }
    } while (state != IndexingStateWrapper::kDone && !m_stopRequested.load() && errors < kMaxErrors);
    if (errors == kMaxErrors) {
        logError(L"[IndexingPageGuiUpdateThread::run] got 10 indexing errors, indexing failed");
        IndexingReading failed;
        failed.state = IndexingStateWrapper::kIndexingError;
        emit newUiData(failed);
    }
}
