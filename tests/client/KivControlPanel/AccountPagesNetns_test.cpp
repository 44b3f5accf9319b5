// The general preferences, accounts, add-account and change-password pages on
// a virtual display, driven by clicks and keys, against a stand-in media
// library on a real bus, the web service's stand-in over HTTPS, the real
// service program and a stand-in launcher in a stand-in installation.
#include "BoxCloser.h"
#include "BusFixture.h"
#include "CiSkip.h"
#include "PageShot.h"
#include "StandInInstallation.h"
#include "WebStandIn.h"
#include "WiredMainWindow.h"

#include "kiv/controlpanel/AutoLogonManager.h"
#include "kiv/controlpanel/KAccountAdd.h"
#include "kiv/controlpanel/KAccountEditPassword.h"
#include "kiv/controlpanel/KAccounts.h"
#include "kiv/controlpanel/KGeneralPreferences.h"
#include "kiv/controlpanel/KMediaSourcesLocalNetwork.h"
#include "kiv/controlpanel/KWindowsAutoLogon.h"
#include "kiv/controlpanel/Overlay.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/AutoStartEntry.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/SessionManager.h"
#include "kiv/vek/VUtil.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const wchar_t* const kAnnaPassword = L"Secret-Pw-1";

// Gives each test a control panel window with anna logged in, a library whose account list really
// changes, and a web service that records its requests. Tests act through clicks and keys and then
// compare three places: the page, the library's rows and the recorded web calls. The pages are
// single instances shared by the tests, so the fixture lends them its controller and navigator and
// takes them out of its window at the end.
class AccountPagesNetns : public BusNetns {
protected:
    // The library's replies are in place before the controller connects and logs on, and the
    // window is shown last, once there is a session for the pages to work with.
    void SetUp() override
    {
        BusNetns::SetUp();
        // A skip or fatal failure in the base class returns from that function alone, so it has to
        // be checked here before anything is built on the bus.
        if (IsSkipped() || HasFatalFailure())
            return;
        installation = std::make_unique<StandInInstallation>(root);
        // The capital in "Bert" matters: the add test types "bert" and expects the spelling kept
        // here.
        web = std::make_unique<WebStandIn>(root.path() + "/portal",
                                           R"({"anna": {"password": "Secret-Pw-1", "active": true, "emails": ["anna@example.org"]},
                                               "Bert": {"password": "bert-pw", "active": true, "emails": []}})");
        if (!web->error().empty())
            KIV_SKIP_OR_FAIL(web->error());
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        liveLibrary();
        controller = std::make_unique<ControlPanelController>();
        ASSERT_TRUE(controller->waitForConnection());
        ASSERT_TRUE(controller->getSessionManager()->login(L"anna", kAnnaPassword, true));
        // PopupManager keeps this pointer beyond the test, which is why TearDown sets it back to
        // null before the window goes.
        PopupManager::setOverlay(wired.window.overlay());
        wired.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&wired.window));
    }
    // Runs after a skipped or failed SetUp too, so it must cope with pointers that are still
    // empty. The controller goes before the services it talks to, and the bus goes last.
    void TearDown() override
    {
        PopupManager::waitingStop();
        PopupManager::setOverlay(nullptr);
        // The pages live on in their single instances, beyond this window.
        for (KContent* page : wired.navigator.stack())
            page->setParent(nullptr);
        wired.window.hide();
        controller.reset();
        streamer.Disconnect();
        web.reset();
        BusNetns::TearDown();
    }

    /// The stand-in library keeps its accounts: adding, removing and
    /// re-passwording change what it lists.
    void liveLibrary()
    {
        // Starts each test with anna alone, under the digest of the password used to log in.
        rows = {{L"anna", L"", SessionManager::passwordDigest(kAnnaPassword)}};
        // The list is built from rows at the time of the call, so a change made by the replies
        // below shows the next time a page asks. The lock lets a reply and a reading test run on
        // different threads.
        stub.reply(L"ListAccountInfo", 0, [this](VARIANT& out) {
            std::lock_guard<std::mutex> lock(m_lock);
            StubKivMedia::rows(out, rows);
        });
        // The call's arguments are read back from the stub's record of the last input: element 0
        // is the login and element 1 the password, which is stored as its digest.
        stub.reply(L"AddUserAccount", 0, [this](VARIANT&) {
            HeldVariant input;
            stub.lastInput(L"AddUserAccount", input.v);
            std::lock_guard<std::mutex> lock(m_lock);
            rows.push_back({VUtil::GetElementStdStr(input.v, 0), L"",
                            SessionManager::passwordDigest(VUtil::GetElementStdStr(input.v, 1))});
        });
        stub.reply(L"RemoveUserAccount", 0, [this](VARIANT&) {
            HeldVariant input;
            stub.lastInput(L"RemoveUserAccount", input.v);
            const std::wstring login = VUtil::GetElementStdStr(input.v, 0);
            std::lock_guard<std::mutex> lock(m_lock);
            // Noted before the erase, so the test sees the requested name even if no row carries
            // it. The comparison below is exact, including letter case.
            removed.push_back(login);
            rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const auto& row) { return row[0] == login; }),
                       rows.end());
        });
        stub.reply(L"ChangePassword", 0, [this](VARIANT&) { changeLibraryPassword(); });
    }
    // Gives the row with the given login a new digest and notes whether the web service had
    // already been asked. A login without a row changes nothing.
    void changeLibraryPassword()
    {
        HeldVariant input;
        stub.lastInput(L"ChangePassword", input.v);
        // Becomes true if a user.changePassword request is already on record when the library's
        // call arrives, which proves that the web came first.
        bool webFirst = false;
        for (const RecordedRequest& request : web->requests())
            webFirst = webFirst || WebStandIn::callOf(request) == "user.changePassword";
        std::lock_guard<std::mutex> lock(m_lock);
        libraryChangeAfterWeb = webFirst;
        for (auto& row : rows)
            if (row[0] == VUtil::GetElementStdStr(input.v, 0))
                row[2] = SessionManager::passwordDigest(VUtil::GetElementStdStr(input.v, 1));
    }

    /// Shows page as the navigator's next screen.
    void open(KContent* page)
    {
        // Controller and navigator are set before the page is loaded, so that they are there when
        // it is shown.
        page->setController(controller.get());
        page->setNavigator(&wired.navigator);
        wired.navigator.loadNextScreen(page, true, false);
        // Lets the event loop deliver the show and layout events before a test clicks or takes a
        // picture.
        QTest::qWait(20);
    }
    // Null for an empty stack, so a comparison with a page fails instead of reading past the end.
    KContent* top() const { return wired.navigator.stack().isEmpty() ? nullptr : wired.navigator.stack().last(); }
    // Finds a widget by its object name, which ties the tests to the names used in the pages. A
    // missing one is reported by name here, since the null result by itself would not tell which
    // lookup went wrong.
    template <typename T> static T* child(QWidget* page, const char* name)
    {
        T* found = page->findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Clicks 8 pixels from the left edge, on the box itself. The centre of a wide check box can
    // lie to the right of its text, where a click has no effect.
    static void clickBox(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2)); }
    static void type(QLineEdit* edit, const QString& text)
    {
        // The pages are reused, so text from an earlier step may still be in the field. The new
        // text then goes in as key events, the way a user enters it, and not through setText.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    /// Clicks and answers every message box with answer; the boxes' texts.
    static QStringList clickAnswering(QWidget* widget, QMessageBox::StandardButton answer = QMessageBox::Ok,
                                      BoxCloser::Probe probe = {})
    {
        QStringList texts;
        // The closer has to exist before the click, because a message box opened by it keeps the
        // click from returning until the box is answered. When this function returns, the boxes it
        // opened are closed and their texts recorded in order. The probe sees the box while it is
        // still open.
        BoxCloser closer(answer, [&](QMessageBox* box) {
            texts << box->text();
            if (probe)
                probe(box);
        });
        // A check box needs the click near its left edge; other widgets take it in the centre.
        if (auto* box = qobject_cast<QCheckBox*>(widget))
            clickBox(box);
        else
            QTest::mouseClick(widget, Qt::LeftButton);
        return texts;
    }
    /// Runs act once the service dialog shows (within 10 s), from the event loop.
    static void whenDialogShows(std::function<void(KWindowsAutoLogon*)> act)
    {
        // Lives on the heap because it must outlast this call: the caller goes on to make the
        // click that opens the dialog, and that click does not return while the dialog is open.
        auto* poll = new QTimer();
        // Shared with the lambda, which still needs the start time after this function has
        // returned.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        QObject::connect(poll, &QTimer::timeout, [poll, started, act] {
            KWindowsAutoLogon* dialog = KWindowsAutoLogon::instance();
            if (dialog->isVisible() || started->elapsed() > 10000) {
                // Stopped before act runs, since act may open message boxes whose event loops
                // would let the timer fire again and call act a second time.
                poll->stop();
                poll->deleteLater();
                // After 10 seconds without a dialog act is not run, and the caller notices from
                // the variables it left unset.
                if (dialog->isVisible())
                    act(dialog);
            }
        });
        poll->start(20);
    }
    // Picks the requests of one call from the record, in the order of that record.
    std::vector<RecordedRequest> webCalls(const std::string& call) const
    {
        std::vector<RecordedRequest> found;
        for (const RecordedRequest& request : web->requests())
            if (WebStandIn::callOf(request) == call)
                found.push_back(request);
        return found;
    }
    // A value that is not stored reads as "<missing>", which the tests compare with to tell an
    // untouched setting from a stored one.
    static QString config(const char* name) { return StandInInstallation::registryValue("Software\\Dorvane\\Kiv\\Config", name); }
    // The digest of the logged-in user's password as the control panel stores it; it has to follow
    // a successful change and stay as it is after a refused one.
    QString sessionDigest() const
    {
        return StandInInstallation::registryValue("Software\\Dorvane\\Kiv\\ControlPanel", "SessionP");
    }
    int listed()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(rows.size());
    }

    std::unique_ptr<StandInInstallation> installation;
    std::unique_ptr<WebStandIn> web;
    // A second service, apart from the library, which answers DetectWebcams and counts its calls.
    StubKivMedia streamer{{L"DetectWebcams"}};
    std::unique_ptr<ControlPanelController> controller;
    WiredMainWindow wired;
    // Guards rows and removed while the library's replies work on them.
    std::mutex m_lock;
    // One entry per account: login, a field left empty here, and the password's digest.
    std::vector<std::vector<std::wstring>> rows;
    std::vector<std::wstring> removed;
    // Set during the library's ChangePassword call, because the order of the two services can no
    // longer be told from their call counts afterwards.
    bool libraryChangeAfterWeb{false};
};

