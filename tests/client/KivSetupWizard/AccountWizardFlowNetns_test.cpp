// The whole account set-up driven through its windows with clicks and key
// presses, on a virtual X display inside a private network namespace: the
// web service's stand-in (HTTPS on 127.0.0.1), the stand-in module host,
// the stand-in media library and the library's peers on a real bus, and a
// stand-in launcher program that the wizard starts from the test's bin
// folder. Both ways in: logging in to an existing account and creating one.

#include "WizardParts.h"
#include "WizardRun.h"

#include "ClientBus.h"
#include "FirstRunInstall.h"
#include "PageShot.h"
#include "StubKivMedia.h"
#include "SystemPeers.h"
#include "WebServiceFixture.h"

#include "kiv/controlpanel/IndexingWidget.h"
#include "kiv/controlpanel/KPasswordField.h"
#include "kiv/launcher/LanguageManager.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/vek/VUtil.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Distinctive on purpose of the searches below: the tests look for this exact text in the process
// list and in the log, where a common word could turn up by chance.
const char* const kPassword = "Secret-Pw-1";

/// What a command printed on its standard output.
std::string output(const std::string& command)
{
    // Stays empty when the command cannot be started, and the exit status is dropped, so a caller
    // cannot tell a failed command from one that printed nothing.
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// Switches the tab as a user would. tabRect() is in the tab bar's own coordinates, which is why
// the click goes to the bar and not to the tab widget.
void clickTab(QTabWidget* tabs, int index)
{
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
}

// Replaces the field's text: it is cleared, clicked for the focus, then typed key by key. The
// widget has to be on the current tab of a shown window.
void type(QLineEdit* edit, const QString& text)
{
    edit->clear();
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, text);
}

