#pragma once
// A Qt application object for programs that have none of their own: a
// thread that creates a QCoreApplication and runs its event loop until the
// process ends. One per process at most, made on first need and never deleted.

#include "kiv/foundation/PCondMutex.h"

#include <QThread>

class QCoreApplication;

class QCoreAppThread : public QThread {
public:
    QCoreAppThread() = default;
    QCoreAppThread(const QCoreAppThread&) = delete;
    QCoreAppThread& operator=(const QCoreAppThread&) = delete;

    /// The process's application object: the existing one, else the one of
    /// the process's QCoreAppThread, started now when needed (waits until
    /// the object exists). where names the caller in the info line.
    static QCoreApplication* ensureApplication(const wchar_t* where);

protected:
    void run() override;

private:
    /// Set once the application object exists.
    PCondMutex m_ready{false};
};