// Walks one page through its settings in sequence, and later steps build on the state left by
// earlier ones. Plain settings are stored on leaving the page, while running when logged out and
// debug logs act at the click, since both go through a dialog or a question first.
TEST_F(AccountPagesNetns, EachPreferenceReachesItsSettingTheServiceOrTheLauncherXvfb)
{
    KGeneralPreferences* page = KGeneralPreferences::instance();
    open(page);
    auto* updates = child<QCheckBox>(page, "checkBox_autoUpdates");
    auto* start = child<QCheckBox>(page, "checkBox_windowsStart");
    auto* loggedOut = child<QCheckBox>(page, "checkBox_windowLoggin");
    auto* debug = child<QCheckBox>(page, "checkBox_debugLogs");
    auto* browsing = child<QCheckBox>(page, "checkBox_fileBrowsing");
    // Nothing stored: every box shows its setting's default, the file
    // browser on, the rest off; leaving untouched stores none of them.
    EXPECT_TRUE(browsing->isChecked());
    for (QCheckBox* box : {updates, start, loggedOut, debug})
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_FALSE(child<QCheckBox>(page, "checkBox_leopardIcons")->isVisible());
    EXPECT_EQ(child<QLabel>(page, "label_windowsLoggin")->text(), QStringLiteral("Run Kiv when I am not logged in"));
    page->leavePage();
    // Loads the stored state again and leaves once more, so that a default picked up by loading is
    // not written back as if the user had chosen it.
    page->updateController();
    page->leavePage();
    const QString entry = QString::fromStdString(AutoStartEntry::path());
    // Start with the session is represented by this file and not by a registry value, which is why
    // the Run key is checked to be missing too.
    EXPECT_FALSE(QFile::exists(entry)) << entry.toStdString();
    for (const char* name : {"preferences.autoUpdates.enabled", "app.fileBrowser.enabled"})
        EXPECT_EQ(config(name), QStringLiteral("<missing>")) << name;
    EXPECT_EQ(StandInInstallation::registryValue("Software\\Microsoft\\Windows\\CurrentVersion\\Run", "Kiv"),
              QStringLiteral("<missing>"));
    page->updateController();

    // The three committed settings, stored on leaving the page.
    clickBox(updates);
    clickBox(start);
    clickBox(browsing);
    page->leavePage();
    EXPECT_EQ(config("preferences.autoUpdates.enabled"), QStringLiteral("true"));
    EXPECT_EQ(config("app.fileBrowser.enabled"), QStringLiteral("false"));
    EXPECT_TRUE(QFile::exists(entry)) << entry.toStdString();
    page->updateController();
    // Shows that the page reads the stored value and does not fall back to its default, which is
    // on.
    EXPECT_FALSE(browsing->isChecked());
    // The start box is not clicked here and stays on, so that the autostart file is still there
    // for the logged-out steps further down.
    clickBox(updates);
    clickBox(browsing);
    page->leavePage();
    EXPECT_EQ(config("preferences.autoUpdates.enabled"), QStringLiteral("false"));
    EXPECT_EQ(config("app.fileBrowser.enabled"), QStringLiteral("true"));
    page->updateController();

    // Running while logged out: a service program that fails shows its own
    // text, the dialog stays until cancelled and the box stays off.
    StandInInstallation::setUnitFolder(root.path() + "/no-such-folder");
    QStringList failure;
    bool stayedOpen = false;
    // Arranged before the click on the box, because that click blocks until the dialog closes. The
    // lambda runs inside the dialog's event loop and presses Cancel at the end, which lets the
    // click return.
    whenDialogShows([&](KWindowsAutoLogon* dialog) {
        EXPECT_EQ(child<QLineEdit>(dialog, "lineEdit_login")->text(), AutoLogonManager::currentUser());
        EXPECT_TRUE(child<QLineEdit>(dialog, "lineEdit_login")->isReadOnly());
        failure = clickAnswering(child<QPushButton>(dialog, "button_ok"));
        // Read after the error box was answered and before Cancel, so it shows that the failure
        // alone did not close the dialog.
        stayedOpen = dialog->isVisible();
        QTest::mouseClick(child<QPushButton>(dialog, "button_cancel"), Qt::LeftButton);
    });
    clickBox(loggedOut);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(failure.size(), 1);
    EXPECT_TRUE(failure[0].startsWith(QStringLiteral("Cannot set Kiv to load when you're not logged in, an error occured.")));
    EXPECT_TRUE(failure[0].contains(QStringLiteral("Could not connect to SCM dataase"))) << failure[0].toStdString();
    // The click had switched the box on; after the failure and Cancel it has to be off again.
    EXPECT_FALSE(loggedOut->isChecked());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_EQ(StandInInstallation::registryValue("Software\\Dorvane\\Kiv", "LoginUser"), QStringLiteral("<missing>"));

    // Then it works: the unit is written for the current user, the box is on
    // and start with the session is on and locked.
    StandInInstallation::setUnitFolder(installation->unitFolder());
    whenDialogShows([&](KWindowsAutoLogon* dialog) {
        // No message box appears on success, and Ok closes the dialog by itself.
        EXPECT_TRUE(clickAnswering(child<QPushButton>(dialog, "button_ok")).isEmpty());
    });
    clickBox(loggedOut);
    EXPECT_TRUE(loggedOut->isChecked());
    EXPECT_TRUE(start->isChecked());
    // Locked because running while logged out includes starting with the session; the user could
    // otherwise switch off one without the other.
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(installation->unitPath())));
    EXPECT_EQ(StandInInstallation::registryValue("Software\\Dorvane\\Kiv", "LoginUser"), AutoLogonManager::currentUser());

    // Off again: the service goes, and so does start with the session at the next commit.
    clickBox(loggedOut);
    EXPECT_FALSE(loggedOut->isChecked());
    EXPECT_FALSE(start->isChecked());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(installation->unitPath())));
    // The box is off already, but the autostart file goes when the page is left.
    page->leavePage();
    EXPECT_FALSE(QFile::exists(entry));

    // Debug logs: Cancel changes nothing; Yes stores 4 and restarts the system.
    EXPECT_EQ(clickAnswering(debug, QMessageBox::Cancel).size(), 1);
    EXPECT_FALSE(debug->isChecked());
    EXPECT_EQ(StandInInstallation::registryValue("Software\\Dorvane\\Kiv", "LogLevel"), QStringLiteral("<missing>"));
    // No launcher call is recorded: a cancelled question must not restart anything.
    EXPECT_EQ(installation->launcherArguments(), "");
    const QStringList asked = clickAnswering(debug, QMessageBox::Yes);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].startsWith(QStringLiteral("In order to change the log level, Kiv need to be restarted.")));
    EXPECT_TRUE(debug->isChecked());
    EXPECT_EQ(StandInInstallation::registryValue("Software\\Dorvane\\Kiv", "LogLevel"), QStringLiteral("4"));
    // The launcher is a program of its own and writes down its arguments a little later, so the
    // test keeps the event loop running for up to 10 seconds until they appear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return installation->launcherArguments() == "--restartKiv\n"; }, 10000))
        << installation->launcherArguments();
    EXPECT_TRUE(wired.window.overlay()->isVisible());
    PopupManager::waitingStop();
    // The second agreement switches debug logs off, and the level goes from 4 back to 3.
    clickAnswering(debug, QMessageBox::Yes);
    EXPECT_EQ(StandInInstallation::registryValue("Software\\Dorvane\\Kiv", "LogLevel"), QStringLiteral("3"));
}

