// Running the system while logged out, through the real service program in a
// stand-in installation: the unit it writes for the current user carries no
// password, systemd accepts it, and every failure of the service program
// comes back as its own text with nothing left stored.
#include "StandInInstallation.h"

#include "kiv/controlpanel/AutoLogonManager.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class AutoLogon : public ::testing::Test {
protected:
    TempRoot root;
    StandInInstallation installation{root};
    AutoLogonManager manager;
};

TEST_F(AutoLogon, TheUnitRunsTheLauncherAsTheCurrentUserWithoutAnyPassword)
{
    QString error;
    ASSERT_TRUE(manager.setAutoLogon(error)) << error.toStdString();
    EXPECT_TRUE(manager.isAutoLogonSet());
    const QString unit = QString::fromStdString(installation.unitPath());
    ASSERT_TRUE(QFile::exists(unit));

    QString said;
    EXPECT_EQ(StandInInstallation::run(QStringLiteral("systemd-analyze"), {"verify", unit}, &said), 0) << said.toStdString();
    // grep -ci: the count of lines that mention a password, and exit 1 for none.
    EXPECT_EQ(StandInInstallation::run(QStringLiteral("grep"), {"-ci", "password", unit}, &said), 1);
    EXPECT_EQ(said.trimmed(), QStringLiteral("0"));
    const QString password = StandInInstallation::registryValue("Software\\Dorvane\\Kiv", "LoginPassword");
    EXPECT_TRUE(password.isEmpty() || password == QStringLiteral("<missing>")) << password.toStdString();
    EXPECT_EQ(StandInInstallation::registryValue("Software\\Dorvane\\Kiv", "LoginUser"), AutoLogonManager::currentUser());
    EXPECT_FALSE(AutoLogonManager::currentUser().isEmpty());
    const QString text = QString::fromStdString(readFileBytes(installation.unitPath()));
    EXPECT_TRUE(text.contains(QStringLiteral("User=") + AutoLogonManager::currentUser() + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("/bin/KivLauncher\" --fromService"))) << text.toStdString();

    ASSERT_TRUE(manager.removeAutoLogon(error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(unit));
    EXPECT_FALSE(manager.isAutoLogonSet());
    for (const char* name : {"LoginUser", "LoginPassword", "LoginDomain"})
        EXPECT_EQ(StandInInstallation::registryValue("Software\\Dorvane\\Kiv", name), QStringLiteral("<missing>")) << name;
}

TEST_F(AutoLogon, AFailureOfTheServiceProgramComesBackAsItsTextAndNothingStaysSet)
{
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        const char* text;
    };
    const Case cases[] = {
        {"the unit folder cannot be written",
         [&] { StandInInstallation::setUnitFolder(root.path() + "/no-such-folder"); }, "Could not connect to SCM dataase"},
        {"no service program in the bin folder",
         [&] { std::filesystem::remove(root.path() + "/bin/KivMediaService"); }, "cannot be found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        QString error;
        EXPECT_FALSE(manager.setAutoLogon(error));
        EXPECT_TRUE(error.contains(QLatin1String(c.text))) << error.toStdString();
        EXPECT_FALSE(manager.isAutoLogonSet());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(installation.unitPath())));
    }
}

TEST_F(AutoLogon, ARemovalThatFailsKeepsTheStoredLoginOfTheServiceThatStays)
{
    QString error;
    ASSERT_TRUE(manager.setAutoLogon(error)) << error.toStdString();
    StandInInstallation::setUnitFolder(root.path() + "/no-such-folder");
    EXPECT_FALSE(manager.removeAutoLogon(error));
    EXPECT_TRUE(error.contains(QLatin1String("Could not connect to SCM dataase"))) << error.toStdString();
    EXPECT_TRUE(manager.isAutoLogonSet());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(installation.unitPath())));
}

/// With a service manager (run_with_service_manager.sh): a stand-in
/// systemctl first on PATH notes each call and fails the verbs it is told to.
class AutoLogonServiceManagerMountns : public AutoLogon {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_SERVICE_MANAGER_STANDIN"))
            GTEST_SKIP() << "runs with a stand-in service manager (ctest kivcontrolpanel_service_manager_mountns)";
        const std::string tools = root.path() + "/tools";
        std::filesystem::create_directories(tools);
        std::ofstream(tools + "/systemctl")
            << "#!/bin/sh\n"
               "[ \"$1\" = --quiet ] && shift\n"
               "echo \"$*\" >> \"$KIV_ROOT/systemctl.calls\"\n"
               "grep -qx \"$1\" \"$KIV_ROOT/systemctl.fail\" 2>/dev/null && exit 1\n"
               "[ \"$1\" = is-active ] && exit 3\n"
               "exit 0\n";
        std::filesystem::permissions(tools + "/systemctl", std::filesystem::perms(0755));
        m_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        ::setenv("PATH", (tools + ":" + m_path).c_str(), 1);
    }
    void TearDown() override
    {
        if (!m_path.empty())
            ::setenv("PATH", m_path.c_str(), 1);
    }
    void failVerb(const std::string& verb) const { std::ofstream(root.path() + "/systemctl.fail") << verb << "\n"; }
    std::string calls() const { return readFileBytes(root.path() + "/systemctl.calls"); }

private:
    std::string m_path;
};

TEST_F(AutoLogonServiceManagerMountns, TheServiceIsStartedAfterItsInstallAndStoppedBeforeItsRemoval)
{
    QString error;
    ASSERT_TRUE(manager.setAutoLogon(error)) << error.toStdString();
    EXPECT_EQ(calls(), "daemon-reload\nenable KivMediaService.service\nstart KivMediaService.service\n");
    ASSERT_TRUE(manager.removeAutoLogon(error)) << error.toStdString();
    EXPECT_EQ(calls(), "daemon-reload\nenable KivMediaService.service\nstart KivMediaService.service\n"
                       "stop KivMediaService.service\nis-active KivMediaService.service\n"
                       "disable KivMediaService.service\ndaemon-reload\n");
    EXPECT_FALSE(manager.isAutoLogonSet());
}

TEST_F(AutoLogonServiceManagerMountns, AServiceThatDoesNotStartIsTakenBackAndSaysSo)
{
    failVerb("start");
    QString error;
    EXPECT_FALSE(manager.setAutoLogon(error));
    EXPECT_EQ(error, QStringLiteral("The service KivMediaService could not be started."));
    EXPECT_FALSE(manager.isAutoLogonSet());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(installation.unitPath())));
    EXPECT_NE(calls().find("disable KivMediaService.service"), std::string::npos) << calls();
}

TEST_F(AutoLogonServiceManagerMountns, AServiceThatCannotBeEnabledGivesTheServiceProgramsText)
{
    failVerb("enable");
    QString error;
    EXPECT_FALSE(manager.setAutoLogon(error));
    EXPECT_EQ(error, QStringLiteral("systemctl could not enable KivMediaService.service"));
    EXPECT_EQ(calls().find("start"), std::string::npos) << calls();
}

} // namespace
