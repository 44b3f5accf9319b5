#pragma once
// The graphical programs' facade for the program starts of the installation,
// the indexing requests of the media library and the setup wizard's start
// checks: the launcher's status, direct streaming and the computer's speed.

#include "kiv/launcher/KivExeInterface.h"
#include "kiv/launcher/KivLauncherInterface.h"
#include "kiv/launcher/KivMediaInterface.h"
#include "kiv/launcher/KivStreamProxyInterface.h"
#include "kiv/launcher/VekClientInterface.h"

#include <cstdint>
#include <string>

class VekSatellite;

class KivManager {
public:
    /// How many times waitUntilStarted asks the launcher, kStartPollMs apart.
    static constexpr int kStartPolls = 13;
    static constexpr int kStartPollMs = 1000;

    /// satellite: the program's bus satellite, not owned; may be null.
    explicit KivManager(VekSatellite* satellite, std::string programFolder = std::string())
        : m_exe(std::move(programFolder)), m_media(satellite), m_streamProxy(satellite), m_launcher(satellite),
          m_vekClient(satellite)
    {
    }

    void startIndexing() const { m_media.startIndexing(); }
    void stopIndexing() const { m_media.stopIndexing(); }
    void startTVSetupWizard(const std::wstring& login, const std::wstring& tunerType) const
    {
        m_exe.startTVSetupWizard(login, tunerType);
    }
    void refreshTrayIcon() const { m_exe.refreshTrayIcon(); }
    void restartKiv() const { m_exe.restartKiv(); }
    /// The infra-red configuration: there is no infra-red program here, so
    /// nothing is started and the result is 0.
    int launchIRConfig(bool configure) const;

    /// The launcher start that ends the first set-up.
    void startKiv() const { m_launcher.startKivInSetupWizard(); }
    void startKivIR() const { m_exe.startKivIR(); }
    void setFirstTime(uint32_t value) const;
    /// waitUntilStarted's pause between questions: kStartPollMs unless a test
    /// of a launcher that never comes up sets a shorter one.
    void setStartPollMs(int ms) { m_startPollMs = ms; }
    int startPollMs() const { return m_startPollMs; }
    /// Asks the launcher kStartPolls times for its status; once it is up,
    /// checks direct streaming and then the computer's speed, whose
    /// exceptions (421, 422, 423) pass to the caller. A launcher that never
    /// comes up throws KivAPIReInstallException "Error while starting Kiv".
    void waitUntilStarted() const;
    /// Undoes the first set-up when the user leaves the wizard: the wizard
    /// runs again at the next start, the launcher stops, and with removeData
    /// and a login the new library's files are deleted (failures ignored).
    void cancelSetup(bool removeData, const std::wstring& login, int64_t launcherPid) const;

private:
    KivExeInterface m_exe;
    KivMediaInterface m_media;
    KivStreamProxyInterface m_streamProxy;
    KivLauncherInterface m_launcher;
    VekClientInterface m_vekClient;
    int m_startPollMs{kStartPollMs};
};
