// The control panel's screens in the main window on a virtual display,
// driven with clicks and keys against stand-ins of the media library and the
// streaming service on a real bus: from the login screen to the home page,
// to every page of the grid and back, a network camera added, edited and
// deleted, the tuners refreshed and the TV wizard started for a login with a
// blank (a stand-in wizard in the installation's bin folder notes its argv).
#include "BoxCloser.h"
#include "BusFixture.h"
#include "StandInLibrary.h"
#include "WiredMainWindow.h"

#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/KAccountEditPassword.h"
#include "kiv/controlpanel/KAccounts.h"
#include "kiv/controlpanel/KGeneralPreferences.h"
#include "kiv/controlpanel/KHomePage.h"
#include "kiv/controlpanel/KMediaServer.h"
#include "kiv/controlpanel/KMediaSourcesLocalNetwork.h"
#include "kiv/controlpanel/KScreenLogin.h"
#include "kiv/controlpanel/KTuners.h"
#include "kiv/controlpanel/KWebcamAdd.h"
#include "kiv/controlpanel/KWebcamEdit.h"
#include "kiv/controlpanel/KWebcams.h"
#include "kiv/controlpanel/Overlay.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/launcher/RegistryInterface.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/platform/Places.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace {

const std::wstring kLogin = L"anna maria";
const std::wstring kCamera = L"http://u:secret@192.168.0.1/cam.cgi";

class ControlPanelFlowNetns : public ControllerBusNetns {
protected:
    void SetUp() override
    {
        m_log = std::make_shared<CBBLog>(L"KivControlPanel.log", false, 0x1000000);
        m_log->setLogLevel(LOG_DEBUG);
        setModuleLogger(m_log);
        ControllerBusNetns::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(dms.Connect(L"127.0.0.1", L"KivDMS"), 0);
        dms.reply(L"GetUPnPAVMediaServer", 0, [](VARIANT& out) {
            VUtil::CreateVariantArray(out, 1);
            VUtil::PutElement_bool(out, 0, true);
        });
        const std::wstring digest = SessionManager::passwordDigest(L"pw");
        stub.reply(L"ListAccountInfo", 0, [digest](VARIANT& out) {
            StubKivMedia::rows(out, {{L"bob", L"", digest}, {kLogin, L"", digest}});
        });
        installWizard();
        wired.window.resize(400, 450);
        wired.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wired.window));
        PopupManager::setOverlay(wired.window.overlay());
    }
    void TearDown() override
    {
        PopupManager::setOverlay(nullptr);
        wired.window.hide();
        dms.Disconnect();
        streamer.Disconnect();
        ControllerBusNetns::TearDown();
        setModuleLogger(nullptr);
    }
    /// Everything logged so far; ends the log.
    std::string logText()
    {
        setModuleLogger(nullptr);
        m_log.reset();
        return readFileBytes(kiv::platform::logFolder() + "/KivControlPanel.log");
    }
    /// A stand-in "KivSetupWizard" in the installation's bin folder that
    /// writes each of its arguments on a line of wizardArgv.
    void installWizard()
    {
        const QString install = QString::fromStdString(root.path()) + "/install";
        ASSERT_TRUE(QDir().mkpath(install + "/bin"));
        wizardArgv = install + "/argv.txt";
        QFile script(install + "/bin/KivSetupWizard");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + wizardArgv.toUtf8() + ".part\"\n"
                     "mv \"" + wizardArgv.toUtf8() + ".part\" \"" + wizardArgv.toUtf8() + "\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", install.toStdWString()));
    }
    KContent* top() const { return wired.navigator.stack().isEmpty() ? nullptr : wired.navigator.stack().last(); }
    void back() { QTest::mouseClick(wired.window.titleBar()->backButton(), Qt::LeftButton); }
    template <typename T> static T* child(QWidget* page, const char* name)
    {
        T* found = page->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static void click(QWidget* page, const char* name) { QTest::mouseClick(child<QPushButton>(page, name), Qt::LeftButton); }
    static void clickRow(AreTable* table, int row)
    {
        QTableWidget* grid = table->table();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->visualItemRect(grid->item(row, 0)).center());
    }
    /// The rows' texts joined by " | ".
    static std::string rows(AreTable* table)
    {
        QStringList texts;
        for (int i = 0; i < table->rowCount(); ++i)
            texts << table->itemAt(i).item->text();
        return texts.join(" | ").toStdString();
    }
    static void type(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    StubKivMedia streamer{{L"DetectWebcams", L"DetectTVTuners"}};
    StubKivMedia dms{{L"GetUPnPAVMediaServer", L"SetUPnPAVMediaServer"}};
    StandInLibrary library{stub};
    WiredMainWindow wired;
    QString wizardArgv;
    QStringList boxes;
    BoxCloser closer{QMessageBox::Yes, [this](QMessageBox* box) { boxes << box->text(); }};

private:
    std::shared_ptr<CBBLog> m_log;
};

