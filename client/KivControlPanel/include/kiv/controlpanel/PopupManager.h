#pragma once
// The process-wide entry for message boxes and the waiting state: the main
// window is dimmed by its overlay while a box is open, and the spinner is
// placed in that overlay while a long request runs. Without an overlay the
// boxes still appear and waiting shows nothing.

#include <QString>

class KSpinnerWidget;
class QWidget;

class PopupManager {
public:
    /// The overlay to dim with (not owned); none by default.
    static void setOverlay(QWidget* overlay);

    static void critical(QWidget* parent, const QString& title, const QString& text);
    static void information(QWidget* parent, const QString& title, const QString& text);
    /// A warning box with Yes and Cancel; true for Yes.
    static bool question(QWidget* parent, const QString& title, const QString& text);

    /// Shows the spinner with text in the overlay.
    static void waitingStart(const QString& text);
    /// Stops and removes the spinner.
    static void waitingStop();
    /// The spinner, once a wait has started (owned here).
    static KSpinnerWidget* spinner();

private:
    static void beforeBox();
    static void afterBox();
};
