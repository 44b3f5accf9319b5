// Screenshots of the login, home, webcam and tuner pages in the main window
// on a virtual display, filled from the stand-in media library on a real
// bus, and of each message the webcam pages show; none may be blank or
// clipped.
#include "BoxCloser.h"
#include "BusFixture.h"
#include "PageShot.h"
#include "StandInLibrary.h"
#include "WiredMainWindow.h"

#include "kiv/controlpanel/KHomePage.h"
#include "kiv/controlpanel/KScreenLogin.h"
#include "kiv/controlpanel/KTuners.h"
#include "kiv/controlpanel/KWebcamAdd.h"
#include "kiv/controlpanel/KWebcamEdit.h"
#include "kiv/controlpanel/KWebcams.h"
#include "kiv/launcher/SessionManager.h"

#include <QLineEdit>
#include <QTest>

#include <vector>

namespace {

using kiv::test::PageShot;

class PagesShotNetns : public ControllerBusNetns {
protected:
    void SetUp() override
    {
        ControllerBusNetns::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        accounts({{L"anna", L"", SessionManager::passwordDigest(L"pw")}, {L"bob", L"", L"x"}});
        wired.window.setFixedSize(KMainWindow::kWidth, KMainWindow::kHeight);
        wired.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wired.window));
    }
    void TearDown() override
    {
        wired.window.hide();
        ControllerBusNetns::TearDown();
    }
    void accounts(std::vector<std::vector<std::wstring>> rows)
    {
        stub.reply(L"ListAccountInfo", 0, [rows](VARIANT& out) { StubKivMedia::rows(out, rows); });
    }
    /// Pushes page (refreshed) over the stack's bottom and shoots the window.
    void shoot(KContent* page, const char* name)
    {
        page->setController(controller.get());
        page->setNavigator(&wired.navigator);
        while (wired.navigator.stack().size() > 1)
            wired.navigator.loadPreviousScreen();
        wired.navigator.loadNextScreen(page, true, false);
        QTest::qWait(50);
        EXPECT_TRUE(shots.check(&wired.window, QLatin1String(name)));
    }
    /// Runs action and shoots the message box it opens.
    void shootBox(const std::function<void()>& action, const char* name)
    {
        m_boxName = QLatin1String(name);
        const int before = closer.closed();
        action();
        EXPECT_EQ(closer.closed(), before + 1) << name;
    }

    StandInLibrary library{stub};
    WiredMainWindow wired;
    PageShot shots{QStringLiteral("ControlPanelPages")};
    BoxCloser closer{QMessageBox::Ok, [this](QMessageBox* box) { EXPECT_TRUE(shots.check(box, m_boxName)); }};

private:
    QString m_boxName;
};

TEST_F(PagesShotNetns, EveryPageAndMessageRendersWholeXvfb)
{
    ASSERT_TRUE(controller->getSessionManager()->login(L"anna", L"pw", false));
    KContent bottom;
    wired.navigator.loadNextScreen(&bottom, false, false);

    shoot(KScreenLogin::instance(), "login-with-accounts");
    accounts({});
    shoot(KScreenLogin::instance(), "login-without-accounts");
    wired.navigator.showTitleBar();
    shoot(KHomePage::instance(), "home");

    shoot(KWebcams::instance(), "webcams-empty");
    library.add({L"1", L"Desk camera", L"tv.webcam", L"/dev/video0"});
    library.add({L"2", L"Garden", L"tv.webcam.web", L"http://u:secret@192.168.0.1/cam.cgi"});
    shoot(KWebcams::instance(), "webcams-filled");

    KWebcamAdd* add = KWebcamAdd::instance();
    shoot(add, "webcam-add");
    auto* addName = add->findChild<QLineEdit*>("lineEdit_name");
    auto* addIp = add->findChild<QLineEdit*>("lineEdit_ip");
    shootBox([&] { add->slot_addWebcam(); }, "webcam-add-name-empty");
    addName->setText("Porch");
    shootBox([&] { add->slot_addWebcam(); }, "webcam-add-ip-empty");
    addIp->setText("http://porch.local/cam.cgi");
    shootBox([&] { add->slot_addWebcam(); }, "webcam-add-invalid-url");

    Webcam garden(L"2");
    garden.setName(L"Garden");
    garden.setUrl(L"http://u:secret@192.168.0.1/cam.cgi");
    KWebcamEdit* edit = KWebcamEdit::instance();
    edit->setWebcam(&garden);
    shoot(edit, "webcam-edit");
    auto* editName = edit->findChild<QLineEdit*>("lineEdit_name");
    auto* editIp = edit->findChild<QLineEdit*>("lineEdit_ip");
    editName->clear();
    shootBox([&] { edit->slot_modify(); }, "webcam-edit-name-empty");
    editName->setText("Garden");
    editIp->clear();
    shootBox([&] { edit->slot_modify(); }, "webcam-edit-ip-empty");
    editIp->setText("http://192.168.0.1:80a/cam.cgi");
    shootBox([&] { edit->slot_modify(); }, "webcam-edit-invalid-url");

    shoot(KTuners::instance(), "tuners-none");
    library.add({L"21", L"Hauppauge WinTV", L"device.tv.analog", L"/dev/video1"});
    shoot(KTuners::instance(), "tuners-one");
    library.add({L"22", L"DVB-T stick", L"device.tv.dvbt", L"/dev/dvb/adapter0"});
    shoot(KTuners::instance(), "tuners-two");
}

} // namespace