TEST_F(ControlPanelFlowNetns, LoginEveryPageWebcamsAndTunersXvfb)
{
    // Login screen: both accounts, Remember Me ticked (no record yet).
    KScreenLogin* login = KScreenLogin::instance();
    login->setNavigator(&wired.navigator);
    login->setController(controller.get());
    wired.navigator.loadNextScreen(login, true, true);
    auto* accounts = child<QComboBox>(login, "comboBox_login");
    auto* password = child<QLineEdit>(login, "lineEdit_password");
    auto* remember = child<QCheckBox>(login, "checkBox_rememberMe");
    ASSERT_EQ(accounts->count(), 2);
    EXPECT_TRUE(remember->isChecked());
    EXPECT_FALSE(wired.window.titleBar()->isVisible());
    QTest::keyClick(accounts, Qt::Key_Down);
    EXPECT_EQ(accounts->currentText(), QString::fromStdWString(kLogin));

    // Empty, then wrong, then right password; Remember Me ticked again by a click.
    click(login, "button_connect");
    QTest::keyClicks(password, "nope");
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_EQ(boxes.join(" | ").toStdString(), "Password field is empty! | Invalid password");
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(top(), login);
    QTest::mouseClick(remember, Qt::LeftButton, Qt::NoModifier, QPoint(8, remember->height() / 2));
    EXPECT_FALSE(remember->isChecked());
    QTest::mouseClick(remember, Qt::LeftButton, Qt::NoModifier, QPoint(8, remember->height() / 2));
    QTest::keyClicks(password, "pw");
    click(login, "button_connect");
    KHomePage* home = KHomePage::instance();
    ASSERT_EQ(top(), home);
    EXPECT_TRUE(wired.window.titleBar()->isVisible());
    EXPECT_EQ(wired.window.titleBar()->titleLabel()->text(), QString::fromStdWString(kLogin));
    const RegistryInterface settings;
    EXPECT_EQ(settings.getSessionUser(), kLogin);
    EXPECT_TRUE(settings.isRememberMe());
    EXPECT_EQ(settings.getEncryptedSessionPassword(), SessionManager::passwordDigest(L"pw"));

    // The grid: every page opens and goes back; the remote and pemko
    // buttons are hidden.
    const std::vector<std::pair<KHomePage::Page, KContent*>> pages{
        {KHomePage::Page::General, KGeneralPreferences::instance()},
        {KHomePage::Page::MediaSources, KMediaSourcesLocalNetwork::instance()},
        {KHomePage::Page::Webcam, KWebcams::instance()},
        {KHomePage::Page::MediaServers, KMediaServer::instance()},
        {KHomePage::Page::MyProfile, KAccountEditPassword::instance()},
        {KHomePage::Page::Accounts, KAccounts::instance()},
        {KHomePage::Page::TV, KTuners::instance()}};
    for (const auto& [which, page] : pages) {
        EXPECT_TRUE(home->button(which)->isEnabled()) << page->getName().toStdString();
        QTest::mouseClick(home->button(which), Qt::LeftButton);
        EXPECT_EQ(top(), page) << page->getName().toStdString();
        back();
        EXPECT_EQ(top(), home) << page->getName().toStdString();
    }
    EXPECT_FALSE(child<QPushButton>(home, "button_remote")->isVisible());
    EXPECT_FALSE(child<QPushButton>(home, "button_pemkos")->isVisible());

    // Webcams: none, refresh asks for a detection, then add by Return.
    boxes.clear();
    QTest::mouseClick(home->button(KHomePage::Page::Webcam), Qt::LeftButton);
    KWebcams* webcams = KWebcams::instance();
    AreTable* table = webcams->table();
    EXPECT_EQ(table->rowCount(), 0);
    QTest::mouseClick(table->findChild<QPushButton*>("refreshButton"), Qt::LeftButton);
    EXPECT_EQ(streamer.calls(L"DetectWebcams"), 1);
    QTest::mouseClick(table->findChild<QPushButton*>("addButton"), Qt::LeftButton);
    KWebcamAdd* add = KWebcamAdd::instance();
    ASSERT_EQ(top(), add);
    QTest::keyClicks(child<QLineEdit>(add, "lineEdit_name"), "Garden");
    QTest::keyClicks(child<QLineEdit>(add, "lineEdit_ip"), QString::fromStdWString(kCamera));
    QTest::keyClick(child<QLineEdit>(add, "lineEdit_ip"), Qt::Key_Return);
    ASSERT_EQ(top(), webcams);
    EXPECT_EQ(library.added(), std::vector<std::wstring>{kCamera});
    EXPECT_EQ(rows(table), "Garden");

    // Edit: the field shows no user-info; the stored address keeps it.
    clickRow(table, 0);
    QTest::mouseClick(table->findChild<QPushButton*>("editButton"), Qt::LeftButton);
    KWebcamEdit* edit = KWebcamEdit::instance();
    ASSERT_EQ(top(), edit);
    EXPECT_EQ(child<QLineEdit>(edit, "lineEdit_ip")->text().toStdString(), "http://192.168.0.1/cam.cgi");
    type(child<QLineEdit>(edit, "lineEdit_name"), "Garden gate");
    click(edit, "button_update");
    ASSERT_EQ(top(), webcams);
    EXPECT_EQ(library.edited(), std::vector<std::wstring>{kCamera});
    EXPECT_EQ(rows(table), "Garden gate");

    // Delete after the confirmation.
    clickRow(table, 0);
    QTest::mouseClick(table->findChild<QPushButton*>("removeButton"), Qt::LeftButton);
    EXPECT_EQ(boxes.join(" | ").toStdString(), "Are you sure you want to delete webcam : Garden gate?");
    EXPECT_EQ(library.deleted(), std::vector<std::wstring>{L"101"});
    EXPECT_EQ(table->rowCount(), 0);
    back();

    // Tuners: both after a detection, analog first; the wizard for digital.
    library.add({L"21", L"Hauppauge", L"device.tv.analog", L"/dev/video1"});
    library.add({L"22", L"DVB stick", L"device.tv.dvbt", L"/dev/dvb/adapter0"});
    QTest::mouseClick(home->button(KHomePage::Page::TV), Qt::LeftButton);
    KTuners* tuners = KTuners::instance();
    ASSERT_EQ(top(), tuners);
    QTest::mouseClick(tuners->table()->findChild<QPushButton*>("refreshButton"), Qt::LeftButton);
    EXPECT_EQ(streamer.calls(L"DetectTVTuners"), 1);
    EXPECT_EQ(rows(tuners->table()), "Analog Tuner (Hauppauge) | Digital Tuner (DVB stick)");
    auto* startWizard = tuners->table()->findChild<QPushButton*>("editButton");
    EXPECT_FALSE(startWizard->isEnabled());
    clickRow(tuners->table(), 1);
    ASSERT_TRUE(startWizard->isEnabled());
    QTest::mouseClick(startWizard, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(wizardArgv), 10000);
    QFile argv(wizardArgv);
    ASSERT_TRUE(argv.open(QIODevice::ReadOnly));
    EXPECT_EQ(argv.readAll().toStdString(), "-tv\nanna maria\n-tuner\ndigital\n");

    // Back to the login screen: its title bar hides again.
    back();
    back();
    EXPECT_EQ(top(), login);
    EXPECT_FALSE(wired.window.titleBar()->isVisible());
    EXPECT_EQ(boxes.size(), 1) << boxes.join(" | ").toStdString();

    const std::string log = logText();
    EXPECT_NE(log.find("Added IP Webcam, name = Garden, url = http://192.168.0.1/cam.cgi"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

} // namespace
