/*
 * Runs the whole clean-up inside the test process against a temporary installation, then compares
 * processes, folders, registry values and log text with what the options allow to change.
 * Installation prepares the state, and a dialogs object passed to CleanerMain::run supplies the
 * answers. Most tests script those answers with RecordingDialogs; two use the real message boxes,
 * which a timer clicks while run is blocked in them. The last test asks CleanerRun directly who
 * may run the clean-up.
 */
#include "CleanerMain.h"

#include "CleanerDialogs.h"
#include "CleanerFixture.h"
#include "CleanerLog.h"
#include "CleanerRun.h"
#include "CleanerWindow.h"
#include "MessageBoxDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kProductKey[] = "Software\\Dorvane\\Kiv";

// Answers the question with a fixed value and counts what it was asked. The log is remembered when
// the window would open, and its text is copied in finished, so a test can read it after run has
// returned.
class RecordingDialogs : public CleanerDialogs {
public:
    explicit RecordingDialogs(bool agree) : m_agree(agree) {}
    void notPermitted() override { ++refusals; }
    bool confirm() override { ++questions; return m_agree; }
    void showWindow(CleanerLog& log) override { m_log = &log; }
    // Without an earlier showWindow there is no log to read and the recorded pane is empty.
    void finished() override { finalPane = m_log ? m_log->pane() : std::string(); }

    int refusals{0}, questions{0};
    std::string finalPane;

private:
    bool m_agree;
    CleanerLog* m_log{nullptr};
};

// An installation with a running program, a service unit, a log-on entry, a
// data folder holding a link out, and the registry tree with a sub-key.
struct Installation {
    CleanerFixture f;
    // Both run a stub named Kiv; lookalike runs from the outside folder, so the name alone must
    // not be enough to stop it.
    pid_t program{0}, lookalike{0};

    Installation()
    {
        program = f.start(f.installStub(f.installDir() + "/bin", "Kiv"));
        lookalike = f.start(f.installStub(f.outside() + "/bin", "Kiv"));
        // A plain text file, not a program: its content shows later whether the installation
        // folder was kept.
        CleanerFixture::writeFile(f.installDir() + "/bin/KivLauncher", "launcher");
        CleanerFixture::writeFile(f.unitFolder() + "/KivMediaService.service", "[Service]\n");
        CleanerFixture::writeFile(f.autostartEntry(), "[Desktop Entry]\n");
        CleanerFixture::writeFile(f.dataFolder() + "/KivUsers/KivUsers.db", "users");
        CleanerFixture::writeFile(f.dataFolder() + "/Logs/Kiv.log", "log");
        CleanerFixture::writeFile(f.outside() + "/keep/precious", "mine");
        // Deleting the data folder must remove this link without touching the file behind it.
        fs::create_symlink(f.outside() + "/keep", f.dataFolder() + "/link");
        f.kivreg({"set", kProductKey, "lang", "--string", "en"});
        f.kivreg({"set", kProductKey, "FirstTime", "--dword", "1"});
        f.kivreg({"set", "Software\\Dorvane\\Kiv\\KivTV", "zip", "--string", "10001"});
        // A neighbour of the product's key, which shows that the registry deletion stops at Kiv.
        f.kivreg({"set", "Software\\Dorvane\\Other", "kept", "--dword", "1"});
    }

    std::string list(const std::string& key) const
    {
        std::string out;
        f.kivreg({"list", key}, &out);
        return out;
    }
};

// Searches for each message from where the one before was found, so a wrong order fails like a
// missing line. The " - " and the line end make it match whole messages. ASSERT_NE leaves this
// helper alone; the calling test goes on.
void expectInOrder(const std::string& pane, const std::vector<std::string>& messages)
{
    std::size_t at = 0;
    for (const std::string& m : messages) {
        const std::size_t found = pane.find(" - " + m + "\n", at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << m << "\n" << pane;
        at = found;
    }
}

} // namespace

