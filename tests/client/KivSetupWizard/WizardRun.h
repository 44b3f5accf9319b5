#pragma once
// Helpers of the wizard's window tests: waiting with the event loop running,
// and the message boxes a run showed (each answered as it opens).

#include "BoxCloser.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWizard>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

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

/// Clicks a wizard's button as a user does, then lets queued work (a
/// page's first requests) run.
inline void clickWizardButton(QWizard& wizard, QWizard::WizardButton which)
{
    QAbstractButton* button = wizard.button(which);
    ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << "button " << which;
    QTest::mouseClick(button, Qt::LeftButton);
    QTest::qWait(60);
}

/// Clicks a radio button or check box on its indicator (its centre may lie past its text).
inline void clickIndicator(QAbstractButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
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
