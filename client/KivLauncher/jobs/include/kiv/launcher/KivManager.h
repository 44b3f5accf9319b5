#pragma once
// The control panel's facade for the program starts of the installation and
// the indexing requests of the media library.

#include "kiv/launcher/KivExeInterface.h"
#include "kiv/launcher/KivMediaInterface.h"

#include <string>

class VekSatellite;

class KivManager {
public:
    /// satellite: the program's bus satellite, not owned; may be null.
    explicit KivManager(VekSatellite* satellite, std::string programFolder = std::string())
        : m_exe(std::move(programFolder)), m_media(satellite)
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

private:
    KivExeInterface m_exe;
    KivMediaInterface m_media;
};
