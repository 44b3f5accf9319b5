/*
 * Lets widget tests run without a user: waitUntil() turns the event loop until a condition holds,
 * and BoxWatcher uses a timer in that loop to find, note and close message boxes. Each scan stores
 * a snapshot of a new box before clicking its button, and waitFor() then checks both the snapshots
 * and that the boxes have left the screen. Everything here must run on the application's thread.
 */
#include "GuiTestSupport.h"

#include "kiv/launcher/gui/GUIApplication.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        // At the limit the condition is asked once more, so a change made by the last round of
        // events still counts.
        if (clock.elapsed() >= timeoutMs)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

BoxWatcher::BoxWatcher(QMessageBox::StandardButton answer) : m_answer(answer)
{
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { scan(); });
    m_timer.start();
}

BoxWatcher::~BoxWatcher()
{
    m_timer.stop();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            if (box->isVisible())
                box->done(0);
}

bool BoxWatcher::waitFor(size_t count, int timeoutMs)
{
    return waitUntil(
        [&] {
            if (m_seen.size() < count)
                return false;
            // Seen and closed: none of them is still on screen.
            return std::none_of(m_handled.begin(), m_handled.end(),
                                [](const QPointer<QMessageBox>& box) { return box && box->isVisible(); });
        },
        timeoutMs);
}

void BoxWatcher::scan()
{
    // Gathered before any box is closed, so visibleBoxes tells how many were up at the same
    // moment.
    std::vector<QMessageBox*> visible;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            if (box->isVisible())
                visible.push_back(box);
    for (QMessageBox* box : visible) {
        // A box still visible after its click is not noted twice. A deleted one compares as null,
        // so a new box at the same address counts as new.
        if (std::find(m_handled.begin(), m_handled.end(), box) != m_handled.end())
            continue;
        SeenBox seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        seen.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
        seen.flags = box->windowFlags();
        seen.fixedSize = box->minimumSize() == box->maximumSize() && box->size() == box->minimumSize();
        seen.shownFlag = GUIApplication::instance()->isMessageBoxShown();
        seen.visibleBoxes = static_cast<int>(visible.size());
        seen.active = QApplication::activeWindow() == box;
        seen.parentless = box->parentWidget() == nullptr;
        m_seen.push_back(seen);
        m_handled.emplace_back(box);
        QAbstractButton* button = box->button(m_answer);
        // With Yes as the answer, a box that has only OK gets OK clicked; one with neither button
        // is closed by done(0).
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (button)
            button->click();
        else
            box->done(0);
    }
}
