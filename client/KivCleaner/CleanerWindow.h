#pragma once

#include <QWidget>

class QPlainTextEdit;

/// The main window "KivCleaner": a read-only log pane filling it.
class CleanerWindow : public QWidget {
    Q_OBJECT
public:
    explicit CleanerWindow(QWidget* parent = nullptr);

    /// Replaces the pane's text and keeps its end in view.
    void setLog(const QString& text);
    QString log() const;

private:
    QPlainTextEdit* m_pane{nullptr};
};
