// The whole set-up as the program runs it, driven through its windows with
// clicks and key presses on a virtual X display inside a private network
// namespace: the language wizard, then the controller's run of the account
// set-up (a new account on the web service's stand-in, the default folders,
// the first indexing against the stand-in library and launcher), the
// country wizard (skipped: no tuner here) and the final dialog, ending with
// the portal page of the new account. And the TV set-up alone, declined at
// the country wizard, while the launcher's probe finds the wizard running;
// and the TV set-up of one tuner past a running guide download to its
// wizard, closed by the user.

#include "WizardRun.h"

#include "ClientBus.h"
#include "FirstRunInstall.h"
#include "OpenedUrls.h"
#include "SystemPeers.h"
#include "WebServiceFixture.h"

#include "kiv/setupwizard/app/ApplicationMessageHandler.h"
#include "kiv/setupwizard/app/SetupWizardController.h"

#include "kiv/setupwizard/AccountSetupWizard.h"
#include "kiv/setupwizard/AccountSetupWizardCreateAccountPage.h"
#include "kiv/setupwizard/AccountSetupWizardIndexingPage.h"
#include "kiv/setupwizard/CountryWizard.h"
#include "kiv/setupwizard/FinalSetupWizard.h"
#include "kiv/setupwizard/CountrySelectionPage.h"
#include "kiv/setupwizard/LanguageWizard.h"
#include "kiv/setupwizard/TVSetupWizard.h"

#include "kiv/controlpanel/KPasswordField.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QDesktopServices>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;

const char* const kPassword = "Secret-Pw-1";

void type(QLineEdit* edit, const QString& text)
{
    edit->clear();
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, text);
}

void click(QWizard* wizard, QWizard::WizardButton which)
{
    QAbstractButton* button = wizard->button(which);
    if (button->isVisible() && button->isEnabled())
        QTest::mouseClick(button, Qt::LeftButton);
}

/// Answers whichever wizard is shown, once per page, as a user would; the
/// names of the wizards in the order they came.
class Driver : public QObject {
public:
    /// onCountry runs once when the country wizard shows, before its Skip.
    /// acceptCountry: a country is chosen instead of Skip.
    explicit Driver(std::function<void()> onCountry = {}, bool acceptCountry = false)
        : m_onCountry(std::move(onCountry)), m_acceptCountry(acceptCountry)
    {
        m_timer.setInterval(100);
        connect(&m_timer, &QTimer::timeout, this, &Driver::tick);
        m_timer.start();
    }
    QStringList shown;
    /// An existing account to log in with instead of creating "neo".
    QString logIn;
    /// What is done with each TV wizard instead of closing it.
    std::function<void(TVSetupWizard*)> onTV;

private:
    void tick()
    {
        auto* wizard = qobject_cast<QWizard*>(QApplication::activeModalWidget());
        if (m_busy || !wizard || !wizard->isVisible())
            return;
        m_busy = true;
        const QString name = QString::fromLatin1(wizard->metaObject()->className());
        if (shown.isEmpty() || shown.last() != name)
            shown << name;
        const QString step = name + QLatin1Char('/') + QString::number(wizard->currentId());
        if (auto* account = qobject_cast<AccountSetupWizard*>(wizard)) {
            driveAccount(account, step);
        } else if (qobject_cast<CountryWizard*>(wizard)) {
            // No tuner on this PC: the TV part is declined.
            if (once(step)) {
                if (m_onCountry)
                    m_onCountry();
                if (m_acceptCountry) {
                    QComboBox* list = static_cast<CountryWizard*>(wizard)->countryPage()->countryComboBox();
                    list->setFocus();
                    QTest::keyClicks(list, QStringLiteral("Guantanamo"));
                    click(wizard, QWizard::FinishButton);
                } else {
                    click(wizard, QWizard::CustomButton1);
                }
            }
        } else if (auto* tv = qobject_cast<TVSetupWizard*>(wizard)) {
            if (once(step)) {
                // Queued: a restart runs wizards of its own, which this driver answers too.
                QMetaObject::invokeMethod(
                    this, [this, tv = QPointer<TVSetupWizard>(tv)] {
                        if (!tv)
                            return;
                        if (onTV)
                            onTV(tv);
                        else
                            tv->close(); // the user closes the TV set-up
                    },
                    Qt::QueuedConnection);
            }
        } else if (once(step)) {
            click(wizard, QWizard::FinishButton);
        }
        m_busy = false;
    }
    void driveAccount(AccountSetupWizard* wizard, const QString& step)
    {
        switch (wizard->currentId()) {
        case AccountSetupWizard::kAccountPage:
            if (once(step)) {
                AccountSetupWizardCreateAccountPage* page = wizard->accountPage();
                if (!logIn.isEmpty()) {
                    QTabBar* tabs = page->tabWidget()->tabBar();
                    QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier,
                                      tabs->tabRect(AccountSetupWizardCreateAccountPage::kLogInTab).center());
                    type(page->liLoginLineEdit(), logIn);
                    type(page->liPasswordLineEdit(), QString::fromUtf8(kPassword));
                    click(wizard, QWizard::CommitButton);
                    click(wizard, QWizard::NextButton);
                    break;
                }
                type(page->caLoginLineEdit(), QStringLiteral("neo"));
                type(page->caEmailLineEdit(), QStringLiteral("neo@example.org"));
                type(page->caPasswordLineEdit(), QString::fromUtf8(kPassword));
                type(page->caConfirmPasswordLineEdit(), QString::fromUtf8(kPassword));
                click(wizard, QWizard::CommitButton);
                click(wizard, QWizard::NextButton);
            }
            break;
        case AccountSetupWizard::kMediaSourcesPage:
            if (once(step)) {
                click(wizard, QWizard::CommitButton);
                click(wizard, QWizard::NextButton);
            }
            break;
        case AccountSetupWizard::kIndexingPage: {
            AccountSetupWizardIndexingPage* page = wizard->indexingPage();
            if (page->isComplete() && page->lastResult() >= 0 && once(step))
                click(wizard, QWizard::FinishButton);
            break;
        }
        default:
            break;
        }
    }
    /// True the first time for this page of the wizard being shown.
    bool once(const QString& step)
    {
        QWidget* wizard = QApplication::activeModalWidget();
        const QByteArray mark = "driven/" + step.toUtf8();
        if (wizard->property(mark.constData()).toBool())
            return false;
        wizard->setProperty(mark.constData(), true);
        return true;
    }

    std::function<void()> m_onCountry;
    bool m_acceptCountry{false};
    QTimer m_timer;
    bool m_busy{false};
};