// Follows accounts through one session: anna is there, carl is created, Bert is added from the web
// service, a fourth is refused, carl is deleted, and last anna's password changes. The list
// positions used below depend on that order.
TEST_F(AccountPagesNetns, AccountsAreAddedDeletedAndRepasswordedXvfb)
{
    KAccounts* accounts = KAccounts::instance();
    open(accounts);
    auto* list = child<QListWidget>(accounts, "list_accounts");
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("anna"));
    // No row is selected yet, so there is nothing to delete.
    EXPECT_FALSE(child<QPushButton>(accounts, "button_delete")->isEnabled());

    // The user in session cannot delete themselves.
    list->setCurrentRow(0);
    EXPECT_EQ(clickAnswering(child<QPushButton>(accounts, "button_delete")),
              QStringList{QStringLiteral("You cannot delete the account you logged with")});

    // A new account: a wrong confirmation first, which sends nothing.
    EXPECT_TRUE(clickAnswering(child<QPushButton>(accounts, "button_add")).isEmpty());
    ASSERT_EQ(top(), KAccountAdd::instance());
    KAccountAdd* add = KAccountAdd::instance();
    // Clicks near the top left corner to hit the radio button's mark rather than the space beside
    // its text.
    QTest::mouseClick(child<QRadioButton>(add, "radio_new"), Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    EXPECT_TRUE(child<QLineEdit>(add, "lineEdit_new_login")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(add, "lineEdit_login")->isEnabled());
    type(child<QLineEdit>(add, "lineEdit_new_login"), QStringLiteral("carl"));
    type(child<QLineEdit>(add, "lineEdit_new_email"), QStringLiteral("carl@example.org"));
    type(child<QLineEdit>(add, "lineEdit_new_password"), QStringLiteral("Carl-pw-1"));
    type(child<QLineEdit>(add, "lineEdit_new_passwordConfirm"), QStringLiteral("Carl-pw-2"));
    EXPECT_EQ(clickAnswering(child<QPushButton>(add, "button_add")),
              QStringList{QStringLiteral("Password and confirmation password do not match")});
    // The mismatch clears the password, so it has to be typed again for the next attempt; login
    // and address stay in their fields.
    EXPECT_TRUE(child<QLineEdit>(add, "lineEdit_new_password")->text().isEmpty());
    EXPECT_TRUE(web->requests().empty());
    type(child<QLineEdit>(add, "lineEdit_new_password"), QStringLiteral("Carl-pw-1"));
    type(child<QLineEdit>(add, "lineEdit_new_passwordConfirm"), QStringLiteral("Carl-pw-1"));
    // One click on this box leads to tellme=0 in the request checked below.
    clickBox(child<QCheckBox>(add, "checkBoxOptIn"));
    EXPECT_TRUE(clickAnswering(child<QPushButton>(add, "button_add")).isEmpty());
    const auto created = webCalls("special.user.create");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(WebStandIn::item(created[0], "lg"), "carl");
    EXPECT_EQ(WebStandIn::item(created[0], "em"), "carl@example.org");
    // The raw path shows that the @ is sent as %40; item gives the value back decoded.
    EXPECT_NE(created[0].path.find("em=carl%40example.org"), std::string::npos) << created[0].path;
    EXPECT_EQ(WebStandIn::item(created[0], "tellme"), "0");
    EXPECT_EQ(listed(), 2);
    // Creating the account also asked the streamer once for its webcams.
    EXPECT_EQ(streamer.calls(L"DetectWebcams"), 1);
    // The sources page of the new user took the add page's place.
    ASSERT_EQ(wired.navigator.stack().size(), 2);
    EXPECT_EQ(top(), KMediaSourcesLocalNetwork::instance());
    EXPECT_EQ(wired.navigator.stack().first(), accounts);
    wired.navigator.loadPreviousScreen();
    EXPECT_EQ(list->count(), 2);

    // An existing account, added with Return in its password field.
    clickAnswering(child<QPushButton>(accounts, "button_add"));
    ASSERT_EQ(top(), add);
    // The page is the same object as before, yet it opens on the existing account again although
    // "new" was chosen last time.
    EXPECT_TRUE(child<QRadioButton>(add, "radio_existing")->isChecked());
    type(child<QLineEdit>(add, "lineEdit_login"), QStringLiteral("bert"));
    type(child<QLineEdit>(add, "lineEdit_password"), QStringLiteral("bert-pw"));
    {
        QStringList texts;
        // Return is a key press and not a click, so clickAnswering cannot be used and the closer
        // is set up by hand. Its scope ends before the checks that follow.
        BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) { texts << box->text(); });
        QTest::keyClick(child<QLineEdit>(add, "lineEdit_password"), Qt::Key_Return);
        EXPECT_TRUE(texts.isEmpty()) << texts.join(" | ").toStdString();
    }
    EXPECT_EQ(webCalls("session.login").size(), 1u);
    // The service's spelling of the login is the one added.
    EXPECT_EQ(listed(), 3);
    EXPECT_EQ(top(), KMediaSourcesLocalNetwork::instance());
    wired.navigator.loadPreviousScreen();
    ASSERT_EQ(list->count(), 3);
    // Typed as "bert", listed as "Bert".
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("Bert"));

    // A fourth is refused and the add page does not open.
    EXPECT_EQ(clickAnswering(child<QPushButton>(accounts, "button_add")),
              QStringList{QStringLiteral("You cannot have more than 3 accounts on a Server")});
    // The limit is checked before the page changes: with three accounts the button leads to the
    // message alone.
    EXPECT_EQ(top(), accounts);

    // Deleting another account, after the question: Cancel deletes nothing.
    list->setCurrentRow(1);
    EXPECT_TRUE(child<QPushButton>(accounts, "button_delete")->isEnabled());
    EXPECT_EQ(clickAnswering(child<QPushButton>(accounts, "button_delete"), QMessageBox::Cancel).size(), 1);
    // The library was not called, so Cancel stops the deletion before it leaves the page.
    EXPECT_TRUE(removed.empty());
    // The waiting display must not stay behind when the question is cancelled.
    EXPECT_FALSE(wired.window.overlay()->isVisible());
    EXPECT_EQ(list->count(), 3);
    // The question is the one box shown; a deletion that works adds no further message.
    EXPECT_EQ(clickAnswering(child<QPushButton>(accounts, "button_delete"), QMessageBox::Yes),
              QStringList{QStringLiteral("Are you sure you want to delete user carl?")});
    EXPECT_EQ(removed, std::vector<std::wstring>{L"carl"});
    EXPECT_EQ(list->count(), 2);
    // The selected row is gone, and without a selection the button is disabled again.
    EXPECT_FALSE(child<QPushButton>(accounts, "button_delete")->isEnabled());

    // The password: a wrong confirmation sends nothing, the right one changes
    // the web password, then the library's, then renews the session.
    KAccountEditPassword* profile = KAccountEditPassword::instance();
    open(profile);
    type(child<QLineEdit>(profile, "lineEdit_oldPassword"), QString::fromWCharArray(kAnnaPassword));
    type(child<QLineEdit>(profile, "lineEdit_newPassword"), QStringLiteral("New-Pw-2"));
    type(child<QLineEdit>(profile, "lineEdit_newPassword_2"), QStringLiteral("New-Pw-3"));
    EXPECT_EQ(clickAnswering(child<QPushButton>(profile, "button_modify")),
              QStringList{QStringLiteral("Password and confirmation password do not match")});
    EXPECT_TRUE(webCalls("user.changePassword").empty());
    // Both new fields are emptied after the mismatch, while the old password stays and is not
    // typed again below.
    EXPECT_TRUE(child<QLineEdit>(profile, "lineEdit_newPassword")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>(profile, "lineEdit_newPassword_2")->text().isEmpty());
    type(child<QLineEdit>(profile, "lineEdit_newPassword"), QStringLiteral("New-Pw-2"));
    type(child<QLineEdit>(profile, "lineEdit_newPassword_2"), QStringLiteral("New-Pw-2"));
    {
        // Return in a field starts the change like the button.
        QStringList texts;
        BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) { texts << box->text(); });
        QTest::keyClick(child<QLineEdit>(profile, "lineEdit_newPassword_2"), Qt::Key_Return);
        EXPECT_EQ(texts, QStringList{QStringLiteral("Password correctly changed")});
    }
    ASSERT_EQ(webCalls("user.changePassword").size(), 1u);
    EXPECT_EQ(stub.calls(L"ChangePassword"), 1);
    // With the library first, a refusal by the web service would leave the two with different
    // passwords.
    EXPECT_TRUE(libraryChangeAfterWeb);
    // The stored session follows the change, so the user stays logged on with the new password.
    EXPECT_EQ(sessionDigest(), QString::fromStdWString(SessionManager::passwordDigest(L"New-Pw-2")));
    EXPECT_EQ(top(), accounts);
    // Passwords must not wait in the shared page for whoever opens it next.
    EXPECT_TRUE(child<QLineEdit>(profile, "lineEdit_oldPassword")->text().isEmpty());
}

