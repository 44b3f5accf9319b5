#pragma once
// What the update manager tells the launcher while it works: tray notices
// and the update icon. Called from the manager's worker thread.

#include <string>

class IUpdateNotifier {
public:
    virtual ~IUpdateNotifier() = default;
    virtual void showBalloon(const std::wstring& title, const std::wstring& message) = 0;
    /// true: the update icon; false: the running icon.
    virtual void setUpdateIcon(bool available) = 0;
};