/// The media library of a PC with one analog tuner and no recording: it
/// answers the tuner and recording searches by their query.
class TunerOnlyLibrary : public VekSatellite {
public:
    ~TunerOnlyLibrary() override { Disconnect(); }
    std::vector<std::wstring> queries()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_queries;
    }

protected:
    void DeclareServices() override
    {
        AddService(L"SearchMedia", L"", new VekSatelliteDelegateMember<TunerOnlyLibrary>(this, &TunerOnlyLibrary::search));
    }

private:
    int search(const wchar_t*, const VARIANT& in, VARIANT* out)
    {
        const std::wstring query = VUtil::GetElementWString(in, 1);
        std::vector<std::vector<std::wstring>> items;
        if (query == L"mediaType=\"device.tv.analog\"")
            items.push_back({L"Kiv Analog Tuner", L"/dev/kiv-analog0", L"device.tv.analog"});
        VariantClear(out);
        StubKivMedia::searchAnswer(*out, static_cast<int>(items.size()), {L"title", L"path", L"mediaType"}, items);
        std::lock_guard<std::mutex> hold(m_lock);
        m_queries.push_back(query);
        return 0;
    }

    std::mutex m_lock;
    std::vector<std::wstring> m_queries;
};

class SetupWizardRunNetns : public WebServiceTest {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_whole_run_netns_xvfb)";
        WebServiceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        std::string failed;
        ASSERT_TRUE(peers.connect(failed)) << failed;
        m_bin = installFirstRun(m_root.path());
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivTrayIcon", L"firstimeurl", L"https://portal.example/first?u={LOGIN}");
        std::ofstream(m_root.path() + "/standin-kiv.conf") << "validlogin=0\nkivreg=" << KIV_KIVREG << "\n";
        // The autostart entry goes below the test's root.
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_root.path() + "/config"));
    }
    void TearDown() override
    {
        stopStubLauncher(m_root.path());
        peers.disconnect();
        m_directory.reset();
        if (!IsSkipped())
            WebServiceTest::TearDown();
    }

    struct Run {
        bool started{false};
        bool accountCreated{false};
        bool cancelled{false};
        QString pagePath;
    };
    /// The language wizard as the program shows it, then the controller's
    /// run of the whole set-up, whichever driver answers the windows.
    Run runWholeSetup() const
    {
        Run run;
        ApplicationMessageHandler messages;
        {
            LanguageWizard language;
            messages.setActivationWindow(&language);
            EXPECT_EQ(language.exec(), QDialog::Accepted);
            messages.setActivationWindow(nullptr);
        }
        SetupWizardController controller(true, true, std::wstring(), false, std::wstring(), &messages, m_bin);
        // A run that hangs on a page fails here instead of at the test's time-out.
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                ADD_FAILURE() << "stuck at " << modal->metaObject()->className();
                modal->hide();
            }
        });
        deadline.start(150000);
        run.started = controller.init();
        run.accountCreated = controller.accountWizard() && controller.accountWizard()->isAccountCreated();
        run.cancelled = controller.isSetupCancelled();
        run.pagePath = SetupWizardController::redirectPagePath();
        return run;
    }

    SystemPeers peers;
    std::string m_bin;

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

