#pragma once
// What the tray icon asks of the launcher: its menu actions, the setup
// wizard check and the single-instance requests. Called on the main thread.

#include <string>

class ITrayLauncher {
public:
    virtual ~ITrayLauncher() = default;

    /// Starts the control panel with arguments (empty for none).
    virtual void startControlPanel(const std::wstring& arguments) = 0;
    /// Opens the web portal in the default browser.
    virtual void openPortal() = 0;
    /// Shows the about box.
    virtual void showAbout() = 0;
    /// Cancels the announced recording.
    virtual void cancelRecording() = 0;
    /// The setup wizard runs (a bus request).
    virtual bool isSetupRunning() = 0;
    /// Starts the media indexing when it is needed and the machine is idle.
    virtual void startIndexing() = 0;
    /// The launcher is to be started again after it ends.
    virtual void requestLauncherRestart() = 0;
};