TEST(CleanerMain, FullCleanupRemovesProgramsFoldersUnitEntryAndRegistryTree)
{
    Installation i;
    RecordingDialogs dialogs(true);
    EXPECT_EQ(CleanerMain::run({}, dialogs, KIV_KIVREG), 0);
    EXPECT_EQ(dialogs.questions, 1);
    EXPECT_FALSE(CleanerFixture::running(i.program));
    EXPECT_TRUE(CleanerFixture::running(i.lookalike));
    EXPECT_FALSE(fs::exists(i.f.installDir()));
    // symlink_status does not follow links, so a dangling link left at this path would fail the
    // check too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(i.f.dataFolder())));
    EXPECT_EQ(readFileBytes(i.f.outside() + "/keep/precious"), "mine");
    EXPECT_FALSE(fs::exists(i.f.unitFolder() + "/KivMediaService.service"));
    EXPECT_FALSE(fs::exists(i.f.autostartEntry()));
    EXPECT_EQ(i.list(kProductKey), "");
    EXPECT_EQ(i.list("Software\\Dorvane\\Kiv\\KivTV"), "");
    EXPECT_EQ(i.list("Software\\Dorvane\\Other"), "kept=1\n");
    expectInOrder(dialogs.finalPane,
                  {"Terminating processes...", "Stopping KivMediaService", "Stopping VekDirectory", "Uninstalling Kiv...",
                   "Uninstall returned 0", "Unregistering services...", "Deleting Kiv folders...",
                   "Cleaning registry...", "Deleting key Software\\Dorvane\\Kiv...", "All done."});
    // Settings are put aside for the options that keep them, and this run has none.
    EXPECT_EQ(dialogs.finalPane.find("Backuping user settings..."), std::string::npos);
}

TEST(CleanerMain, KeepFoldersKeepsDataAndInstallationButCleansTheRegistryTree)
{
    Installation i;
    // Taken one level above the data folder, so that a copy put aside next to it and left there
    // would also show as a difference.
    const auto data = CleanerFixture::snapshot(i.f.root() + "/ProgramData");
    RecordingDialogs dialogs(true);
    EXPECT_EQ(CleanerMain::run({"/keepfolders"}, dialogs, KIV_KIVREG), 0);
    EXPECT_EQ(CleanerFixture::snapshot(i.f.root() + "/ProgramData"), data);
    EXPECT_EQ(readFileBytes(i.f.installDir() + "/bin/KivLauncher"), "launcher");
    // Keeping the folders still stops the programs and removes the unit.
    EXPECT_FALSE(CleanerFixture::running(i.program));
    EXPECT_FALSE(fs::exists(i.f.unitFolder() + "/KivMediaService.service"));
    EXPECT_EQ(i.list(kProductKey), "");
    expectInOrder(dialogs.finalPane, {"Backuping user settings...", "Uninstalling Kiv...", "Restoring user settings...",
                                      "Cleaning registry...", "All done."});
    EXPECT_EQ(dialogs.finalPane.find("Deleting Kiv folders..."), std::string::npos);
}

TEST(CleanerMain, UpgradeMovesTvDataRemovesOldComponentsAndKeepsTheRegistryTree)
{
    Installation i;
    const std::string install = i.f.installDir();
    // The upgrade has to rescue two files from the old KIVTV folder before deleting it: the guide
    // data goes to the data folder and xmltvdd to bin. The Vek and KIVMedia files are simply lost
    // with their folders.
    CleanerFixture::writeFile(install + "/KIVTV/KivTVXML/Data/guide.xml", "<tv/>");
    CleanerFixture::writeFile(install + "/KIVTV/KivTVXML/xmltvdd", "grabber");
    CleanerFixture::writeFile(install + "/Vek/vek.so", "old");
    CleanerFixture::writeFile(install + "/KIVMedia/media.so", "old");
    RecordingDialogs dialogs(true);
    EXPECT_EQ(CleanerMain::run({"/quiet", "/upgrade1"}, dialogs, KIV_KIVREG), 0);
    // With /quiet the question is not asked, although the scripted dialogs would have agreed.
    EXPECT_EQ(dialogs.questions, 0);
    EXPECT_EQ(readFileBytes(i.f.dataFolder() + "/KivTV/Data/guide.xml"), "<tv/>");
    EXPECT_EQ(readFileBytes(install + "/bin/xmltvdd"), "grabber");
    EXPECT_EQ(readFileBytes(i.f.dataFolder() + "/KivUsers/KivUsers.db"), "users");
    EXPECT_FALSE(fs::exists(install + "/KIVTV"));
    EXPECT_FALSE(fs::exists(install + "/Vek"));
    EXPECT_FALSE(fs::exists(install + "/KIVMedia"));
    EXPECT_EQ(readFileBytes(install + "/bin/KivLauncher"), "launcher");
    // The key survives with lang, but FirstTime is taken out of it.
    const std::string values = i.list(kProductKey);
    EXPECT_NE(values.find("lang=en"), std::string::npos);
    EXPECT_EQ(values.find("FirstTime"), std::string::npos);
    EXPECT_EQ(dialogs.finalPane, "");
}

