#pragma once
// The launcher's application object: a QApplication that is also the
// single-instance endpoint, so that the tray icon finds its
// messageReceived(QString) signal on the application.

#include "kiv/launcher/instance/KivSingleInstance.h"

#include <QApplication>

class KivSingleApplication : public QApplication {
    Q_OBJECT

public:
    /// The instance is keyed by programName, the user and the data root.
    KivSingleApplication(int& argc, char** argv, const QString& programName);
    ~KivSingleApplication() override;

    /// Another instance answers (this one listens otherwise).
    bool isRunning() { return m_instance.isRunning(); }
    /// Passes text to the running instance; false when undelivered.
    bool sendMessage(const QString& text, int timeoutMs) { return m_instance.sendMessage(text, timeoutMs); }
    /// Another instance listens; unlike isRunning, this one never takes its place.
    bool instanceAnswers(int timeoutMs) const { return m_instance.answers(timeoutMs); }
    /// Stops listening, so that a successor can start.
    void releaseInstance() { m_instance.release(); }

signals:
    /// A message of a later start.
    void messageReceived(const QString& message);

private:
    KivSingleInstance m_instance;
};