TEST_F(SetupWizardRunNetns, XvfbFromTheLanguagePageToTheFinalDialog)
{
    OpenedUrls opened;
    BoxLog boxes;
    Driver driver;
    const Run run = runWholeSetup();
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.accountCreated);
    EXPECT_FALSE(run.cancelled);
    EXPECT_EQ(driver.shown, (QStringList{QStringLiteral("LanguageWizard"), QStringLiteral("AccountSetupWizard"),
                                         QStringLiteral("CountryWizard"), QStringLiteral("FinalSetupWizard")}))
        << boxes.texts.join('|').toStdString();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    // Not on the bus at the first step: the module host registered the account.
    EXPECT_EQ(peers.libraryCalls(), (std::vector<std::wstring>{L"AddRootFolder", L"StartIndexing"}));
    std::ifstream hostRun(m_root.path() + "/standin-kiv.json");
    const std::string text((std::istreambuf_iterator<char>(hostRun)), std::istreambuf_iterator<char>());
    const QStringList argv = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value("argv").toVariant().toStringList();
    ASSERT_FALSE(argv.isEmpty()) << text;
    EXPECT_EQ(argv.front(), QStringLiteral("KivMedia.so"));
    EXPECT_EQ(argv.value(1).toLower(), QStringLiteral("neo"));

    // The new account's portal page, opened once.
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(run.pagePath));
    QFile page(run.pagePath);
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_NE(page.readAll().indexOf("content=\"0;url=https://portal.example/first?u=neo\""), -1);
    EXPECT_EQ(m_log.count(kPassword), 0) << "the password reached a log line";
}

TEST_F(SetupWizardRunNetns, XvfbAnExistingAccountGetsNoPortalPage)
{
    OpenedUrls opened;
    BoxLog boxes;
    Driver driver;
    driver.logIn = QStringLiteral("anna");
    const Run run = runWholeSetup();
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.accountCreated);
    EXPECT_EQ(driver.shown, (QStringList{QStringLiteral("LanguageWizard"), QStringLiteral("AccountSetupWizard"),
                                         QStringLiteral("CountryWizard"), QStringLiteral("FinalSetupWizard")}))
        << boxes.texts.join('|').toStdString();
    EXPECT_TRUE(opened.urls.isEmpty());
    EXPECT_FALSE(QFile::exists(run.pagePath));
    EXPECT_EQ(m_log.count("[WizardController::redirectToNimbo]"), 0);
}

TEST_F(SetupWizardRunNetns, XvfbTVSetupAloneDeclinedAtTheCountry)
{
    CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"RequireTVConfig", 1);
    ClientSatellite launcher;
    ASSERT_EQ(launcher.Connect(L"127.0.0.1", L"KivLauncher"), 0);
    int probe = -1;
    Driver driver([&] {
        HeldVariant input, answer, codes;
        VUtil::CreateVariantArray(input.v, 0);
        probe = launcher.Request(L"WizardController", L"IsReady", input.v, &answer.v, VEK_NOFLAGS, &codes.v);
    });
    BoxLog boxes;
    bool started = true;
    {
        SetupWizardController controller(false, true, L"analog", false, L"anna", nullptr, m_bin);
        started = controller.init();
        EXPECT_EQ(controller.login(), L"anna");
    }
    launcher.Disconnect();
    EXPECT_FALSE(started);
    EXPECT_EQ(probe, 0) << "the launcher did not find the wizard on the bus";
    EXPECT_EQ(driver.shown, QStringList{QStringLiteral("CountryWizard")}) << boxes.texts.join('|').toStdString();
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    DWORD require = 1;
    EXPECT_TRUE(CRegistry::getInstance()->getDWORD(L"Software\\Dorvane\\Kiv", L"RequireTVConfig", require));
    EXPECT_EQ(require, 0u);
    EXPECT_EQ(m_log.count("[WizardController::launchTVSetupWizard] Country Wizard has been skipped."), 1);
    EXPECT_FALSE(QFile::exists(SetupWizardController::redirectPagePath()));
}

