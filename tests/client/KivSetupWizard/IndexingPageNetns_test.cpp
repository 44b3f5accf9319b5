// The indexing page's sequence on a real bus (the project's directory in
// this process, in a private network namespace) with stand-ins of the media
// library, the stream proxy, the service link, the streaming service and the
// launcher's satellite; "KivLauncher" in the test's bin folder is a program
// that starts and ends at once. Each test enters page 2 directly.

#include "FirstRunInstall.h"
#include "WizardParts.h"
#include "WizardRun.h"

#include "ClientBus.h"
#include "LogCapture.h"
#include "StubKivMedia.h"
#include "SystemPeers.h"
#include "TempRoot.h"

#include "kiv/controlpanel/IndexingWidget.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/vek/VUtil.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

namespace fs = std::filesystem;

// The key that holds both InstallDir and "FirstTime", which the tests set, and read back to see
// how far a sequence got.
const wchar_t* const kProduct = L"Software\\Dorvane\\Kiv";

// Makes the answer to GetKivStatus: an array with one element, the given number. The number is
// captured by value, since the filler is called long after this function has returned. The tests
// answer 0 for a system that is up and 1 for one that is not.
StubKivMedia::Filler status(int value)
{
    return [value](VARIANT& out) {
        VUtil::CreateVariantArray(out, 1);
        VUtil::PutElement_int(out, 0, value);
    };
}

class IndexingPageNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Checked before anything is started, as the directory and the peers belong in a namespace
        // of their own.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_bus_netns)";
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
        std::string failed;
        ASSERT_TRUE(peers.connect(failed)) << failed;
        ASSERT_EQ(launcher.Connect(L"127.0.0.1", L"KivLauncher"), 0);
        launcher.reply(L"GetKivStatus", 0, status(0));
        m_bin = root.path() + "/bin";
        fs::create_directories(m_bin);
        // A real program that succeeds and exits: enough for the start itself to work, while the
        // answers come from the satellite above.
        fs::copy_file("/bin/true", m_bin + "/KivLauncher");
        CRegistry::getInstance()->setString(kProduct, L"InstallDir", QString::fromStdString(root.path() + "/").toStdWString());
        fs::create_directories(root.path() + "/Videos");
        offerOnlyDefaultFolder(L"defaultVideoFolder", root.path() + "/Videos");
        CRegistry::getInstance()->setDWORD(kProduct, L"FirstTime", 1);
    }
    void TearDown() override
    {
        parts.reset();
        launcher.Disconnect();
        peers.disconnect();
        m_directory.reset();
    }

    /// Builds the wizard for an account (its satellite connected unless told
    /// otherwise, its start checks a second apart unless given a pause) and
    /// enters page 2; the sequence's result, -1 when it never ends.
    int runSequence(BoxLog& boxes, const std::wstring& password = L"pw-3", bool connected = true,
                    int startPollMs = KivManager::kStartPollMs)
    {
        // The new parts are complete before the assignment drops the old ones, so tests that call
        // this more than once reset parts in between to keep two wizards from being alive
        // together. The boxes argument is not read here; asking for it makes the caller have a log
        // alive that answers the boxes.
        parts = std::make_unique<WizardParts>(m_bin);
        parts->manager.setStartPollMs(startPollMs);
        parts->account.setAccountLogin(L"anna");
        parts->account.setAccountPassword(password);
        // The connection is tried only when wanted. Its failure gives -2, to keep it apart from
        // the -1 of a sequence that did not end.
        if (connected && parts->satellite.Connect(L"127.0.0.1", L"WizardController") != 0)
            return -2;
        // Must come before show(): the wizard enters its start page when it is shown, and entering
        // this page begins the sequence.
        parts->wizard->setStartId(AccountSetupWizard::kIndexingPage);
        parts->wizard->show();
        AccountSetupWizardIndexingPage* page = parts->indexingPage();
        // The result is negative until the sequence ends. Waiting serves the event loop, which the
        // page and its boxes need.
        if (!waitUntil([page] { return page->lastResult() >= 0; }, 60000))
            return -1;
        // Boxes open after the result is set: let the closer see them.
        waitUntil([] { return false; }, 200);
        (void)boxes;
        return page->lastResult();
    }
    DWORD firstTime() const
    {
        // A start value that no test expects, so a setting that could not be read does not pass
        // for 0, 1 or 2.
        DWORD value = 99;
        CRegistry::getInstance()->getDWORD(kProduct, L"FirstTime", value);
        return value;
    }
    // The Skip button sits in the wizard's first custom slot.
    QAbstractButton* skip() const { return parts->wizard->button(QWizard::CustomButton1); }

    TempRoot root;
    LogCapture log;
    SystemPeers peers;
    // This and the next three are short names for members of peers and must stay declared after
    // it.
    StubKivMedia& media{peers.media};
    StubKivMedia& proxy{peers.proxy};
    StubKivMedia& serviceLink{peers.serviceLink};
    StubKivMedia& streamer{peers.streamer};
    StubKivMedia launcher{{L"GetKivStatus"}};
    std::unique_ptr<WizardParts> parts;