TEST_F(AccountPagesNetns, WithoutAWebServiceTheLibraryAloneAddsAndRepasswordsXvfb)
{
    // The embedded default: no web service. Every change is the library's.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver", L"");
    kiv::test::PageShot shots(QStringLiteral("AccountPagesLocal"));
    KAccounts* accounts = KAccounts::instance();
    open(accounts);
    clickAnswering(child<QPushButton>(accounts, "button_add"));
    KAccountAdd* add = KAccountAdd::instance();
    ASSERT_EQ(top(), add);
    EXPECT_TRUE(child<QRadioButton>(add, "radio_new")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(add, "radio_existing")->isEnabled()) << "nothing to check an existing account against";
    // Address and opt-in concern the web service, so both are disabled and the form is complete
    // without them.
    EXPECT_FALSE(child<QLineEdit>(add, "lineEdit_new_email")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(add, "checkBoxOptIn")->isEnabled());
    EXPECT_TRUE(child<QLabel>(add, "localAccountLabel")->isVisible());
    type(child<QLineEdit>(add, "lineEdit_new_login"), QStringLiteral("carl"));
    type(child<QLineEdit>(add, "lineEdit_new_password"), QStringLiteral("Carl-pw-1"));
    type(child<QLineEdit>(add, "lineEdit_new_passwordConfirm"), QStringLiteral("Carl-pw-1"));
    // Taken after typing, so the picture holds the filled fields as well as the disabled ones.
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("add-account-local")));
    EXPECT_TRUE(clickAnswering(child<QPushButton>(add, "button_add")).isEmpty());
    {
        // Held for these checks only, in a block of its own, because the library's replies need
        // the same lock during the clicks that follow.
        std::lock_guard<std::mutex> lock(m_lock);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1][0], L"carl");
        EXPECT_EQ(rows[1][2], SessionManager::passwordDigest(L"Carl-pw-1"));
    }
    EXPECT_EQ(top(), KMediaSourcesLocalNetwork::instance());
    wired.navigator.loadPreviousScreen();

    // The password: a wrong old one is refused by the library's digest and
    // changes nothing; the right one changes the library's and the session's.
    KAccountEditPassword* profile = KAccountEditPassword::instance();
    // Opens the page afresh and tries a change with the given old password; the new one is the
    // same for both calls, so the old password alone decides the outcome.
    const auto change = [&](const QString& old) {
        open(profile);
        type(child<QLineEdit>(profile, "lineEdit_oldPassword"), old);
        type(child<QLineEdit>(profile, "lineEdit_newPassword"), QStringLiteral("New-Pw-2"));
        type(child<QLineEdit>(profile, "lineEdit_newPassword_2"), QStringLiteral("New-Pw-2"));
        return clickAnswering(child<QPushButton>(profile, "button_modify"));
    };
    EXPECT_EQ(change(QStringLiteral("not-it")), QStringList{QStringLiteral("Invalid password")});
    // The comparison with the digest happens before the call, so the library does not see the
    // wrong password.
    EXPECT_EQ(stub.calls(L"ChangePassword"), 0);
    EXPECT_EQ(top(), profile);
    // The refused attempt leaves the page on the stack; it has to go before the next call of
    // change opens it again.
    wired.navigator.loadPreviousScreen();
    EXPECT_EQ(change(QString::fromWCharArray(kAnnaPassword)), QStringList{QStringLiteral("Password correctly changed")});
    EXPECT_EQ(stub.calls(L"ChangePassword"), 1);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Row 0 is anna, as carl was added behind her.
        EXPECT_EQ(rows[0][2], SessionManager::passwordDigest(L"New-Pw-2"));
    }
    EXPECT_EQ(sessionDigest(), QString::fromStdWString(SessionManager::passwordDigest(L"New-Pw-2")));
    EXPECT_EQ(top(), accounts);
    EXPECT_TRUE(web->requests().empty()) << "nothing left the machine";
}

