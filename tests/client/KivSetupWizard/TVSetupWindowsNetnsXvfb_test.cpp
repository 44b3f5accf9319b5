// The TV pages of the wizard on a virtual X display and a real bus (the
// project's directory in this process, in a private network namespace),
// with the real capture plug-in and its simulated analog tuner of five
// channel files: the country wizard driven by keys and clicks, a scan run
// to its end and a second one cancelled, the closing dialog, and a
// screenshot of each.

#include "kiv/setupwizard/ChannelsScanScreen.h"
#include "kiv/setupwizard/CountrySelectionPage.h"
#include "kiv/setupwizard/CountryWizard.h"
#include "kiv/setupwizard/FinalSetupWizard.h"
#include "kiv/setupwizard/FinalSetupWizardKivSetupCompletePage.h"
#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/VekServicesManager.h"

#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Places.h"
#include "kiv/vek/VUtil.h"

#include "../KivControlPanel/BoxCloser.h"
#include "CaptureMedia.h"
#include "CiSkip.h"
#include "ClientBus.h"
#include "LogCapture.h"
#include "PageShot.h"
#include "TempRoot.h"
#include "TunerBench.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QPushButton>
#include <QTableWidget>
#include <QTextDocument>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kiv::test::PageShot;

// Reads the settings store through a separate program, so a check does not rest on what this
// process holds in memory. A program that fails to start gives an empty text, which fails the
// comparison; trimming removes the line end.
QString kivreg(const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral(KIV_API_TEST_BIN_DIR "/kivreg"), arguments);
    run.waitForFinished(10000);
    return QString::fromUtf8(run.readAllStandardOutput()).trimmed();
}

// Returns the raw output, since decoding would hide what is checked here: QString::fromUtf8
// replaces malformed bytes instead of reporting them.
QByteArray storedCountryNameBytes()
{
    QProcess run;
    run.start(QStringLiteral(KIV_API_TEST_BIN_DIR "/kivreg"),
              {QStringLiteral("get"), QStringLiteral("Software\\Dorvane\\Kiv\\KivTV"), QStringLiteral("CountryName")});
    run.waitForFinished(10000);
    return run.readAllStandardOutput();
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a count of
// zero.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
int occurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Sets up one bus with a library, a streamer that loads the capture plug-in, a sender, a gate that
// can hold a scan, and the wizard's own connection. The tuner is installed but not yet plugged in,
// so a test can see a detection without it first.
class TVSetupNetnsXvfb : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace on a virtual display (ctest kivsetupwizard_tv_windows_netns_xvfb)";
        std::string why;
        factory = tunerbench::pluginFactory(why);
        ASSERT_NE(factory, nullptr) << why;
        const std::string channel = capturetest::channelFile(capturetest::Container::ProgramStream, 2);
        if (channel.empty())
            KIV_SKIP_OR_FAIL("ffmpeg cannot make the channel files");
        CRegistry::getInstance()->setDWORD(L"Software\\Dorvane\\Kiv", L"LogLevel", 4);
        // The returned place is kept because plugInTuner() needs it later to make the tuner
        // appear.
        devices = tunerbench::installAnalogTuner(root.path() + "/install", channel);

        // The directory has to run before the first Connect. A failed assertion here ends the
        // set-up, and googletest then leaves out the test body.
        directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(directory->error().empty()) << directory->error();
        ASSERT_EQ(library.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        // The factory is set before the streamer connects, because requests can reach it from then
        // on.
        streamer.factory = factory;
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(sender.Connect(L"127.0.0.1", L"ScanSender"), 0);
        ASSERT_EQ(gate.Connect(L"127.0.0.1", L"ScanGate"), 0);
        // The TV manager was built with a pointer to this satellite, so its requests have a bus
        // only from here on.
        ASSERT_EQ(wizard.connectToVek(SetupWizardVekCtl::kName), 0);
    }
    // googletest calls this after a skipped or failed set-up too, so each step must cope with
    // satellites that never connected; resetting an empty directory pointer does nothing.
    void TearDown() override
    {
        sender.Disconnect();
        // A test that stops early may leave a scan held at the gate; it is let go before the gate
        // and the streamer leave the bus. The directory goes last, as the others are connected to
        // it.
        gate.open();
        gate.Disconnect();
        wizard.Disconnect();
        streamer.Disconnect();
        library.Disconnect();
        directory.reset();
    }
    /// Connects the simulated tuner, as plugging in a card does.
    void plugInTuner() { tunerbench::plugInAnalogTuner(devices); }

    TempRoot root;
    std::string devices;
    tunerbench::Factory factory{nullptr};
    std::unique_ptr<DirectoryRun> directory;
    tunerbench::TunerLibrary library;
    tunerbench::TunerStreamer streamer;
    ClientSatellite sender;
    tunerbench::ScanGate gate;
    // The order matters: the wizard takes a pointer to the services and the TV manager one to the
    // wizard, so each is built after what it points to and destroyed before it.
    VekServicesManager services;
    SetupWizardVekCtl wizard{&services};
    TVManager tv{&wizard};
};

} // namespace