private:
    std::string m_bin;
    std::unique_ptr<DirectoryRun> m_directory;
};

const QString kHeader = QStringLiteral("One or more issue(s) occurred:");

} // namespace

TEST_F(IndexingPageNetns, TheSequenceRegistersStartsCommitsAndIndexesInOrder)
{
    BoxLog boxes;
    EXPECT_EQ(runSequence(boxes), AccountSetupWizardIndexingPage::kFinished);
    EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join(QLatin1Char('|')).toStdString();
    AccountSetupWizardIndexingPage* page = parts->indexingPage();
    // The sequence is finished once the indexing has started; the page completes later, when the
    // indexing reports its end.
    ASSERT_TRUE(waitUntil([page] { return page->isComplete(); }, 10000));
    EXPECT_EQ(page->getIndexingWidget()->actionLabel()->text(), QStringLiteral("Indexing complete!"));
    EXPECT_TRUE(parts->wizard->button(QWizard::FinishButton)->isEnabled());
    EXPECT_FALSE(skip()->isEnabled()) << "nothing to skip once complete";
    // AddUserAccount is there because the wizard's satellite was connected, so the library
    // registers the account.
    EXPECT_EQ(peers.libraryCalls(), (std::vector<std::wstring>{L"AddUserAccount", L"AddRootFolder", L"StartIndexing"}));
    EXPECT_EQ(streamer.calls(L"DetectWebcams"), 1);
    EXPECT_EQ(firstTime(), 0u);
    EXPECT_TRUE(parts->controller.isAccountAdded());
    EXPECT_TRUE(parts->account.getPassword().empty()) << "the registered password is forgotten";
    EXPECT_EQ(log.count("pw-3"), 0);
}

TEST_F(IndexingPageNetns, StartCheckWarningsAndAFailedWebcamDetectionAreListedAndIndexingGoesOn)
{
    // Each row spoils one check and leaves the other two good. With an index of 9.0 nothing is
    // said, 6.0 gives "might affect" and 5.0 the stronger "might prevent", so the steps lie
    // between those values.
    const struct {
        int streaming;
        double index;
        int webcams;
        const char* lines;
    } cases[] = {
        {21, 9.0, 0, "\n- You may not be able to stream in LAN or the stream quality will not be optimal"},
        {0, 6.0, 0, "\n- Your computer performances might affect video streaming quality"},
        {0, 5.0, 0, "\n- Your computer performances might prevent your from streaming video"},
        {0, 9.0, 1, "\n- Webcams detection failed. Your devices may not be available."},
    };
    // A relay is set: the stream check asks for its link.
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\VekClient", L"streamServer", L"relay.test:8080");
    for (const auto& c : cases) {
        proxy.reply(L"CheckStreaming", c.streaming);
        serviceLink.reply(L"GetPerformanceIndex", 0, SystemPeers::performance(c.index));
        streamer.reply(L"DetectWebcams", c.webcams);
        // The count goes on through the rows, so the check below asks for one more than before and
        // not for one.
        const int startsBefore = media.calls(L"StartIndexing");
        // The row before left it at 0; back at 1, the expectation below shows that this sequence
        // wrote it.
        CRegistry::getInstance()->setDWORD(kProduct, L"FirstTime", 1);
        BoxLog boxes;
        EXPECT_EQ(runSequence(boxes), AccountSetupWizardIndexingPage::kWithIssues) << c.lines;
        EXPECT_EQ(boxes.titles, QStringList{QStringLiteral("Warning")}) << c.lines;
        EXPECT_EQ(boxes.texts, QStringList{kHeader + QString::fromUtf8(c.lines)});
        EXPECT_EQ(media.calls(L"StartIndexing"), startsBefore + 1) << c.lines;
        EXPECT_EQ(firstTime(), 0u) << c.lines;
        // The two values must differ: Skip is enabled exactly while the page is incomplete. The
        // indexing may or may not be over at this moment, and the comparison holds either way.
        EXPECT_TRUE(skip()->isVisible() && skip()->isEnabled() != parts->indexingPage()->isComplete()) << c.lines;
        parts.reset();
    }
}

