#pragma once
// The launcher's message boxes. Any thread may ask for a box; it is shown by
// the main thread's event loop, raised and activated, one box at a time, so
// that a second request waits until the first box is closed. The rest of the
// launcher asks isMessageBoxShown() before it shows a notice or the about box.

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>

class GUIApplication : public QObject {
    Q_OBJECT

public:
    /// Icon codes of the boxes (those of QMessageBox).
    enum Icon { Information = 1, Critical = 3 };

    /// The process-wide object, made on first use (make it first on the main thread).
    static GUIApplication* instance();
    /// Deletes the process-wide object; the next instance() makes a new one.
    static void destroyGuiApplication();

    ~GUIApplication() override;
    GUIApplication(const GUIApplication&) = delete;
    GUIApplication& operator=(const GUIApplication&) = delete;

    /// A box is open (read from any thread).
    bool isMessageBoxShown() const { return m_boxesOpen.load() > 0; }
    /// Queues a box with only OK for the main thread and returns at once.
    void showMessageBox(int icon, const QString& title, const QString& text);
    /// Shows a Yes/No box and waits for the answer; call it on the main thread.
    bool showYesNoMessageBox(int icon, const QString& title, const QString& text);
    /// showMessageBox with the information icon.
    void showInformation(const QString& title, const QString& text);
    /// showMessageBox with the critical icon and the title "Error".
    void showError(const QString& text);

public slots:
    /// Shows the box (and then any queued behind it); main thread only.
    void _showMessageBox(int icon, const QString& title, const QString& text);
    /// Shows the Yes/No box; true when Yes was chosen.
    bool _showYesNoMessageBox(int icon, const QString& title, const QString& text);

private:
    struct Request {
        int icon{Information};
        QString title;
        QString text;
    };

    GUIApplication();
    /// Runs one box modally; Yes/No when yesNo. True when Yes was chosen.
    bool runBox(int icon, const QString& title, const QString& text, bool yesNo);

    std::atomic<int> m_boxesOpen{0};
    /// Boxes asked for while one of the queued kind is open (main thread only).
    std::deque<Request> m_waiting;
    bool m_queuedBoxOpen{false};
};
