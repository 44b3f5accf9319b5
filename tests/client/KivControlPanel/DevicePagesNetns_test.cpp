// The webcam, tuner and login pages against the stand-in media library and
// streaming service on a real bus: what they refuse, what survives a failed
// or changed refresh, and the remembered user who is gone.
#include "BoxCloser.h"
#include "BusFixture.h"
#include "StandInLibrary.h"

#include "LogCapture.h"

#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/KScreenLogin.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KTuners.h"
#include "kiv/controlpanel/Overlay.h"
#include "kiv/controlpanel/KWebcamAdd.h"
#include "kiv/controlpanel/KWebcamEdit.h"
#include "kiv/controlpanel/KWebcams.h"
#include "kiv/launcher/SessionManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidgetItem>
#include <QTest>

namespace {

class DevicePagesNetns : public ControllerBusNetns {
protected:
    void SetUp() override
    {
        ControllerBusNetns::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        const std::wstring digest = SessionManager::passwordDigest(L"pw");
        stub.reply(L"ListAccountInfo", 0, [digest](VARIANT& out) { StubKivMedia::rows(out, {{L"anna", L"", digest}}); });
        ASSERT_TRUE(controller->getSessionManager()->login(L"anna", L"pw", false));
        navigator.loadNextScreen(&bottom, false, false);
    }
    void TearDown() override
    {
        streamer.Disconnect();
        ControllerBusNetns::TearDown();
    }
    template <typename T> T* prepared(T* page)
    {
        page->setController(controller.get());
        page->setNavigator(&navigator);
        return page;
    }
    /// Each row's text beside the name of the webcam its user data points to.
    static std::string rowsAndTargets(AreTable* table)
    {
        std::string text;
        for (int i = 0; i < table->rowCount(); ++i) {
            const AreTableItem row = table->itemAt(i);
            text += row.item->text().toStdString() + "=" +
                    QString::fromStdWString(static_cast<const Webcam*>(row.userData)->getName()).toStdString() + ";";
        }
        return text;
    }