// One long test, because each part builds on the one before: the country wizard's detection stores
// the tuner whose path both scans open, and the second scan adds to the counts left by the first.
TEST_F(TVSetupNetnsXvfb, CountryTunerScanCancelAndClose)
{
    PageShot shots(QStringLiteral("TVSetupWindows"));
    LogCapture log;
    const std::wstring login = L"anna";

    // --- the country wizard: no tuner yet, then one plugged in -------------
    {
        CountryWizard countries(tv, login);
        countries.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&countries));
        QComboBox* list = countries.countryPage()->countryComboBox();
        EXPECT_EQ(list->count(), 234);
        EXPECT_EQ(list->currentIndex(), -1) << "nothing stored, nothing chosen";
        QAbstractButton* next = countries.button(QWizard::FinishButton);
        EXPECT_FALSE(next->isEnabled());
        // The button to press is Finish, although it carries the text of Next; the clicks below
        // therefore go to FinishButton.
        EXPECT_EQ(next->text(), countries.buttonText(QWizard::NextButton));
        EXPECT_TRUE(countries.button(QWizard::CustomButton1)->isVisible());
        EXPECT_EQ(countries.button(QWizard::CustomButton1)->text(), QStringLiteral("Skip"));

        list->setFocus();
        // Typing in the closed list selects the entry that begins with the typed letters, and that
        // choice is what enables Next.
        QTest::keyClicks(list, QStringLiteral("Guantanamo"));
        EXPECT_EQ(list->currentText(), QStringLiteral("Guantanamo Bay"));
        EXPECT_TRUE(next->isEnabled());
        EXPECT_TRUE(shots.check(&countries, QStringLiteral("country-without-tuner")));

        // Next without a tuner: the information box, and the page stays.
        QString noTuner;
        {
            BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) {
                noTuner = box->text();
                EXPECT_TRUE(shots.check(box, QStringLiteral("no-tuner")));
            });
            QTest::mouseClick(next, Qt::LeftButton);
            EXPECT_EQ(closer.closed(), 1);
        }
        EXPECT_EQ(noTuner, QStringLiteral("No tuner has been detected. You can retry to detect a tuner or skip the TV "
                                          "wizard."));
        EXPECT_TRUE(countries.isVisible());
        EXPECT_EQ(streamer.detections(), 1);
        EXPECT_EQ(log.count("[CountrySelectionPage::validatePage] no tuner has been detected"), 1);
        // The country's code is stored although no tuner was found, so a retry or a later start
        // finds it.
        EXPECT_EQ(kivreg({"get", "Software\\Dorvane\\Kiv\\KivTV", "CountryCode"}), QStringLiteral("5399"));

        // The tuner is connected: Next runs a fresh detection and leaves.
        plugInTuner();
        EXPECT_TRUE(shots.check(&countries, QStringLiteral("country-with-tuner")));
        QTest::mouseClick(next, Qt::LeftButton);
        // The count goes from 1 to 2: the second click asks the streamer again and does not reuse
        // the earlier empty result.
        EXPECT_EQ(streamer.detections(), 2);
        EXPECT_EQ(countries.result(), QDialog::Accepted);
        EXPECT_FALSE(countries.isSkipped());
    }
    // The tuner is read back through the manager after the wizard is gone, which shows that the
    // detection's result outlives the window.
    const std::unique_ptr<TunerInfo> tuner = tv.getAnalogTuner(login);
    ASSERT_NE(tuner, nullptr) << "the detection added the analog tuner";
    const std::wstring tunerPath = tuner->path;

    // The stored name comes up chosen; an accented one is stored as UTF-8.
    {
        CountryWizard countries(tv, login);
        countries.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&countries));
        QComboBox* list = countries.countryPage()->countryComboBox();
        EXPECT_EQ(list->currentText(), QStringLiteral("Guantanamo Bay"));
        // The chosen entry is changed to an accented name, and finishing must replace both stored
        // values: the code goes from 5399 to 225.
        list->setCurrentIndex(list->findText(QString::fromUtf8("C\xc3\xb4te d'Ivoire (Ivory Coast)")));
        QTest::mouseClick(countries.button(QWizard::FinishButton), Qt::LeftButton);
        EXPECT_EQ(countries.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(storedCountryNameBytes().contains("C\xc3\xb4te d'Ivoire")) << storedCountryNameBytes().toHex(' ').data();
    EXPECT_EQ(kivreg({"get", "Software\\Dorvane\\Kiv\\KivTV", "CountryCode"}), QStringLiteral("225"));

    // --- a scan to its end ---------------------------------------------------
    tunerbench::PluginPreview preview(factory);
    ChannelsScanScreen screen(tv, services, preview);
    // Both spies are attached before the first scan and keep counting through the second, so the
    // later checks expect totals: two results, one cancel.
    QSignalSpy results(&services, &VekServicesManager::scanComplete);
    QSignalSpy cancels(&screen, &ChannelsScanScreen::canceledScan);
    // Called while the scan is starting, before the tuner's preview opens; it is the one moment to
    // see the empty table and the disabled button.
    preview.beforeOpen = [&] {
        EXPECT_EQ(screen.channelsTable()->rowCount(), 0);
        EXPECT_FALSE(screen.stopAutoScanButton()->isEnabled()) << "no cancel while the scan starts";
        EXPECT_TRUE(shots.check(&screen, QStringLiteral("scan-start")));
    };
    bool updated = false, escapeKept = false;
    QMetaObject::Connection watch = QObject::connect(&services, &VekServicesManager::updateScanner, &screen, [&] {
        // Updates come many times during a scan, so the flag lets only the first one press Escape.
        // It is set before the key press, so an update handled meanwhile cannot press again.
        if (!updated) {
            updated = true;
            QTest::keyClick(&screen, Qt::Key_Escape);
            escapeKept = screen.isVisible();
        }
    });
    // The call returns only when the scan is over, so the result and the rows can be checked
    // directly after it without waiting.
    EXPECT_TRUE(screen.openAndStartAutoScan(tunerPath));
    QObject::disconnect(watch);
    EXPECT_FALSE(screen.isVisible());
    EXPECT_TRUE(updated);
    EXPECT_TRUE(escapeKept) << "Escape leaves the screen open";
    ASSERT_EQ(results.count(), 1);
    // The second argument of the signal carries the channels that were found, and all five must be
    // there.
    EXPECT_EQ(results.at(0).at(1).value<ChannelHash>().size(), 5);
    ASSERT_EQ(screen.channelsTable()->rowCount(), 5);
    for (int row = 0; row < 5; ++row) {
        // The simulated channels are named by number in the order found: row 0 shows "1" and row 4
        // shows "5".
        EXPECT_EQ(screen.channelsTable()->item(row, 0)->text(), QString::number(row + 1));
        EXPECT_NE(screen.channelsTable()->item(row, 1)->text(), QStringLiteral("0"));
    }
    // The screen hid itself when the scan ended, so it is shown again just for the picture.
    screen.show();
    EXPECT_TRUE(shots.check(&screen, QStringLiteral("scan-done")));
    screen.hide();

    // A found-nothing callback from another sender moves the bar and adds no row.
    {
        const int maximum = screen.progressBar()->maximum();
        HeldVariant input, answer, codes;
        // The five elements follow the order of a scan update: position, total, name, path and
        // signal quality. Position 7 with a total 100 above the present maximum must move both
        // ends of the bar, while the empty name and quality 0 add no row.
        VUtil::CreateVariantArray(input.v, 5);
        VUtil::PutElement_int(input.v, 0, 7);
        VUtil::PutElement_int(input.v, 1, maximum + 100);
        VUtil::PutElement_wstring(input.v, 2, L"");
        VUtil::PutElement_wstring(input.v, 3, L"");
        VUtil::PutElement_int(input.v, 4, 0);
        EXPECT_EQ(sender.Request(L"all", L"TVScanCallback", input.v, &answer.v, VEK_NOFLAGS, &codes.v), 0);
        // The request's return does not mean that the screen has handled the update, so the bar is
        // polled for up to five seconds with the event loop running.
        QTRY_COMPARE_WITH_TIMEOUT(screen.progressBar()->value(), 7, 5000);
        EXPECT_EQ(screen.progressBar()->maximum(), maximum + 100);
        EXPECT_EQ(screen.channelsTable()->rowCount(), 5);
    }

    // --- a second scan, held midway and cancelled through its button and the
    // question -------------------------------------------------------------
    QString question;
    {
        preview.beforeOpen = nullptr;
        // Set before the scan starts, so the scan is sure to stop midway. Without the hold it
        // could finish before the button is pressed.
        gate.closeAt(3);
        BoxCloser closer(QMessageBox::Yes, [&](QMessageBox* box) { question = box->text(); });
        QTimer cancel;
        cancel.setInterval(20);
        // openAndStartAutoScan does not return until the scan is over, so the click has to come
        // from a timer that runs in the event loop meanwhile.
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            // Acts only when the scan is held at the gate and the cancel button is enabled; the
            // button stays off while the scan starts. A question already recorded means the click
            // has been made.
            if (!question.isEmpty() || !gate.holding() || !screen.stopAutoScanButton()->isEnabled())
                return;
            // Stopped before the click, because the question box runs an event loop of its own in
            // which the timer would fire again.
            cancel.stop();
            EXPECT_TRUE(shots.check(&screen, QStringLiteral("scan-midway")));
            EXPECT_LT(screen.channelsTable()->rowCount(), 5);
            QTest::mouseClick(screen.stopAutoScanButton(), Qt::LeftButton);
            // Asked and stopped: the scan goes on only to see the stop.
            gate.open();
        });
        cancel.start();
        EXPECT_TRUE(screen.openAndStartAutoScan(tunerPath));
        // Opened once more in case the timer never got as far as the click, so that nothing stays
        // held.
        gate.open();
    }
    EXPECT_EQ(question, QStringLiteral("Are you sure you want to stop channels detection?"));
    EXPECT_EQ(cancels.count(), 1);
    EXPECT_EQ(results.count(), 2) << "the screen waited for the stopped scan's result";
    EXPECT_FALSE(screen.isVisible());
    EXPECT_EQ(preview.opened, 2) << "each scan opens the tuner's preview first";

    // What reached the capture plug-in: two scan starts and one stop.
    const std::string pluginLog = fileText(kiv::platform::logFolder() + "/TunerCapture.log");
    EXPECT_EQ(occurrences(pluginLog, "[ChannelScan] startScanChannels"), 2) << pluginLog.substr(0, 2000);
    EXPECT_EQ(occurrences(pluginLog, "VekStopTVScan"), 1);

    // --- the closing dialog -----------------------------------------------------
    FinalSetupWizard closing;
    closing.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&closing));
    EXPECT_TRUE(shots.check(&closing, QStringLiteral("final")));
    EXPECT_FALSE(closing.button(QWizard::CancelButton)->isVisible());
    EXPECT_FALSE(closing.button(QWizard::BackButton)->isVisible());
    QAbstractButton* close = closing.button(QWizard::FinishButton);
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    auto* page = closing.findChild<FinalSetupWizardKivSetupCompletePage*>();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->messageLabel()->textFormat(), Qt::AutoText);
    // With AutoText, Qt uses this same test to choose between plain and rich text, so the two
    // checks together show that the markup is rendered and not printed.
    EXPECT_TRUE(Qt::mightBeRichText(page->messageLabel()->text()));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(closing.result(), QDialog::Accepted);
}
