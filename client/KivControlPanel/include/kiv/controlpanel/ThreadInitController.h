#pragma once
// Connects the control panel's satellite at start-up, off the GUI thread,
// and reports 1 (connected) or 2 (every attempt failed) once.

#include <QThread>

#include <string>

class ControlPanelVekCtl;

class ThreadInitController : public QThread {
    Q_OBJECT
public:
    static constexpr int kConnected = 1;
    static constexpr int kFailed = 2;

    /// satellite: not owned.
    ThreadInitController(ControlPanelVekCtl* satellite, const std::wstring& satelliteName);

signals:
    void signal_connexionFinished(int result);

protected:
    void run() override;

private:
    ControlPanelVekCtl* m_satellite;
    std::wstring m_satelliteName;
};