    StubKivMedia streamer{{L"DetectWebcams", L"DetectTVTuners"}};
    StandInLibrary library{stub};
    KScreenNavigator navigator;
    KContent bottom;
    QStringList boxes;
    BoxCloser closer{QMessageBox::Yes, [this](QMessageBox* box) { boxes << box->text(); }};
};

TEST_F(DevicePagesNetns, RowsAndTheEditPageOutliveTheListTheyCameFrom)
{
    library.add({L"1", L"Desk", L"tv.webcam", L"/dev/video0"});
    library.add({L"2", L"Garden", L"tv.webcam.web", L"http://u:secret@192.168.0.1/cam.cgi"});
    KWebcams* page = prepared(KWebcams::instance());
    page->refreshList();
    ASSERT_EQ(rowsAndTargets(page->table()), "Desk=Desk;Garden=Garden;");
    KWebcamEdit* edit = prepared(KWebcamEdit::instance());
    edit->setWebcam(static_cast<const Webcam*>(page->table()->itemAt(1).userData));

    // A new list replaces the old one: the rows follow it, the edit page
    // keeps its own copy.
    library.add({L"3", L"Porch", L"tv.webcam.web", L"http://192.168.0.9/cam.cgi"});
    page->refreshList();
    EXPECT_EQ(rowsAndTargets(page->table()), "Desk=Desk;Garden=Garden;Porch=Porch;");
    ASSERT_NE(edit->webcam(), nullptr);
    EXPECT_EQ(edit->webcam()->getName(), L"Garden");

    // A failed refresh: the box, and the rows still point at live webcams.
    stub.reply(L"SearchMedia", 5);
    page->refreshList();
    EXPECT_EQ(boxes.join(" | ").toStdString(), "Cannot retrieve webcam list, an error occured.");
    EXPECT_EQ(rowsAndTargets(page->table()), "Desk=Desk;Garden=Garden;Porch=Porch;");

    // Editing the copy renames the webcam and keeps its stored address.
    boxes.clear();
    StandInLibrary again(stub);
    again.add({L"2", L"Garden", L"tv.webcam.web", L"http://u:secret@192.168.0.1/cam.cgi"});
    navigator.loadNextScreen(edit, true, false);
    auto* name = edit->findChild<QLineEdit*>("lineEdit_name");
    name->setText("Garden gate");
    edit->slot_modify();
    EXPECT_EQ(again.edited(), std::vector<std::wstring>{L"http://u:secret@192.168.0.1/cam.cgi"});
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(" | ").toStdString();
}

TEST_F(DevicePagesNetns, BadInputKeepsTheUserOnThePageAndSendsNothing)
{
    LogCapture log;
    KWebcamAdd* add = prepared(KWebcamAdd::instance());
    navigator.loadNextScreen(add, true, false);
    auto* name = add->findChild<QLineEdit*>("lineEdit_name");
    auto* ip = add->findChild<QLineEdit*>("lineEdit_ip");
    struct Case {
        const char *name, *ip, *box;
    };
    const Case cases[] = {
        {"  ", "192.168.0.1/cam.cgi", "The webcam name is empty!"},
        {"Cam", "   ", "The IP of the webcam is empty!"},
        {"Cam", "http://u:secret@camera.local/cam.cgi", "Invalid url, example : http://192.168.0.1/cam.cgi"},
        {"Cam", "192.168.0.1:80a/cam.cgi", "Invalid url, example : http://192.168.0.1/cam.cgi"},
    };
    for (const Case& c : cases) {
        boxes.clear();
        name->setText(c.name);
        ip->setText(c.ip);
        add->slot_addWebcam();
        EXPECT_EQ(boxes.join(" | ").toStdString(), c.box) << c.ip;
        EXPECT_EQ(navigator.stack().last(), add) << c.ip;
    }
    EXPECT_EQ(stub.calls(L"AddMedia"), 0);

    // The edit page of a local webcam: the address is disabled, only the name goes.
    Webcam desk(L"1");
    desk.setName(L"Desk");
    KWebcamEdit* edit = prepared(KWebcamEdit::instance());
    edit->setWebcam(&desk);
    navigator.loadNextScreen(edit, true, false);
    EXPECT_FALSE(edit->findChild<QLineEdit*>("lineEdit_ip")->isEnabled());
    edit->findChild<QLineEdit*>("lineEdit_name")->setText("Desk camera");
    library.add({L"1", L"Desk", L"tv.webcam", L"/dev/video0"});
    edit->slot_modify();
    EXPECT_EQ(library.edited(), std::vector<std::wstring>{L""});
    const std::string text = log.text();
    EXPECT_NE(text.find("user entered a wrong webcam url : http://camera.local/cam.cgi"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(DevicePagesNetns, TunersNoneOneAndAFailedDetection)
{
    KTuners* page = prepared(KTuners::instance());
    auto* startWizard = page->table()->findChild<QPushButton*>("editButton");
    {
        // No tuner is a computer's normal state, not an error.
        LogCapture log;
        page->refreshList();
        const std::string text = log.text();
        EXPECT_NE(text.find("No TV Tuner detected"), std::string::npos);
        EXPECT_EQ(text.find("[ERROR]"), std::string::npos) << text;
    }
    EXPECT_EQ(page->table()->rowCount(), 0);
    EXPECT_FALSE(startWizard->isEnabled());
    ASSERT_NE(page->table()->messageOverlay(), nullptr);
    EXPECT_FALSE(page->table()->messageOverlay()->isHidden());

    library.add({L"22", L"Antenna", L"device.tv.atsc", L"/dev/dvb/adapter1"});
    streamer.reply(L"DetectTVTuners", 5);
    page->slot_refreshClicked();
    EXPECT_EQ(boxes.join(" | ").toStdString(), "Cannot refresh tuners,an error occured.");
    ASSERT_EQ(page->table()->rowCount(), 1) << "the list is read again after a failed detection";
    EXPECT_EQ(page->table()->itemAt(0).item->text().toStdString(), "Digital Tuner (Antenna)");
    EXPECT_EQ(static_cast<const TunerInfo*>(page->table()->itemAt(0).userData)->type, L"digital");
}

TEST_F(DevicePagesNetns, ARememberedUserWhoIsGoneGetsTheLoginScreen)
{
    // Remembered as bob, who is then removed from the library.
    const std::wstring digest = SessionManager::passwordDigest(L"pw");
    stub.reply(L"ListAccountInfo", 0, [digest](VARIANT& out) { StubKivMedia::rows(out, {{L"anna", L"", digest}, {L"bob", L"", digest}}); });
    ASSERT_TRUE(controller->getSessionManager()->login(L"bob", L"pw", true));
    stub.reply(L"ListAccountInfo", 0, [digest](VARIANT& out) { StubKivMedia::rows(out, {{L"anna", L"", digest}}); });
    EXPECT_FALSE(controller->getSessionManager()->loadLastSession());

    KScreenLogin* login = prepared(KScreenLogin::instance());
    navigator.loadNextScreen(login, true, false);
    auto* accounts = login->findChild<QComboBox*>("comboBox_login");
    ASSERT_EQ(accounts->count(), 1);
    EXPECT_TRUE(login->findChild<QCheckBox*>("checkBox_rememberMe")->isChecked());
    login->slot_loadSession();
    EXPECT_EQ(boxes.join(" | ").toStdString(), "Password field is empty!");
    EXPECT_EQ(navigator.stack().last(), login);
}

} // namespace
