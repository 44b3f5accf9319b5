/*
 * Shows live TV pictures in a widget of fixed size. Opening runs on a worker thread while a local
 * event loop keeps the window responsive; once started, the previewer hands frames to a callback,
 * which waits until a frame is due, copies it into m_frame and asks for a repaint by signal.
 * m_frameLock guards the frame between that callback and paintEvent, and m_pacingLock guards the
 * stop flag that cuts a wait short. Opening must succeed before starting, and stopping also
 * closes, so a later preview begins with a new open.
 */
#include "kiv/setupwizard/TVPreviewWidget.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/Utf8.h"

#include <QDesktopServices>
#include <QImage>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstring>

TVPreviewWidget::TVPreviewWidget(QWidget* parent) : QWidget(parent)
{
    m_format.width = kWidth;
    m_format.height = kHeight;
    m_format.audioChannels = 0;
    m_format.audioMode = 0;
    m_format.audioFormat = 0;
    m_format.pixelFormat = 1;
    setFixedSize(kWidth, kHeight);
    m_previewer.reset(PreviewKit::getInstance(
        [this](const char* data, uint64_t& size, PacketType& type, uint64_t& time, uint64_t& duration) {
            return onPacketReceived(data, size, type, time, duration);
        }));
    // The signal may be emitted off the GUI thread, as callOpenOnPreviewer does. The automatic
    // connection then queues the slot to the widget's thread, where painting is allowed.
    connect(this, &TVPreviewWidget::repaintNow, this, &TVPreviewWidget::onRepaintNow);
}

TVPreviewWidget::~TVPreviewWidget()
{
    // The previewer's callback captures this widget, so the previewer is stopped and destroyed
    // while the members that the callback uses still exist.
    if (m_previewer) {
        stopPreviewer();
        m_previewer.reset();
    }
    freeFrame();
}

bool TVPreviewWidget::openAndStartPreviewer(const std::wstring& path)
{
    m_path = path;
    if (!openPreviewer(path)) {
        logDebug(L"[TVPreviewWidget::openAndStartPreviewer], open failed for path: %ls, not going to start",
                 path.c_str());
        return false;
    }
    if (!startPreviewer()) {
        logDebug(L"[TVPreviewWidget::openAndStartPreviewer], start failed");
        return false;
    }
    return true;
}

