#pragma once
// What a later start of the program tells the running one: whatever it
// says ("ACTIVATE", "PEMKO_PLUGGED"), the wizard being shown comes to the
// front, restored when minimised.

#include <QObject>
#include <QPointer>
#include <QWidget>

class ApplicationMessageHandler : public QObject {
    Q_OBJECT
public:
    explicit ApplicationMessageHandler(QObject* parent = nullptr) : QObject(parent) {}

    /// The wizard that messages raise; null while none is shown.
    void setActivationWindow(QWidget* window) { m_window = window; }
    QWidget* activationWindow() const { return m_window; }

public slots:
    void processMessage(const QString& message);

private:
    QPointer<QWidget> m_window;
};
