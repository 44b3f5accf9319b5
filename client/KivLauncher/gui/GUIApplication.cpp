#include "kiv/launcher/gui/GUIApplication.h"

#include "kiv/foundation/CBBLog.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <mutex>

namespace {

std::mutex g_instanceLock;
GUIApplication* g_instance{nullptr};

/// Widgets need a QApplication; without one (or off the main thread) no box can be made.
bool canShowWidgets()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr
        && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

GUIApplication* GUIApplication::instance()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance)
        g_instance = new GUIApplication();
    return g_instance;
}

void GUIApplication::destroyGuiApplication()
{
    GUIApplication* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        doomed = g_instance;
        g_instance = nullptr;
    }
    delete doomed;
}

GUIApplication::GUIApplication()
{
    // Queued boxes must reach the main thread, whichever thread asked first.
    if (QCoreApplication::instance())
        moveToThread(QCoreApplication::instance()->thread());
}

GUIApplication::~GUIApplication() = default;

void GUIApplication::showMessageBox(int icon, const QString& title, const QString& text)
{
    QMetaObject::invokeMethod(this, "_showMessageBox", Qt::QueuedConnection, Q_ARG(int, icon), Q_ARG(QString, title),
                              Q_ARG(QString, text));
}

bool GUIApplication::showYesNoMessageBox(int icon, const QString& title, const QString& text)
{
    bool yes = false;
    QMetaObject::invokeMethod(this, "_showYesNoMessageBox", Qt::DirectConnection, Q_RETURN_ARG(bool, yes),
                              Q_ARG(int, icon), Q_ARG(QString, title), Q_ARG(QString, text));
    return yes;
}

void GUIApplication::showInformation(const QString& title, const QString& text)
{
    showMessageBox(Information, title, text);
}

void GUIApplication::showError(const QString& text)
{
    showMessageBox(Critical, tr("Error"), text);
}

void GUIApplication::_showMessageBox(int icon, const QString& title, const QString& text)
{
    // A box runs its own event loop, which delivers the next queued request
    // while the first box is open: keep it until the open one is closed.
    if (m_queuedBoxOpen) {
        m_waiting.push_back(Request{icon, title, text});
        return;
    }
    m_queuedBoxOpen = true;
    runBox(icon, title, text, false);
    while (!m_waiting.empty()) {
        const Request next = m_waiting.front();
        m_waiting.pop_front();
        runBox(next.icon, next.title, next.text, false);
    }
    m_queuedBoxOpen = false;
}

bool GUIApplication::_showYesNoMessageBox(int icon, const QString& title, const QString& text)
{
    return runBox(icon, title, text, true);
}

bool GUIApplication::runBox(int icon, const QString& title, const QString& text, bool yesNo)
{
    if (!canShowWidgets()) {
        logWarn(L"[GUIApplication] no message box without the graphical main thread: %ls - %ls",
                title.toStdWString().c_str(), text.toStdWString().c_str());
        return false;
    }
    ++m_boxesOpen;
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text,
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::NoButton, nullptr,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (yesNo)
        box.setDefaultButton(QMessageBox::Yes);
    box.show();
    // The fixed-size hint only holds on Windows; X11 window managers need the
    // box itself fixed once it is laid out (showing adds the OK button).
    box.setFixedSize(box.size());
    box.raise();
    box.activateWindow();
    const int answer = box.exec();
    --m_boxesOpen;
    return yesNo && answer == QMessageBox::Yes;
}
