#pragma once
// The check that comes before the TV set-up touches any tuner: a recording
// in progress would lose its tuner to the scan or the preview, so the set-up
// does not start while the media library reports one, nor when it cannot
// say; the user is told which.

#include <string>

class QWidget;
class TVManager;

class TVRecordingCheck {
public:
    /// True when no recording is in progress for login. Otherwise (a
    /// recording, or the question failing) a "Warning" or "Error" box, and false.
    static bool allowsTVSetup(const TVManager& tvManager, const std::wstring& login, QWidget* parent = nullptr);
};