bool TVPreviewWidget::openPreviewer(const std::wstring& path)
{
    if (path != m_path)
        m_path = path;
    // Both values are reset before the worker exists; a flag left true by an earlier open would
    // end the wait below at once.
    m_openDone = false;
    m_openResult = -1;
    {
        PThread worker(this, &TVPreviewWidget::callOpenOnPreviewer);
        // The worker may be done before the loop runs; its quit is queued to
        // this thread, so it is not lost either way. A quit left over from an
        // earlier open that ended before its loop ran only starts another
        // round.
        while (!m_openDone)
            m_openLoop.exec();
        worker.join();
    }
    const int result = m_openResult;
    if (result == 0) {
        logDebug(L"[TVPreviewWidget::openPreviewer], successfully opened previewer for path: %ls", m_path.c_str());
        return true;
    }
    if (result == 2) {
        logError(L"[TVPreviewWidget::openPreviewer], tuner not supported. open failed for path: %ls", m_path.c_str());
        const QMessageBox::StandardButton answer = QMessageBox::critical(
            this, tr("Error"),
            tr("Sorry, your TV tuner is not currently supported.\nWould you like to help us make it work by "
               "providing feedback on our forum?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes)
            QDesktopServices::openUrl(QUrl(QString::fromLatin1(kSupportForumUrl)));
        return false;
    }
    logError(L"[TVPreviewWidget::openPreviewer], open failed %ls", m_path.c_str());
    QMessageBox::critical(this, tr("Error"),
                          tr("An error occured while opening your TV Tuner.\nPlease check that it is not being used "
                             "by another application."),
                          QMessageBox::Ok);
    return false;
}

int TVPreviewWidget::callOpenOnPreviewer(PThreadArg)
{
    freeFrame();
    emit repaintNow();
    logDebug(L"[TVPreviewWidget::callOpenOnPreviewer], going to open previewer for path: %ls", m_path.c_str());
    const std::string url = wideToUtf8(m_path);
    const int result = m_previewer->open(url.c_str(), &m_format);
    // The stream's orientation is read after open(). A value of 0 in upright makes paintEvent flip
    // the picture top to bottom.
    FullStreamFormat full;
    m_previewer->getFullStreamFormat(&full);
    m_mirrored = full.upright == 0;
    if (m_mirrored)
        logDebug(L"[TVPreviewWidget::callOpenOnPreviewer], previewer image is mirrored");
    // The result is stored before the flag, because openPreviewer takes m_openDone as the sign
    // that the worker has finished its work.
    m_openResult = result;
    m_openDone = true;
    QMetaObject::invokeMethod(&m_openLoop, "quit", Qt::QueuedConnection);
    return result;
}

bool TVPreviewWidget::startPreviewer()
{
    logDebug(L"[TVPreviewWidget::startPreviewer], starting previewer");
    // The next frame sets the time base anew. The stop flag must be cleared before start(), or
    // paceTo would return from its waits at once.
    m_firstFrameTime = 0;
    m_clockStarted = false;
    {
        std::lock_guard<std::mutex> held(m_pacingLock);
        m_stopping = false;
    }
    const bool started = m_previewer->start();
    if (started)
        logDebug(L"[TVPreviewWidget::startPreviewer], previewer started successfully");
    else
        logDebug(L"[TVPreviewWidget::startPreviewer], error while starting");
    return started;
}

void TVPreviewWidget::stopPreviewer()
{
    logDebug(L"[TVPreviewWidget::stopPreviewer], stopping previewer");
    {
        // The flag is set under the lock that paceTo waits with, so the wake-up cannot slip in
        // between its check and its sleep. This comes before stop(), so that a callback still
        // waiting for its frame time can return early.
        std::lock_guard<std::mutex> held(m_pacingLock);
        m_stopping = true;
    }
    m_pacingWake.notify_all();
    m_previewer->stop();
    logDebug(L"[TVPreviewWidget::stopPreviewer], previewer stopped");
    closePreviewer();
}

void TVPreviewWidget::closePreviewer()
{
    logDebug(L"[TVPreviewWidget::closePreviewer], closing previewer");
    m_previewer->close();
    logDebug(L"[TVPreviewWidget::closePreviewer], previewer closed");
    freeFrame();
    emit repaintNow();
}

void TVPreviewWidget::freeFrame()
{
    PScopedLock held(m_frameLock);
    m_frame.clear();
    m_frame.shrink_to_fit();
}

bool TVPreviewWidget::onPacketReceived(const char* data, uint64_t& size, PacketType&, uint64_t& time, uint64_t&)
{
    if (size != kFrameSize) {
        logError(L"Wrong image size, expected %d, receviced %d", static_cast<int>(kFrameSize), static_cast<int>(size));
        return false;
    }
    // The wait comes before m_frameLock is taken; otherwise paintEvent would be blocked for as
    // long as the frame is early.
    paceTo(time);
    {
        PScopedLock held(m_frameLock);
        m_frame.assign(data, data + size);
    }
    emit repaintNow();
    return true;
}

// Holds a frame back until its time stamp is due, measured from the first frame. Stamps are in
// microseconds: with a first stamp of 5000000, a frame stamped 5040000 that arrives after 10 ms is
// 30000 us ahead and waits 30 ms, or kMaxPacingSleepMs if that is less. A late frame is shown
// without a wait.
void TVPreviewWidget::paceTo(uint64_t time)
{
    if (!m_clockStarted) {
        m_firstFrameTime = time;
        m_clock.start();
        m_clockStarted = true;
    }
    const int64_t elapsedUs = m_clock.elapsed() * 1000;
    const int64_t aheadUs = static_cast<int64_t>(time - m_firstFrameTime) - elapsedUs;
    if (aheadUs > kClockRestartUs || aheadUs < -kClockRestartUs) {
        // A jump of the time stamps (a new channel, a wrapped clock): this
        // picture starts a new clock instead of a wait of minutes or a run
        // of pictures shown at once.
        m_firstFrameTime = time;
        m_clock.restart();
        return;
    }
    if (aheadUs <= 0)
        return;
    const int64_t sleepMs = std::min<int64_t>(aheadUs / 1000, kMaxPacingSleepMs);
    std::unique_lock<std::mutex> held(m_pacingLock);
    // The predicate handles spurious wake-ups and also ends the wait at once if the stop was asked
    // before it began.
    m_pacingWake.wait_for(held, std::chrono::milliseconds(sleepMs), [this] { return m_stopping; });
}

void TVPreviewWidget::onRepaintNow() { repaint(); }

void TVPreviewWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PScopedLock held(m_frameLock);
    // With no frame stored, as after freeFrame, the picture area is painted black.
    if (m_frame.size() != kFrameSize) {
        painter.fillRect(0, 0, kWidth, kHeight, QColor(0, 0, 0, 255));
        return;
    }
    // QImage uses the bytes of m_frame in place, so the lock must be held until drawing ends. The
    // line length is passed because rows are packed at three bytes a pixel, while QImage would
    // otherwise expect rows aligned to four bytes.
    const QImage image(m_frame.data(), kWidth, kHeight, kWidth * 3, QImage::Format_RGB888);
    painter.drawImage(0, 0, m_mirrored ? image.mirrored(false, true) : image);
}
