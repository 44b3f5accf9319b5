#include "kiv/launcher/QCoreAppThread.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/PMutex.h"

#include <QCoreApplication>

namespace {

PMutex& startLock()
{
    static PMutex lock;
    return lock;
}

// Never deleted: its application object serves until the process ends.
QCoreAppThread* g_thread = nullptr;

} // namespace

void QCoreAppThread::run()
{
    // QCoreApplication keeps references to both for its whole life.
    static int argc = 1;
    static char name[] = "KivLauncher";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    m_ready.signal();
    application.exec();
}

QCoreApplication* QCoreAppThread::ensureApplication(const wchar_t* where)
{
    PScopedLock hold(startLock());
    if (QCoreApplication* existing = QCoreApplication::instance())
        return existing;
    if (!g_thread) {
        logInfo(L"[%ls] : no QCoreApplication available, creating one", where);
        g_thread = new QCoreAppThread();
        g_thread->start(QThread::InheritPriority);
    }
    g_thread->m_ready.wait();
    return QCoreApplication::instance();
}