/// The TV set-up of one tuner on a PC with only that tuner, on a bus of its
/// own: the library above, the streaming service's detection, the guide module.
class SetupWizardRunNetnsTV : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_whole_run_netns_xvfb)";
        directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(directory->error().empty()) << directory->error();
        ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(guide.Connect(L"127.0.0.1", L"KivTVXML"), 0);
    }
    void TearDown() override
    {
        guide.Disconnect();
        streamer.Disconnect();
        library.Disconnect();
        directory.reset();
    }

    TempRoot root;
    LogCapture log;
    std::unique_ptr<DirectoryRun> directory;
    TunerOnlyLibrary library;
    StubKivMedia streamer{{L"DetectTVTuners"}};
    StubKivMedia guide{{L"GetChannelRetrievalStatus", L"CancelTVGuideSetup"}};
};

TEST_F(SetupWizardRunNetnsTV, XvfbOneTunerPastARunningGuideDownloadThenClosed)
{
    guide.reply(L"GetChannelRetrievalStatus", 0, [](VARIANT& out) {
        out.vt = VT_I4;
        out.lVal = 40;
    });
    Driver driver({}, true);
    // Yes to cancelling the guide download, Yes to leaving the TV set-up.
    BoxLog boxes(QMessageBox::Yes);
    bool started = false;
    {
        SetupWizardController controller(false, true, L"analog", false, L"anna", nullptr);
        started = controller.init();
        EXPECT_TRUE(controller.isSetupCancelled());
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(driver.shown, (QStringList{QStringLiteral("CountryWizard"), QStringLiteral("TVSetupWizard")}))
        << boxes.texts.join('|').toStdString();
    EXPECT_EQ(boxes.texts, (QStringList{QStringLiteral("A TV Guide setup is in progress. You must cancel it to start TV wizard "
                                                       "again.\n Are you sure you want to cancel your TV Guide setup?"),
                                        QStringLiteral("Are you sure you want to quit Kiv TV Setup Wizard?")}));
    EXPECT_EQ(guide.calls(L"CancelTVGuideSetup"), 1);
    // Only the analog tuner was looked for, then whether a recording runs.
    const std::vector<std::wstring> queries = library.queries();
    ASSERT_GE(queries.size(), 2u);
    EXPECT_EQ(queries[queries.size() - 2], L"mediaType=\"device.tv.analog\"");
    EXPECT_NE(queries.back().find(L"video.file.recorded.tv"), std::wstring::npos);
    EXPECT_EQ(log.count("[WizardController::launchTVSetupWizard] launching TV Setup Wizard for analog tuner, in full configuration mode"), 1);
    EXPECT_EQ(log.count("intantiated digital tuner"), 0);
    EXPECT_EQ(log.count("[WizardController::cleanupOnCloseEvent] close event confirmed"), 1);
}

TEST_F(SetupWizardRunNetnsTV, XvfbRestartFromInsideTheTVWizardRunsTheCountryAndAFullConfigurationAgain)
{
    guide.reply(L"GetChannelRetrievalStatus", 404);
    Driver driver({}, true);
    int tvWizards = 0;
    driver.onTV = [&](TVSetupWizard* tv) {
        if (++tvWizards == 1)
            tv->callCorrespondingMethod(QWizard::CustomButton2);
        else
            tv->close();
    };
    BoxLog boxes(QMessageBox::Yes);
    bool started = false;
    {
        SetupWizardController controller(false, true, L"analog", false, L"anna", nullptr);
        started = controller.init();
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(tvWizards, 2);
    EXPECT_EQ(driver.shown, (QStringList{QStringLiteral("CountryWizard"), QStringLiteral("TVSetupWizard"),
                                         QStringLiteral("CountryWizard"), QStringLiteral("TVSetupWizard")}));
    // No configuration of the guide yet: no download runs, nothing to cancel.
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Are you sure you want to quit Kiv TV Setup Wizard?")});
    EXPECT_EQ(guide.calls(L"CancelTVGuideSetup"), 0);
    EXPECT_EQ(log.count("[WizardController::launchTVSetupWizard] launching TV Setup Wizard for analog tuner, in full configuration mode"), 2);
    EXPECT_EQ(log.count("[WizardController::launchTVSetupWizard] TV Setup Wizard finished"), 2);
}

#include "SetupWizardWholeRunNetns_test.moc"
