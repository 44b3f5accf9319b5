#pragma once
// What the widget tests share: the application object (with the
// single-instance signal the launcher's application carries), a bounded
// wait that runs the event loop, and a watcher that notes and closes every
// message box as soon as it is on screen, so that no test waits on a box.

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class TestApplication : public QApplication {
    Q_OBJECT

public:
    TestApplication(int& argc, char** argv) : QApplication(argc, argv) {}

signals:
    /// As the single-instance application announces a later start's message.
    void messageReceived(const QString& message);
};

/// Runs the event loop until done() or timeoutMs passed; done()'s last answer.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

/// What a box showed when it was seen.
struct SeenBox {
    QString title;
    QString text;
    int icon{0};
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton{QMessageBox::NoButton};
    Qt::WindowFlags flags;
    bool fixedSize{false};
    /// GUIApplication::isMessageBoxShown() while it was open.
    bool shownFlag{false};
    /// Boxes visible at the same time, this one included.
    int visibleBoxes{0};
    /// It was the application's active window (meaningful on a real display).
    bool active{false};
    bool parentless{false};
};

class BoxWatcher {
public:
    /// Closes every box with answer (its button when it has one, else OK).
    explicit BoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok);
    /// Closes whatever box is still open.
    ~BoxWatcher();
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    /// The boxes seen so far, in order.
    const std::vector<SeenBox>& seen() const { return m_seen; }
    /// Waits until count boxes were seen and closed.
    bool waitFor(size_t count, int timeoutMs = 10000);
    /// Closes with answer from now on.
    void setAnswer(QMessageBox::StandardButton answer) { m_answer = answer; }

private:
    void scan();

    QTimer m_timer;
    QMessageBox::StandardButton m_answer;
    std::vector<SeenBox> m_seen;
    std::vector<QPointer<QMessageBox>> m_handled;
};
