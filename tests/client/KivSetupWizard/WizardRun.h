#pragma once
// Helpers of the wizard's window tests: waiting with the event loop running,
// and the message boxes a run showed (each answered as it opens).

#include "BoxCloser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <functional>

/// Runs the event loop until done() holds or timeoutMs pass; whether it held.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

/// Every box opened while it lives, answered with answer.
struct BoxLog {
    explicit BoxLog(QMessageBox::StandardButton answer = QMessageBox::Ok)
        : closer(answer, [this](QMessageBox* box) {
              titles << box->windowTitle();
              texts << box->text();
          })
    {
    }
    QStringList titles;
    QStringList texts;
    BoxCloser closer;
};
