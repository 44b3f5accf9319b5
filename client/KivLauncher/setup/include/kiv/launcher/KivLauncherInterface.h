#pragma once
// Starts the launcher and the setup wizard from the graphical programs (the
// setup wizard and the control panel), as detached processes of the
// installation's bin folder, and asks the running launcher for its status.

#include <QStringList>

#include <string>

class VekSatellite;

class KivLauncherInterface {
public:
    /// satellite: the program's bus satellite, not owned; only isStarted needs it.
    explicit KivLauncherInterface(VekSatellite* satellite = nullptr) : m_satellite(satellite) {}

    /// Sends "GetKivStatus" to "Any" (a reply awaited at most 30 s): true
    /// when the launcher answers status 0. A bus error in the answer means
    /// the system is not up yet: logged, false. No satellite or an
    /// undelivered request throws KivAPIReInstallException.
    bool isStarted() const;

    /// Hands over from the finished wizard: "FirstTime" becomes 2, then
    /// "KivLauncher" starts detached. A refused write throws (code -1) before
    /// anything starts; a failed start throws KivAPIReInstallException (430)
    /// "Error while starting Kiv".
    void startKivInSetupWizard() const;
    /// Starts "KivSetupWizard" detached, each argument one element (a login
    /// with a blank stays whole); false when it does not start.
    bool startSetupWizard(const QStringList& arguments) const;

private:
    VekSatellite* m_satellite{nullptr};
};