TEST_F(IndexingPageNetns, ARegistrationErrorIsShownAndNothingElseRuns)
{
    // Mended: these ended the sequence with nothing shown, though neither the
    // account was registered nor the system started.
    const struct {
        int code;
        const wchar_t* password;
        const char* line;
    } cases[] = {
        {0, L"", "Your account could not be registered on this computer."},
        {5, L"pw-3", nullptr},
    };
    // The first row has no password to register with, so it fails although the library would
    // answer 0. In the second the library itself answers 5; its line is not fixed here, and only
    // the header and the start of an entry are compared.
    for (const auto& c : cases) {
        media.reply(L"AddUserAccount", c.code);
        BoxLog boxes;
        EXPECT_EQ(runSequence(boxes, c.password), AccountSetupWizardIndexingPage::kWithIssues);
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts.front().startsWith(kHeader + QStringLiteral("\n- "))) << boxes.texts.front().toStdString();
        if (c.line) {
            EXPECT_EQ(boxes.texts.front(), kHeader + QStringLiteral("\n- ") + QString::fromUtf8(c.line));
        }
        EXPECT_TRUE(skip()->isEnabled());
        EXPECT_TRUE(parts->wizard->isVisible()) << "the page stays";
        EXPECT_EQ(media.calls(L"StartIndexing"), 0);
        // Still the value from SetUp(), so the sequence stopped before the launcher start, which
        // marks the run with 2.
        EXPECT_EQ(firstTime(), 1u);
        EXPECT_FALSE(parts->controller.isAccountAdded());
        parts.reset();
    }
}

TEST_F(IndexingPageNetns, ASystemThatDoesNotStartOrComeUpClosesTheWizardWithoutTheQuestion)
{
    {
        // No launcher to start.
        fs::remove(root.path() + "/bin/KivLauncher");
        BoxLog boxes;
        EXPECT_EQ(runSequence(boxes), AccountSetupWizardIndexingPage::kNotStarted);
        EXPECT_EQ(boxes.texts,
                  QStringList{QStringLiteral("Error while starting Kiv\nPlease uninstall and re-install Kiv")}) << "no quit question";
        EXPECT_FALSE(parts->wizard->isVisible());
        // Put back for the second half, which needs a start that works so that the checks after it
        // are reached.
        fs::copy_file("/bin/true", root.path() + "/bin/KivLauncher");
        parts.reset();
    }
    {
        // A launcher that never reports up: 13 looks, a second apart in the
        // product (the launcher's start checks test that), a tenth here.
        launcher.reply(L"GetKivStatus", 0, status(1));
        BoxLog boxes;
        EXPECT_EQ(runSequence(boxes, L"pw-3", true, 100), AccountSetupWizardIndexingPage::kNotUp);
        EXPECT_EQ(boxes.texts, QStringList{QStringLiteral(
                                   "Internet connectivity is lost. You can index your media files from Kiv Control Panel later")});
        EXPECT_FALSE(parts->wizard->isVisible());
        // Counted from the beginning of the test, so it also shows that the first half did not ask
        // for the status at all.
        EXPECT_EQ(launcher.calls(L"GetKivStatus"), 13);
        EXPECT_EQ(media.calls(L"StartIndexing"), 0);
    }
}

