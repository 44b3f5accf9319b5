// The reporter's window driven by the test: which buttons it offers, what it
// sends, what it shows, what it does with the dump and the launcher.

#include "CrashReporterDialog.h"
#include "CrashReporterMain.h"
#include "ReporterFixture.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Tick.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>

namespace {

// The dialog reads this key while it is being constructed, so a test must write its values before
// it builds the dialog they are meant for.
const wchar_t kKey[] = L"Software\\Dorvane\\Kiv";

// Finds a widget by its object name. A wrong or missing name records a failure that carries the
// name and gives back null. EXPECT_NE is used because ASSERT_NE needs a function that returns
// void.
template <typename T> T* child(QWidget& dialog, const char* name)
{
    T* found = dialog.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST_F(ReporterTest, ButtonsFollowTheCrashedProgram)
{
    // One crashed program and the window it should produce; module, product and given go into the
    // constructor, the rest is compared with the result.
    struct Case {
        const char* module;
        const char* product;
        bool given; // false: "-noKivRestart" on the command line
        bool control;
        bool restartShown;
        const char* quitText;
        const char* restartNote;
    };
    // Control needs both a fitting module and permission. KivLauncher with permission gets the
    // restart button and "Quit Kiv"; Kiv loses both once restarting is forbidden;
    // KivStreamerClient has permission and still gets "Continue". The last row puts tags into the
    // product name, and the note must hold them unchanged.
    const Case cases[] = {
        {"KivLauncher", "", true, true, true, "Quit Kiv", "Your crash report will be submitted before you quit or restart."},
        {"Kiv", "", false, false, false, "Continue", "Kiv will continue to run normally after you submit the report"},
        {"KivStreamerClient", "", true, false, false, "Continue", "Kiv will continue to run normally after you submit the report"},
        {"Tool", "<b>Other</b>", true, false, false, "Continue", "You will need to restart <b>Other</b> after you submit the report"},
    };
    // One dump serves all four rows, because no button is clicked and so nothing is sent or
    // deleted.
    const std::string dump = makeDump("a.dmp");
    for (const Case& c : cases) {
        CrashReporterDialog dialog(QString::fromStdString(dump), c.module, c.product, "9", c.given);
        // The dialog must be shown before its buttons are checked: isVisible() is false for any
        // child of a hidden window, so the restart button would look missing in each row.
        dialog.show();
        EXPECT_EQ(dialog.control(), c.control) << c.module;
        EXPECT_EQ(child<QPushButton>(dialog, "btnRestart")->isVisible(), c.restartShown) << c.module;
        EXPECT_EQ(child<QPushButton>(dialog, "btnQuit")->text(), c.quitText) << c.module;
        EXPECT_EQ(child<QLabel>(dialog, "lblRestart")->text(), c.restartNote) << c.module;
        EXPECT_EQ(dialog.windowTitle(), "Kiv Crash Reporter");
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
    }
}

TEST_F(ReporterTest, VersionsComeFromTheRegistryOrDefaults)
{
    const std::string dump = makeDump("a.dmp");
    {
        // Empty product and version arguments make the dialog turn to the registry, which holds
        // nothing yet in this fresh root. The defaults therefore show, and -1 stands for no
        // earlier crash on record.
        CrashReporterDialog dialog(QString::fromStdString(dump), "Kiv", "", "", true);
        EXPECT_EQ(dialog.productName(), "Kiv-Unknown");
        EXPECT_EQ(dialog.version(), "Unknown");
        EXPECT_EQ(dialog.buildId(), "");
        EXPECT_EQ(dialog.secondsSinceLastCrash(), -1);
        // The crash time is in seconds since 1970, taken at construction; two seconds of slack
        // cover a slow run.
        EXPECT_NEAR(dialog.crashTime().toLongLong(), time(nullptr), 2);
    }
    DWORD written = 0;
    // Building the dialog is enough to store the tick; no button was pressed. A later dialog
    // measures its distance from this value.
    ASSERT_TRUE(readRegistryDWORD(kKey, L"LastCrashTime", written)) << "the tick is kept for the next crash";

    CRegistry::getInstance()->setString(kKey, L"InstallName", L"Home");
    CRegistry::getInstance()->setString(kKey, L"Version", L"2.1");
    CRegistry::getInstance()->setString(kKey, L"BuildID", L"b77");
    // The tick counts milliseconds, so 90500 is 90.5 s ago and rounds down to 90. The extra half
    // second leaves room for 499 ms to pass before the dialog reads the clock; after that the
    // result would be 91.
    writeRegistryDWORD(kKey, L"LastCrashTime", kiv::platform::GetTickCount() - 90500);
    {
        CrashReporterDialog dialog(QString::fromStdString(dump), "Kiv", "", "", true);
        EXPECT_EQ(dialog.productName(), "Kiv-Home");
        EXPECT_EQ(dialog.version(), "2.1");
        EXPECT_EQ(dialog.buildId(), "b77");
        EXPECT_EQ(dialog.secondsSinceLastCrash(), 90);
    }
    // Overwrites the tick that the previous dialog stored with one 60 s in the future. The result
    // must be 0, neither negative nor the huge number that an unsigned subtraction gives.
    writeRegistryDWORD(kKey, L"LastCrashTime", kiv::platform::GetTickCount() + 60000);
    {
        // InstallName, Version and BuildID are still in the registry from the block above. They
        // describe Kiv, so a crash of another product takes its name and version from the
        // arguments and leaves the build id empty.
        CrashReporterDialog dialog(QString::fromStdString(dump), "Tool", "Other", "3", true);
        EXPECT_EQ(dialog.productName(), "Other") << "a named product keeps its name";
        EXPECT_EQ(dialog.version(), "3");
        EXPECT_EQ(dialog.buildId(), "");
        EXPECT_EQ(dialog.secondsSinceLastCrash(), 0) << "a last crash ahead of the tick";
    }

    // The 32-bit tick wraps around. From 0xFFFFF000 to 0x1000 is 0x2000, or 8192 ms, which gives 8
    // s across the wrap. From 5000 to 4000 would be nearly 2^32 ms, so it counts as a last crash
    // ahead of now and gives 0. 999 ms rounds down to 0.
    const struct {
        uint32_t last, now;
        int64_t seconds;
    } ticks[] = {{1000, 91000, 90}, {0xFFFFF000u, 0x00001000u, 8}, {5000, 4000, 0}, {0, 999, 0}};
    for (const auto& t : ticks)
        EXPECT_EQ(CrashReporterDialog::secondsBetween(t.last, t.now), t.seconds) << t.last << " " << t.now;
}

TEST_F(ReporterTest, QuitSendsTheReportDeletesTheDumpAndStopsTheProduct)
{
    startCollector();
    // The explicit length of 25 keeps the NUL and the "tail" behind it; without it the string
    // would end at the NUL. The box text checked below stops there.
    setCollectorFile("answer", std::string("<b>CrashID</b>=bp-7\n\0tail", 25));
    const std::string dump = makeDump("q.dmp");
    // Must exist before the click. The message box runs its own event loop inside click(), and the
    // test goes on when the watcher's timer has closed the box.
    BoxWatcher watcher;
    CrashReporterDialog dialog(QString::fromStdString(dump), "KivLauncher", "", "", true);
    dialog.show();
    // Well over the limit of 1024, so the cut is visible in the body that was sent.
    child<QPlainTextEdit>(dialog, "edtComment")->setPlainText(QString(2000, 'c'));
    child<QCheckBox>(dialog, "chkEmail")->setChecked(true);
    dialog.findChild<QLineEdit*>("edtEmail")->setText("me@example.org");
    child<QPushButton>(dialog, "btnQuit")->click();

    ASSERT_EQ(watcher.boxes.size(), 1u);
    const BoxWatcher::Box& box = watcher.boxes[0];
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.title, "CrashReporter");
    EXPECT_EQ(box.text, "Report successfully sent!\n\n<b>CrashID</b>=bp-7\n");
    EXPECT_EQ(box.format, Qt::PlainText) << "the collector's answer is never markup";
    EXPECT_TRUE(box.detail.startsWith("<b>CrashID</b>=bp-7\n")) << "the whole answer as detail";
    EXPECT_FALSE(std::filesystem::exists(dump)) << "sent: the dump goes";
    // The stub runs as a process of its own and may write its arguments after click() has
    // returned, hence the waiting form.
    EXPECT_EQ(launcherArgs(true), "--stop\n");

    const std::string body = collectorFile("body-1.bin");
    // The match pins the length from both sides: the header ends right before the first c, and the
    // line break with the next boundary follows right after the 1024th.
    EXPECT_NE(body.find("name=\"Comments\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + std::string(1024, 'c') + "\r\n--"),
              std::string::npos) << "the comment is cut at 1024 characters";
    EXPECT_NE(body.find("name=\"email\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\nme@example.org\r\n"), std::string::npos);
    // The root is fresh, so no earlier crash is on record and -1 is sent as it stands.
    EXPECT_NE(body.find("name=\"SecondsSinceLastCrash\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n-1\r\n"),
              std::string::npos);
}

TEST_F(ReporterTest, AFailedUploadKeepsTheDumpAndTheButtonStillActs)
{
    struct Case {
        const char* what;
        const char* mode; // null: no collector set
        const char* module;
        const char* button;
        const char* launcher;
    };
    // The order of the rows matters: the first needs a run without a collector, and once one is
    // started it stays for the rows after it. The last row shows that a crash outside the
    // launcher's control leaves the launcher alone.
    const Case cases[] = {
        {"no collector set", nullptr, "Kiv", "btnRestart", "--restartKiv\n"},
        {"collector refuses", "refuse", "Kiv", "btnQuit", "--stop\n"},
        {"engine crashed", "refuse", "KivStreamerClient", "btnQuit", ""},
    };
    for (const Case& c : cases) {
        // The stub appends to this file, so lines left by the previous row would be read as this
        // row's call.
        std::filesystem::remove(m_root.path() + "/launcher.args");
        if (c.mode && !m_collector)
            startCollector();
        if (c.mode)
            setCollectorFile("mode", std::string(c.mode) + "\n");
        const std::string dump = makeDump("f.dmp");
        BoxWatcher watcher;
        CrashReporterDialog dialog(QString::fromStdString(dump), c.module, "", "", true);
        dialog.show();
        child<QPushButton>(dialog, c.button)->click();
        ASSERT_EQ(watcher.boxes.size(), 1u) << c.what;
        EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical) << c.what;
        EXPECT_EQ(watcher.boxes[0].title, "Kiv Crash Reporter");
        EXPECT_TRUE(watcher.boxes[0].text.startsWith("Error uploading dump.\n")) << c.what;
        // The fixed first line has 22 characters with its line break, so more than 23 means that
        // at least two characters of error text come after it.
        EXPECT_GT(watcher.boxes[0].text.size(), 23) << "the error text follows: " << c.what;
        EXPECT_TRUE(std::filesystem::exists(dump)) << c.what;
        // An empty expectation turns into false, which waits 300 ms for a stray call instead of
        // the 5 s allowed for an expected one.
        EXPECT_EQ(launcherArgs(*c.launcher != 0), c.launcher) << c.what;
    }
    EXPECT_NE(m_log.text().find("Failed to report crash "), std::string::npos);
}

TEST_F(ReporterTest, ADeclinedReportSendsNothingAndStillStops)
{
    // The collector runs and its address is set although nothing should arrive. The empty request
    // list below then proves that the dialog held back, not that it had nowhere to send to.
    startCollector();
    const std::string dump = makeDump("d.dmp");
    BoxWatcher watcher;
    CrashReporterDialog dialog(QString::fromStdString(dump), "Kiv", "", "", true);
    dialog.show();
    child<QCheckBox>(dialog, "chkSendReport")->setChecked(false);
    child<QPushButton>(dialog, "btnQuit")->click();
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_EQ(launcherArgs(true), "--stop\n");
    EXPECT_TRUE(m_collector->requests().empty());
    // Declining is no reason to delete: in these tests the dump goes after a successful upload and
    // stays otherwise.
    EXPECT_TRUE(std::filesystem::exists(dump));
    EXPECT_NE(m_log.text().find("User cancelled reporting of crash " + dump), std::string::npos);
}

TEST_F(ReporterTest, BadCommandLinesShowTheCriticalBoxOnly)
{
    const std::string empty = m_root.path() + "/empty.dmp";
    // Opening the stream creates the file with no bytes in it. It exists, so it passes the check
    // that stops missing.dmp and reaches the one for empty dumps.
    std::ofstream(empty).flush();
    // An empty first argument counts as no argument. A path that does not exist gets its own
    // message, and an existing but empty dump ends without a window.
    const struct {
        QStringList arguments;
        const char* box; // null: no window at all
    } cases[] = {
        {{}, "No dump file passed!"},
        {{""}, "No dump file passed!"},
        {{QString::fromStdString(m_root.path() + "/missing.dmp"), "Kiv"}, "Invalid dump file"},
        {{QString::fromStdString(empty), "Kiv"}, nullptr},
    };
    for (const auto& c : cases) {
        BoxWatcher watcher;
        // The call returns once the watcher has closed the box. The exit code is 0 for bad
        // arguments too, so the box and the log are what tell the cases apart.
        EXPECT_EQ(runCrashReporter(c.arguments), 0);
        if (c.box) {
            ASSERT_EQ(watcher.boxes.size(), 1u) << c.box;
            EXPECT_EQ(watcher.boxes[0].icon, QMessageBox::Critical);
            EXPECT_EQ(watcher.boxes[0].title, "Kiv Crash Reporter");
            EXPECT_EQ(watcher.boxes[0].text, c.box);
        } else {
            EXPECT_TRUE(watcher.boxes.empty());
        }
    }
    // With no window shown, the log line is the one trace that the empty dump was noticed.
    EXPECT_NE(m_log.text().find("dump file is empty"), std::string::npos);
    // Checked once after the loop: the stub's file is not cleared between rows, so a launcher call
    // from any of them would show here.
    EXPECT_TRUE(launcherArgs(false).empty());
}

} // namespace