TEST(CleanerMain, DecliningChangesNothingAndEndsWithZero)
{
    Installation i;
    // The snapshot holds the bytes of the files below the root, so a changed file is noticed as
    // well as a missing one.
    const auto before = CleanerFixture::snapshot(i.f.root());
    const std::string values = i.list(kProductKey);
    RecordingDialogs scripted(false);
    EXPECT_EQ(CleanerMain::run({}, scripted, KIV_KIVREG), 0);

    // The real box, answered No.
    MessageBoxDialogs boxes;
    // The modal box blocks run in its own event loop, so the answer has to come from a timer
    // firing inside that loop. Ticks without a message box do nothing.
    QTimer answer;
    QString asked;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = box->windowTitle();
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start(50);
    EXPECT_EQ(CleanerMain::run({"/keepfolders"}, boxes, KIV_KIVREG), 0);
    answer.stop();
    EXPECT_EQ(asked, QString("Kiv Cleanup Utility"));
    // The window is not created when the question is declined.
    EXPECT_EQ(boxes.window(), nullptr);

    EXPECT_TRUE(CleanerFixture::running(i.program));
    EXPECT_EQ(CleanerFixture::snapshot(i.f.root()), before);
    EXPECT_EQ(i.list(kProductKey), values);
}

TEST(CleanerMain, AgreeingInTheRealBoxShowsTheWholeLogInTheWindowBeforeTheFinalBox)
{
    Installation i;
    MessageBoxDialogs boxes;
    QTimer answer;
    QStringList texts;
    QString paneAtTheEnd;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        texts << box->text();
        // The Yes button tells the question from the final box, which has Ok.
        if (box->button(QMessageBox::Yes)) {
            box->button(QMessageBox::Yes)->click();
        } else {
            // Read while the final box is still open, which proves that the log was complete in
            // the window before the user is told.
            paneAtTheEnd = boxes.window() ? boxes.window()->log() : QString();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(50);
    EXPECT_EQ(CleanerMain::run({}, boxes, KIV_KIVREG), 0);
    answer.stop();
    // Two boxes exactly: the question and the closing message. Fatal, because the lines below
    // index the list.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QString::fromUtf8(MessageBoxDialogs::kConfirmText));
    EXPECT_EQ(texts[1], QString("Kiv has been completely removed from your system"));
    ASSERT_NE(boxes.window(), nullptr);
    EXPECT_EQ(boxes.window()->windowTitle(), QString("KivCleaner"));
    EXPECT_TRUE(paneAtTheEnd.contains(" - Uninstalling Kiv...\n")) << paneAtTheEnd.toStdString();
    EXPECT_TRUE(paneAtTheEnd.endsWith(" - All done.\n")) << paneAtTheEnd.toStdString();
    EXPECT_FALSE(fs::exists(i.f.dataFolder()));
}

TEST(CleanerMain, RightsAreTheRootFoldersOwnerOrRootAndRootForASystemUnit)
{
    CleanerFixture f;
    CleanerPlaces places;
    places.root = f.root();
    struct stat st{};
    ASSERT_EQ(::stat(f.root().c_str(), &st), 0);
    const uid_t owner = st.st_uid;
    // A user id that is sure to differ from the owner's: 4242, or 4243 if the owner happens to be
    // 4242.
    const uid_t stranger = owner == 4242 ? 4243 : 4242;
    const ServiceControl noUnit(f.unitFolder(), false);
    EXPECT_TRUE(CleanerRun::isAdministrator(places, noUnit, owner));
    EXPECT_TRUE(CleanerRun::isAdministrator(places, noUnit, 0));
    EXPECT_FALSE(CleanerRun::isAdministrator(places, noUnit, stranger));

    // The same ServiceControl object now finds a unit file, so the answer depends on the folder at
    // the time of the call. From here on the owner's right no longer suffices.
    CleanerFixture::writeFile(f.unitFolder() + "/KivMediaService.service", "[Service]\n");
    EXPECT_TRUE(CleanerRun::isAdministrator(places, noUnit, 0));
    // When root runs the tests it owns the folder and stays permitted.
    if (owner != 0) {
        EXPECT_FALSE(CleanerRun::isAdministrator(places, noUnit, owner));
    }
    EXPECT_FALSE(CleanerRun::isAdministrator(places, noUnit, stranger));

    places.root = f.root() + "/missing";
    // Without a root folder there is no owner to compare with, and even user 0 is refused.
    EXPECT_FALSE(CleanerRun::isAdministrator(places, noUnit, 0));
}