TEST_F(IndexingPageNetns, AnIndexingThatDoesNotStartCompletesThePageAtOnce)
{
    // The refusal is listed as an issue, but the sequence still runs to its end: "FirstTime"
    // becomes 0 and Finish is enabled.
    media.reply(L"StartIndexing", 5);
    BoxLog boxes;
    EXPECT_EQ(runSequence(boxes), AccountSetupWizardIndexingPage::kWithIssues);
    EXPECT_EQ(boxes.texts, QStringList{kHeader + QStringLiteral("\n- Indexing failed to start. Your local media may not be available.")});
    // Asked without waiting: no indexing is running whose end could complete the page later.
    EXPECT_TRUE(parts->indexingPage()->isComplete());
    EXPECT_TRUE(parts->wizard->button(QWizard::FinishButton)->isEnabled());
    EXPECT_EQ(firstTime(), 0u);
}

TEST_F(IndexingPageNetns, TenFailedIndexingPollsCloseTheWizard)
{
    // Starting the indexing works and asking for its state fails each time, so the sequence ends
    // well and the trouble comes afterwards.
    media.reply(L"GetIndexingState", 5);
    BoxLog boxes;
    EXPECT_EQ(runSequence(boxes), AccountSetupWizardIndexingPage::kFinished);
    // The polls go on after runSequence() has returned, so the closing has to be waited for.
    ASSERT_TRUE(waitUntil([this] { return !parts->wizard->isVisible(); }, 30000));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("An error occured during the indexing. Kiv is going to quit.\n"
                                                      "Please try again and if the error persists uninstall and reinstall Kiv.")});
    EXPECT_EQ(media.calls(L"GetIndexingState"), 10);
}

TEST_F(IndexingPageNetns, ClosingDuringTheSequenceEndsItBeforeAnythingIsWritten)
{
    // The launcher stays down, so the sequence waits in its start checks.
    launcher.reply(L"GetKivStatus", 0, status(1));
    // Yes agrees to the quit question; the other tests use the log's default answer.
    BoxLog boxes(QMessageBox::Yes);
    // Fires inside the wait of runSequence(). parts is still empty at this point and is looked up
    // when the timer fires, by which time the wizard exists. After 2.5 seconds the sequence is in
    // its start checks, which take 13 looks a second apart.
    QTimer::singleShot(2500, [this] { parts->wizard->close(); });
    // The result is kFinished even for a closed wizard, so the cancelling shows in
    // isSetupCancelled() and in the calls that did not come.
    EXPECT_EQ(runSequence(boxes), AccountSetupWizardIndexingPage::kFinished);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Are you sure you want to quit Kiv Setup Wizard?")}) << "the question only";
    EXPECT_FALSE(parts->wizard->isVisible());
    EXPECT_TRUE(parts->controller.isSetupCancelled());
    EXPECT_EQ(media.calls(L"AddRootFolder"), 0);
    EXPECT_EQ(media.calls(L"StartIndexing"), 0);
    EXPECT_EQ(firstTime(), 2u) << "the launcher start marked the run; nothing after it";
}

TEST_F(IndexingPageNetns, SkipStopsTheRunningIndexingAndAcceptsTheWizard)
{
    // The same "INDEXING" answer is given at every poll, so the indexing does not end by itself
    // and Skip is what ends the page.
    media.reply(L"GetIndexingState", 0, [](VARIANT& out) {
        VUtil::CreateArray(out, VT_VARIANT, 4);
        VUtil::PutElement_wstring(out, 0, L"INDEXING");
        VUtil::PutElement_long(out, 1, 1);
        VUtil::PutElement_long(out, 2, 9);
        VUtil::PutElement_wstring(out, 3, L"/srv/a.mkv");
    });
    BoxLog boxes;
    EXPECT_EQ(runSequence(boxes), AccountSetupWizardIndexingPage::kFinished);
    // Stops the test if Skip cannot be used, since click() on a disabled button does nothing.
    ASSERT_TRUE(skip()->isVisible() && skip()->isEnabled());
    EXPECT_FALSE(parts->wizard->button(QWizard::FinishButton)->isEnabled());
    skip()->click();
    // 1 is QDialog::Accepted: skipping counts as a finished set-up and not as a cancelled one.
    EXPECT_EQ(parts->wizard->result(), 1);
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Indexing was skipped. Your local media might not be available.\n"
                                                      "You can update them later from Kiv Control Panel.")});
    // The stop may reach the library after click() has returned, so it is waited for; exactly one
    // call is expected.
    EXPECT_TRUE(waitUntil([this] { return media.calls(L"StopIndexing") == 1; }, 5000));
    EXPECT_TRUE(parts->indexingPage()->getIndexingWidget()->isStopRequested());
}
