#pragma once
// Starts the launcher and the setup wizard from the graphical programs (the
// setup wizard and the control panel), as detached processes of the
// installation's bin folder.

#include <string>

class KivLauncherInterface {
public:
    KivLauncherInterface() = default;

    /// Hands over from the finished wizard: "FirstTime" becomes 2, then
    /// "KivLauncher" starts detached. A refused write throws (code -1) before
    /// anything starts; a failed start throws KivAPIReInstallException (430)
    /// "Error while starting Kiv".
    void startKivInSetupWizard() const;
    /// Starts "KivSetupWizard" detached with arguments (split at blanks);
    /// false when it does not start.
    bool startSetupWizard(const std::wstring& arguments) const;
};