// Plays a table of refusals through the three forms. Each row must show exactly its message, keep
// its page on top with the button usable, and leave the library with anna alone. A last case after
// the table lets the web service agree and the library refuse.
TEST_F(AccountPagesNetns, RefusalsAndWebAnswersShowTheirMessageAndThePageStaysXvfb)
{
    KAccounts* accounts = KAccounts::instance();
    open(accounts);
    KAccountAdd* add = KAccountAdd::instance();
    KAccountEditPassword* profile = KAccountEditPassword::instance();
    const QString lost = QStringLiteral("Internet connectivity is lost. Try again once after connection is back");
    const std::wstring portal = [] {
        std::wstring value;
        CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver", value);
        return value;
    }();
    enum Page { New, Existing, Password };
    // One refusal: the form, how the web service behaves, what is typed and what must appear. The
    // address is used by New, and old, fresh and confirm by Password; the other texts are typed in
    // fixed form in the loop.
    struct Case {
        Page page;
        const char* mode; ///< the stand-in's mode; "down" for no service; "" for no change
        QString email;
        QString old, fresh, confirm;
        QString shown;
        bool reachesWeb;
    };
    const QString mail = QStringLiteral("dora@example.org");
    // The password rows also fix the order of the checks. With old "a", new "a" and confirmation
    // "b" two rules are broken, and the message about equal passwords has to win over the
    // mismatch.
    const Case cases[] = {
        // Refused before any web call.
        {New, "", QStringLiteral("dora"), {}, {}, {}, QStringLiteral("Please enter a valid email"), false},
        {New, "", QStringLiteral("dora@example"), {}, {}, {}, QStringLiteral("Please enter a valid email"), false},
        {New, "", QStringLiteral("do ra@example.org"), {}, {}, {}, QStringLiteral("Please enter a valid email"), false},
        {New, "", QString(), {}, {}, {}, QStringLiteral("Please enter a valid email"), false},
        {New, "", QString(250, QLatin1Char('d')) + mail, {}, {}, {}, QStringLiteral("Please enter a valid email"), false},
        {Password, "", {}, {}, {}, {}, QStringLiteral("Password field is empty!"), false},
        {Password, "", {}, QStringLiteral("a"), {}, {}, QStringLiteral("New password empty!"), false},
        {Password, "", {}, QStringLiteral("a"), QStringLiteral("b"), {}, QStringLiteral("Confirm password field is empty!"), false},
        {Password, "", {}, QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b"),
         QStringLiteral("The old and new passwords are the same!"), false},
        // The web service's statuses.
        {New, "status 8", mail, {}, {}, {}, QStringLiteral("Cannot create account : account already existing!"), true},
        {New, "status 10", mail, {}, {}, {}, QStringLiteral("Forced 10"), true},
        {New, "status 15", mail, {}, {}, {}, QStringLiteral("Forced 15"), true},
        {New, "status 21", mail, {}, {}, {}, QStringLiteral("Forced 21"), true},
        {New, "status 5", mail, {}, {}, {}, QStringLiteral("Forced 5"), true},
        {New, "down", mail, {}, {}, {}, lost, false},
        {Existing, "status 5", {}, {}, {}, {}, QStringLiteral("Forced 5"), true},
        {Existing, "status 21", {}, {}, {}, {}, QStringLiteral("Forced 21"), true},
        {Existing, "down", {}, {}, {}, {}, lost, false},
        {Password, "status 5", {}, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("y"), QStringLiteral("Invalid password"), true},
        {Password, "status 10", {}, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("y"), QStringLiteral("Forced 10"), true},
        {Password, "down", {}, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("y"),
         QStringLiteral("Connection error. Is your computer connected to Internet?"), false},
    };
    // A port on this machine with no service behind it, so the connection is refused at once and
    // no outside network is needed.
    const int freeLoopbackPort = freePort();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.shown.toStdString() + " " + c.email.toStdString());
        web->setMode(std::string(c.mode) == "down" ? "" : c.mode);
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver",
                                            std::string(c.mode) == "down"
                                                ? L"127.0.0.1:" + std::to_wstring(freeLoopbackPort)
                                                : portal);
        // The record grows over the whole loop, so a row is judged by whether it added to the
        // count.
        const std::size_t before = web->requests().size();
        // The cast gives both branches one type, as the two pages are different classes.
        KContent* page = c.page == Password ? static_cast<KContent*>(profile) : add;
        open(page);
        QPushButton* button;
        if (c.page == Password) {
            type(child<QLineEdit>(page, "lineEdit_oldPassword"), c.old);
            type(child<QLineEdit>(page, "lineEdit_newPassword"), c.fresh);
            type(child<QLineEdit>(page, "lineEdit_newPassword_2"), c.confirm);
            button = child<QPushButton>(page, "button_modify");
        } else if (c.page == New) {
            QTest::mouseClick(child<QRadioButton>(page, "radio_new"), Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
            type(child<QLineEdit>(page, "lineEdit_new_login"), QStringLiteral("dora"));
            // Set in one go instead of typed. The longest row is 250 letters plus the 16 of the
            // address, 266 characters in all.
            child<QLineEdit>(page, "lineEdit_new_email")->setText(c.email);
            type(child<QLineEdit>(page, "lineEdit_new_password"), QStringLiteral("Dora-pw-1"));
            type(child<QLineEdit>(page, "lineEdit_new_passwordConfirm"), QStringLiteral("Dora-pw-1"));
            button = child<QPushButton>(page, "button_add");
        } else {
            type(child<QLineEdit>(page, "lineEdit_login"), QStringLiteral("Bert"));
            type(child<QLineEdit>(page, "lineEdit_password"), QStringLiteral("bert-pw"));
            button = child<QPushButton>(page, "button_add");
        }
        // Comparing the whole list means that a second message would fail the row too.
        EXPECT_EQ(clickAnswering(button), QStringList{c.shown});
        EXPECT_EQ(web->requests().size() > before, c.reachesWeb);
        EXPECT_EQ(top(), page);
        // The button has to be usable again after a refusal, or the user could not correct the
        // input and retry.
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(listed(), 1);
        // Takes the page off the stack, so the next row opens its form anew.
        wired.navigator.loadPreviousScreen();
    }
    // Back to normal answers and the real address, which the case below needs for its web half.
    web->setMode("");
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"portalserver", portal);

    // The library refuses after the web service changed the password: the
    // message says so, the web password stays changed, the session stays.
    stub.reply(L"ChangePassword", -1);
    // Taken before the attempt, to show that the stored session is not renewed when the library
    // refuses.
    const QString digest = sessionDigest();
    open(profile);
    type(child<QLineEdit>(profile, "lineEdit_oldPassword"), QString::fromWCharArray(kAnnaPassword));
    type(child<QLineEdit>(profile, "lineEdit_newPassword"), QStringLiteral("New-Pw-2"));
    type(child<QLineEdit>(profile, "lineEdit_newPassword_2"), QStringLiteral("New-Pw-2"));
    const QStringList shown = clickAnswering(child<QPushButton>(profile, "button_modify"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Your password was changed on the web service, but not in the local library")))
        << shown[0].toStdString();
    EXPECT_EQ(top(), profile);
    // The library still has the old password, so the session must keep matching it.
    EXPECT_EQ(sessionDigest(), digest);
    UserAccount renewed(L"anna", L"New-Pw-2");
    // Logging on with the new password proves that the web service kept the change; a refusal
    // would throw.
    EXPECT_NO_THROW(controller->getKivAPI()->checkValidLogin(renewed));
}

// Compares pictures of the pages and of their message boxes. Boxes are pictured by a probe while
// they are open, and whole pages through the main window.
TEST_F(AccountPagesNetns, EveryPageAndMessageLooksRightXvfb)
{
    kiv::test::PageShot shots(QStringLiteral("AccountPages"));
    const auto shoot = [&](const char* name) {
        // The returned probe runs before the box is answered. It takes name by value because it is
        // called after shoot has returned, and refers to shots, which lives until the end of the
        // test.
        return [&shots, name](QMessageBox* box) { EXPECT_TRUE(shots.check(box, QLatin1String(name))) << name; };
    };
    KGeneralPreferences* preferences = KGeneralPreferences::instance();
    open(preferences);
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("preferences")));
    // Set up ahead of the click below, which does not return until Cancel has closed the dialog.
    whenDialogShows([&](KWindowsAutoLogon* dialog) {
        EXPECT_TRUE(shots.check(dialog, QStringLiteral("service-dialog")));
        QTest::mouseClick(child<QPushButton>(dialog, "button_cancel"), Qt::LeftButton);
    });
    clickBox(child<QCheckBox>(preferences, "checkBox_windowLoggin"));

    KAccounts* accounts = KAccounts::instance();
    open(accounts);
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("accounts-one")));
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Written straight into the library's list, bypassing the add page. "x" and "y" are no
        // real digests, which does no harm as nobody logs on with these accounts.
        rows.push_back({L"carl", L"", L"x"});
        rows.push_back({L"a-rather-long-login-name", L"", L"y"});
    }
    // The page does not notice the new rows by itself; this makes it read the list again.
    accounts->updateController();
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("accounts-three")));
    // Three accounts are the limit, so the click brings up the message and leaves the accounts
    // page in place.
    clickAnswering(child<QPushButton>(accounts, "button_add"), QMessageBox::Ok, shoot("accounts-limit"));

    KAccountAdd* add = KAccountAdd::instance();
    open(add);
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("add-existing")));
    QTest::mouseClick(child<QRadioButton>(add, "radio_new"), Qt::LeftButton, Qt::NoModifier, QPoint(6, 6));
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("add-new")));

    KAccountEditPassword* profile = KAccountEditPassword::instance();
    open(profile);
    EXPECT_TRUE(shots.check(&wired.window, QStringLiteral("password")));
    // Picture name and the three fields to type, arranged so that each row gets one check further
    // than those before it. The successful change comes last, because it replaces anna's password
    // and leaves the page.
    const struct {
        const char* name;
        const char* old;
        const char* fresh;
        const char* confirm;
    } messages[] = {
        {"password-old-empty", "", "", ""},
        {"password-new-empty", "a", "", ""},
        {"password-confirm-empty", "a", "b", ""},
        {"password-same", "a", "a", "a"},
        {"password-mismatch", "a", "b", "c"},
        {"password-invalid", "wrong", "b", "b"},
        {"password-changed", "Secret-Pw-1", "New-Pw-2", "New-Pw-2"},
    };
    for (const auto& m : messages) {
        // All three fields are typed for each row, so it does not matter which of them the
        // previous refusal has cleared.
        type(child<QLineEdit>(profile, "lineEdit_oldPassword"), QLatin1String(m.old));
        type(child<QLineEdit>(profile, "lineEdit_newPassword"), QLatin1String(m.fresh));
        type(child<QLineEdit>(profile, "lineEdit_newPassword_2"), QLatin1String(m.confirm));
        // Exactly one box per row: with none, the probe would not run and the picture would go
        // unchecked without a failure.
        EXPECT_EQ(clickAnswering(child<QPushButton>(profile, "button_modify"), QMessageBox::Ok, shoot(m.name)).size(), 1)
            << m.name;
    }
}

} // namespace