// Joins the whole wizard to its surroundings: the directory and the peers on the bus, the web
// service, and the programs in the bin folder. The tests click through the pages and then compare
// what arrived at the other ends: the recorded requests, the module host's last run, the library's
// calls in order and the stored settings. SetUp() builds outward from the directory to the wizard
// and TearDown() goes back the same way.
class AccountWizardNetns : public WebServiceTest {
protected:
    void SetUp() override
    {
        // Asked before the base SetUp(), so a run outside the namespace starts no service and
        // joins no bus.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_account_windows_netns_xvfb)";
        WebServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The directory must run before the peers can connect to it.
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        std::string failed;
        ASSERT_TRUE(peers.connect(failed)) << failed;
        m_bin = installFirstRun(m_root.path());
        // The starting answer lets the availability check pass; a test that needs a refusal or a
        // hold writes another one before its click.
        moduleHost("validlogin=0");
        // The language page's choice, which the web calls then carry.
        LanguageManager::setLanguage(QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"));
        // Built last, when the install folder, the first-run settings and the language are in
        // place.
        parts = std::make_unique<WizardParts>(m_bin);
    }
    void TearDown() override
    {
        // GoogleTest also calls this after a skipped or broken-off SetUp(): resetting an empty
        // pointer does nothing, and stopStubLauncher() returns when there is no process number to
        // read.
        parts.reset();
        stopStubLauncher();
        peers.disconnect();
        m_directory.reset();
        WebServiceTest::TearDown();
    }

    void moduleHost(const std::string& conf) const
    {
        // Written beside the real file and then renamed over it. The rename swaps the file in one
        // step, so a module host starting at that moment reads either the old text or the new one,
        // never half of one; the configuration is also changed from a second thread while the
        // wizard runs.
        std::ofstream(m_root.path() + "/standin-kiv.conf.part") << conf << "\nkivreg=" << KIV_KIVREG << "\n";
        fs::rename(m_root.path() + "/standin-kiv.conf.part", m_root.path() + "/standin-kiv.conf");
    }
    // The leading colons are needed: inside the class the plain name finds this method, which
    // takes no argument.
    void stopStubLauncher() const { ::stopStubLauncher(m_root.path()); }
    // Reads a setting with a separate program, which shows what another process gets and not what
    // this one holds in memory. The single quotes keep the shell from touching the key's
    // backslashes; the value name goes in unquoted and so must be one plain word.
    std::string kivreg(const char* key, const char* value) const
    {
        std::string text = output(std::string("'") + KIV_KIVREG + "' get '" + key + "' " + value);
        // Drops the line end that the program prints, so the result compares equal to a bare "0"
        // or "ja_JP".
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    // Gives an empty object when the file is missing or is not JSON; the values read from it are
    // then undefined, and the comparisons fail without a crash.
    QJsonObject lastModuleHostRun() const
    {
        std::ifstream file(m_root.path() + "/standin-kiv.json");
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    }
    void showWizard() const
    {
        parts->wizard->show();
        parts->wizard->activateWindow();
        // Clicks need a window that is really on the display. An ASSERT in a helper leaves the
        // helper and not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parts->wizard.get()));
    }
    void clickForward() const
    {
        // QWizard shows Commit in place of Next on a commit page, so the one that is visible is
        // the way forward.
        QAbstractButton* forward = parts->wizard->button(QWizard::NextButton);
        if (!forward->isVisible())
            forward = parts->wizard->button(QWizard::CommitButton);
        // A click on a disabled button is swallowed without a sign; asking first gives the failure
        // its true place.
        ASSERT_TRUE(forward->isEnabled());
        QTest::mouseClick(forward, Qt::LeftButton);
    }
    /// Page 1 in the Advanced tab, then page 2 until indexing is complete.
    void foldersThenIndexing(BoxLog& boxes) const
    {
        // If the wizard stayed on the account page, the texts of the boxes shown so far tell why.
        ASSERT_EQ(parts->wizard->currentId(), AccountSetupWizard::kMediaSourcesPage) << boxes.texts.join('|').toStdString();
        // The tab left open here is what checkSettings() later expects as "advanced" set to
        // "true".
        clickTab(parts->sourcesPage()->tabWidget(), AccountSetupWizardMediaSourcesPage::kAdvancedTab);
        clickForward();
        ASSERT_EQ(parts->wizard->currentId(), AccountSetupWizard::kIndexingPage);
        AccountSetupWizardIndexingPage* page = parts->indexingPage();
        // Two things are waited for: lastResult() leaves its negative start value when the start
        // sequence ends, and isComplete() turns true when the indexing that the sequence started
        // is over.
        ASSERT_TRUE(waitUntil([page] { return page->isComplete() && page->lastResult() >= 0; }, 90000))
            << boxes.texts.join('|').toStdString();
        EXPECT_EQ(page->lastResult(), AccountSetupWizardIndexingPage::kFinished) << page->issues().toStdString();
        EXPECT_EQ(page->getIndexingWidget()->actionLabel()->text(), QStringLiteral("Indexing complete!"));
        QAbstractButton* finish = parts->wizard->button(QWizard::FinishButton);
        ASSERT_TRUE(finish->isEnabled());
        QTest::mouseClick(finish, Qt::LeftButton);
        EXPECT_EQ(parts->wizard->result(), QDialog::Accepted);
        // Covers every box since the log was made, which the callers do before the click that
        // leaves the account page.
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    }
    void checkSettings() const
    {
        // The installation wrote 1 here, so "0" shows that the set-up ran to its end. "ja_JP" is
        // the stored form of the language chosen in SetUp().
        EXPECT_EQ(kivreg("Software\\Dorvane\\Kiv", "FirstTime"), "0");
        EXPECT_EQ(kivreg("Software\\Dorvane\\Kiv", "lang"), "ja_JP");
        EXPECT_EQ(kivreg("Software\\Dorvane\\Kiv\\ControlPanel", "advanced"), "true");
    }
    std::vector<std::wstring> libraryCalls() { return peers.libraryCalls(); }

    SystemPeers peers;
    // A short name for a part of peers, which must stay declared above it, as members are
    // initialised in the order of their declaration.
    StubKivMedia& proxy{peers.proxy};
    std::string m_bin;
    std::unique_ptr<WizardParts> parts;

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

TEST_F(AccountWizardNetns, XvfbLogInWithAnExistingAccountThenFoldersThenIndexing)
{
    showWizard();
    AccountSetupWizardCreateAccountPage* page = parts->accountPage();
    clickTab(page->tabWidget(), AccountSetupWizardCreateAccountPage::kLogInTab);
    type(page->liLoginLineEdit(), QStringLiteral("anna"));
    type(page->liPasswordLineEdit(), QString::fromUtf8(kPassword));

    // The availability check holds in the module host until the process
    // list has been read while it runs.
    moduleHost("validlogin=0\nhold=1");
    // Filled by the watcher thread and read after join(), so a plain string is enough.
    std::string seen;
    std::atomic<bool> looked{false};
    // A second thread is needed because clickForward() keeps the GUI thread inside the check, and
    // the check is held until the release file appears: nobody on the GUI thread could read the
    // process list or write that file.
    std::thread watcher([&] {
        const std::string started = m_root.path() + "/standin-kiv.started";
        // At most 1500 rounds with a pause of 20 ms, so some 30 seconds plus the time "ps" takes.
        // The list is gathered from the first round on, to catch a password on any command line
        // before the marker too.
        for (int i = 0; i < 1500 && !fs::exists(started); ++i) {
            seen += output("ps -eo args");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One more look with the marker in place: the check is then waiting for its release, so
        // its process is sure to be in the list.
        seen += output("ps -eo args");
        looked = fs::exists(started);
        // The account's one-shot registration must not wait.
        moduleHost("validlogin=0");
        // Written even when the marker never came, so that a late check is not left waiting for
        // it.
        std::ofstream(m_root.path() + "/standin-kiv.release") << "go\n";
    });
    BoxLog boxes;
    clickForward();
    watcher.join();
    EXPECT_TRUE(looked) << "the check never ran";
    // Without this the next expectation would prove nothing: the password is also absent from a
    // list that missed the process.
    EXPECT_NE(seen.find("--checkpassword"), std::string::npos) << "the check's process was not seen";
    EXPECT_EQ(seen.find(kPassword), std::string::npos) << "the password was on a command line";
    EXPECT_FALSE(parts->wizard->isAccountCreated());

    foldersThenIndexing(boxes);

    const std::vector<RecordedRequest> requests = m_portal->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(pathOf(requests.front()), "/kiv/xml/session.login");
    EXPECT_EQ(item(requests.front(), "l"), "anna");
    EXPECT_EQ(item(requests.front(), "lang"), "ja_JP");
    // Not yet on the bus at the first step: the module host registered the account.
    const QJsonObject run = lastModuleHostRun();
    // The password's place holds "-", and the password itself arrives on standard input with a
    // line end. The login is the service's "Anna", not the typed "anna".
    EXPECT_EQ(run.value("argv").toVariant().toStringList(),
              (QStringList{QStringLiteral("KivMedia.so"), QStringLiteral("Anna"), QStringLiteral("-password"), QStringLiteral("-")}));
    EXPECT_EQ(run.value("stdin").toString(), QString::fromUtf8(kPassword) + QLatin1Char('\n'));
    // There is no AddUserAccount here, unlike in the creation test, because the module host's run
    // did the registration.
    EXPECT_EQ(libraryCalls(), (std::vector<std::wstring>{L"AddRootFolder", L"StartIndexing"}));
    checkSettings();
    EXPECT_EQ(m_log.count(kPassword), 0) << "the password reached a log line";
}

TEST_F(AccountWizardNetns, XvfbCreateAnAccountThenFoldersThenIndexing)
{
    // Already on the bus (a running system): the library registers the account.
    ASSERT_EQ(parts->satellite.Connect(L"127.0.0.1", L"WizardController"), 0);
    showWizard();
    AccountSetupWizardCreateAccountPage* page = parts->accountPage();
    // The create tab is the current one when the wizard opens, so no tab is clicked first.
    type(page->caLoginLineEdit(), QStringLiteral("neo"));
    type(page->caEmailLineEdit(), QStringLiteral("neo@example.org"));
    type(page->caPasswordLineEdit(), QString::fromUtf8(kPassword));
    type(page->caConfirmPasswordLineEdit(), QString::fromUtf8(kPassword));
    BoxLog boxes;
    clickForward();
    EXPECT_TRUE(parts->wizard->isAccountCreated());

    foldersThenIndexing(boxes);

    const std::vector<RecordedRequest> requests = m_portal->requests();
    // The creation is the one web call of the whole run; no session.login follows it.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(pathOf(requests.front()), "/kiv/xml/special.user.create");
    EXPECT_EQ(item(requests.front(), "lg"), "neo");
    EXPECT_EQ(item(requests.front(), "em"), "neo@example.org");
    EXPECT_EQ(item(requests.front(), "lang"), "ja_JP");
    // The order counts: the account comes before the folder, and the folder before the indexing.
    EXPECT_EQ(libraryCalls(), (std::vector<std::wstring>{L"AddUserAccount", L"AddRootFolder", L"StartIndexing"}));
    checkSettings();
    EXPECT_EQ(m_log.count(kPassword), 0) << "the password reached a log line";
}

TEST_F(AccountWizardNetns, XvfbEveryPageAndMessageRendersWhole)
{
    kiv::test::PageShot shots(QStringLiteral("AccountSetupWizard"));
    // Pictures that fail are gathered and reported together at the end, so one bad page does not
    // keep the later ones from being taken.
    QStringList failures;
    // Captured by reference in the closer, so it must be set before the click that opens the box;
    // set later, the box would be checked under the previous step's name.
    QString boxName;
    // Each box is shot under the name the step gave it, then answered.
    BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) {
        const ::testing::AssertionResult shot = shots.check(box, boxName);
        if (!shot)
            failures << boxName + QStringLiteral(": ") + QString::fromUtf8(shot.message());
    });
    auto shoot = [&](const QString& name) {
        const ::testing::AssertionResult shot = shots.check(parts->wizard.get(), name);
        if (!shot)
            failures << name + QStringLiteral(": ") + QString::fromUtf8(shot.message());
    };
    showWizard();
    AccountSetupWizardCreateAccountPage* page = parts->accountPage();
    shoot(QStringLiteral("account_create_empty"));
    // The first row fails on the e-mail with equal passwords. The second has a good e-mail and a
    // confirmation that differs from kPassword in case alone.
    const struct {
        const char* email;
        const char* confirm;
        const char* name;
    } refusals[] = {{"neo@example", kPassword, "message_invalid_email"}, {"neo@example.org", "secret-pw-1", "message_password_mismatch"}};
    for (const auto& r : refusals) {
        type(page->caLoginLineEdit(), QStringLiteral("neo"));
        type(page->caEmailLineEdit(), QString::fromUtf8(r.email));
        type(page->caPasswordLineEdit(), QString::fromUtf8(kPassword));
        type(page->caConfirmPasswordLineEdit(), QString::fromUtf8(r.confirm));
        boxName = QString::fromUtf8(r.name);
        clickForward();
        shoot(QStringLiteral("account_create_after_") + boxName);
    }
    // The login and the good e-mail are still there from the second refusal, which emptied the
    // passwords; those are all that must be typed again to reach the service.
    setMode("portal", "status 8");
    type(page->caPasswordLineEdit(), QString::fromUtf8(kPassword));
    type(page->caConfirmPasswordLineEdit(), QString::fromUtf8(kPassword));
    boxName = QStringLiteral("message_login_taken");
    clickForward();
    // Ends the forced status, or the log-ins below would be refused with it as well.
    setMode("portal", "");

    clickTab(page->tabWidget(), AccountSetupWizardCreateAccountPage::kLogInTab);
    shoot(QStringLiteral("account_log_in_empty"));
    type(page->liLoginLineEdit(), QStringLiteral("anna"));
    // No status is forced now and the module host would answer 0, so the refusal comes from the
    // web service.
    type(page->liPasswordLineEdit(), QStringLiteral("wrong"));
    boxName = QStringLiteral("message_access_denied");
    clickForward();
    moduleHost("validlogin=1");
    // With the right password the web log-in passes, and this time "validlogin=1" from the module
    // host refuses.
    type(page->liPasswordLineEdit(), QString::fromUtf8(kPassword));
    boxName = QStringLiteral("message_invalid_login");
    clickForward();
    shoot(QStringLiteral("account_log_in_after_refusals"));

    moduleHost("validlogin=0");
    type(page->liPasswordLineEdit(), QString::fromUtf8(kPassword));
    clickForward();
    ASSERT_EQ(parts->wizard->currentId(), AccountSetupWizard::kMediaSourcesPage);
    shoot(QStringLiteral("sources_simple"));
    clickTab(parts->sourcesPage()->tabWidget(), AccountSetupWizardMediaSourcesPage::kAdvancedTab);
    shoot(QStringLiteral("sources_advanced"));

    // Page 2 while the account's registration is held in the module host.
    moduleHost("hold=1");
    // With a relay set, the stream check asks for its link, which is down.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\VekClient", L"streamServer", L"relay.test:8080");
    // This answer is the source of the single issue line expected below.
    proxy.reply(L"CheckStreaming", 21);
    boxName = QStringLiteral("message_issues");
    // The GUI thread waits for the sequence in a loop of its own: the look
    // at the running page comes from a timer, which that loop serves.
    const std::string started = m_root.path() + "/standin-kiv.started";
    bool shotWhileRunning = false;
    QTimer whileRunning;
    whileRunning.setInterval(20);
    QObject::connect(&whileRunning, &QTimer::timeout, [&] {
        // Until the marker exists the registration has not reached its hold, so the tick does
        // nothing and the next one looks again.
        if (!fs::exists(started))
            return;
        // Stopped before the picture is taken, so that a tick served meanwhile cannot run this
        // block a second time.
        whileRunning.stop();
        // Noted before the release is written, while the sequence cannot yet have ended: the page
        // must be incomplete and without a result.
        shotWhileRunning = !parts->indexingPage()->isComplete() && parts->indexingPage()->lastResult() < 0;
        shoot(QStringLiteral("indexing_running"));
        std::ofstream(m_root.path() + "/standin-kiv.release") << "go\n";
    });
    // Started before the click, because the click does not return while the sequence is waited
    // for.
    whileRunning.start();
    clickForward();
    AccountSetupWizardIndexingPage* indexing = parts->indexingPage();
    // The result comes at the end of the start sequence, with the indexing perhaps still going on;
    // completeness is waited for separately, after the picture with the issues.
    ASSERT_TRUE(waitUntil([indexing] { return indexing->lastResult() >= 0; }, 60000));
    EXPECT_TRUE(shotWhileRunning);
    EXPECT_EQ(indexing->lastResult(), AccountSetupWizardIndexingPage::kWithIssues);
    EXPECT_EQ(indexing->issues(), QStringLiteral("One or more issue(s) occurred:\n- You may not be able to stream in LAN or "
                                                 "the stream quality will not be optimal"));
    shoot(QStringLiteral("indexing_after_issues"));
    ASSERT_TRUE(waitUntil([indexing] { return indexing->isComplete(); }, 30000));
    shoot(QStringLiteral("indexing_done"));
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral(", ")).toStdString() << " in " << shots.folder().toStdString();
    // Two from the table of refusals, one for the taken login, two on the log-in tab and one for
    // the issues.
    EXPECT_EQ(closer.closed(), 6) << "one box per refusal and one for the issues";
}
