#pragma once
// The installation that a first run of the set-up meets, below a test's
// root: the stand-ins of the module host and of the launcher in root/bin,
// InstallDir pointing there, the default music folder, and "FirstTime".

#include "kiv/foundation/CRegistry.h"

#include <QString>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

/// Writes the installation's default folders: this one folder of its
/// list, every other list written empty (an unwritten list would offer the
/// user's own folder of its kind).
inline void offerOnlyDefaultFolder(const wchar_t* list, const std::string& folder)
{
    const auto registry = CRegistry::getInstance();
    for (const wchar_t* name : {L"defaultAudioFolder", L"defaultVideoFolder", L"defaultPictureFolder"})
        registry->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", name, std::wstring());
    registry->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", list, QString::fromStdString(folder).toStdWString());
}

/// Makes the installation; its bin folder.
inline std::string installFirstRun(const std::string& root)
{
    namespace fs = std::filesystem;
    const std::string bin = root + "/bin";
    fs::create_directories(bin);
    fs::copy_file(KIV_STANDIN_KIV, bin + "/Kiv");
    fs::copy_file(KIV_STUB_LAUNCHER, bin + "/KivLauncher");
    const auto registry = CRegistry::getInstance();
    registry->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", QString::fromStdString(root + "/").toStdWString());
    fs::create_directories(root + "/Music");
    offerOnlyDefaultFolder(L"defaultAudioFolder", root + "/Music");
    registry->setDWORD(L"Software\\Dorvane\\Kiv", L"FirstTime", 1);
    return bin;
}

/// The stand-in launcher that the set-up started, if any: told to stop, then waited for.
inline void stopStubLauncher(const std::string& root)
{
    std::ifstream file(root + "/stub-launcher.pid");
    pid_t pid = 0;
    if (!(file >> pid) || pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 250 && ::kill(pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
