#pragma once
// An installation in a test's root folder: InstallDir is the root, bin/ holds
// the real service program, a stand-in launcher that notes its arguments and
// the stand-in module host, and the service units go to units/ of the root.

#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Text.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <string>

class StandInInstallation {
public:
    explicit StandInInstallation(const TempRoot& root) : m_root(root.path())
    {
        const std::string bin = m_root + "/bin";
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(unitFolder());
        std::filesystem::create_symlink(std::string(KIV_CONTROL_PANEL_TEST_BIN_DIR) + "/KivMediaService",
                                        bin + "/KivMediaService");
        std::ofstream(bin + "/KivLauncher") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$KIV_ROOT/KivLauncher.args\"\n";
        std::filesystem::permissions(bin + "/KivLauncher", std::filesystem::perms(0755));
        std::filesystem::copy_file(KIV_STANDIN_KIV, bin + "/Kiv");
        std::filesystem::permissions(bin + "/Kiv", std::filesystem::perms(0755));
        // The account check answers "available" unless a test says otherwise.
        std::ofstream(m_root + "/standin-kiv.conf") << "validlogin=0\nkivreg=" << KIV_CONTROL_PANEL_TEST_BIN_DIR "/kivreg\n";
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", kiv::platform::utf8ToWide(m_root));
        setUnitFolder(unitFolder());
    }

    std::string unitFolder() const { return m_root + "/units"; }
    std::string unitPath() const { return unitFolder() + "/KivMediaService.service"; }
    static void setUnitFolder(const std::string& folder)
    {
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\Config", L"service.unitFolder",
                                            kiv::platform::utf8ToWide(folder));
    }
    /// What the stand-in launcher was started with, one argument a line.
    std::string launcherArguments() const { return readFileBytes(m_root + "/KivLauncher.args"); }

    /// Runs a command; its exit code, and its output in out.
    static int run(const QString& program, const QStringList& arguments, QString* out = nullptr)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(program, arguments);
        if (!child.waitForFinished(30000))
            return -1;
        if (out)
            *out = QString::fromUtf8(child.readAll());
        return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    }
    /// "kivreg get KEY NAME": the value, or "<missing>" when kivreg exits 1.
    static QString registryValue(const QString& key, const QString& name)
    {
        QString out;
        const int code = run(QStringLiteral(KIV_CONTROL_PANEL_TEST_BIN_DIR "/kivreg"), {"get", key, name}, &out);
        return code == 0 ? out.trimmed() : QStringLiteral("<missing>");
    }

private:
    std::string m_root;
};
