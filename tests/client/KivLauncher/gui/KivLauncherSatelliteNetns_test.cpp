// The launcher's services on a real bus: the project's directory program and
// a sender satellite each in a process of their own, the launcher's satellite
// (with the recording launcher) in this one, all on 127.0.0.1 of a private
// network namespace (the directory binds its fixed port).

#include "FakeLauncher.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

// The limit for each single wait on a process, not for a whole test.
constexpr int kProcessMs = 20000;

/// What the sender printed: its request result, the return code and the answer's elements.
struct Sent {
    // Stays -1 when the sender did not start, ran out of time or crashed, so a check for 0 catches
    // all of these.
    int exitCode{-1};
    std::string output;
    // The added newline keeps "code 1" from matching a line such as "code 12".
    bool has(const std::string& line) const { return output.find(line + "\n") != std::string::npos; }
};

class LauncherSatelliteNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip leaves SetUp before anything is started; TearDown still runs and must cope with
        // a directory that is not running.
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivlauncher_gui_satellite_netns)";
        m_directory.setProgram(QString::fromUtf8(KIV_GUI_TEST_BIN_DIR "/vekdirectory"));
        m_directory.start();
        ASSERT_TRUE(m_directory.waitForStarted(kProcessMs));
        QByteArray banner;
        QElapsedTimer clock;
        clock.start();
        // The output can arrive in pieces, so it is gathered until the word appears, the time is
        // up or the process ends. Waiting in slices of 200 ms lets the clock and the process state
        // be checked in between.
        while (!banner.contains("serving") && clock.elapsed() < kProcessMs
               && m_directory.state() == QProcess::Running) {
            m_directory.waitForReadyRead(200);
            banner += m_directory.readAllStandardOutput();
        }
        ASSERT_TRUE(banner.contains("serving")) << banner.toStdString();
        // Only possible once the directory serves. The name is the destination that the sender
        // program addresses its requests to.
        ASSERT_EQ(launcher.Connect(L"127.0.0.1", L"KivLauncher"), 0);
    }
    void TearDown() override
    {
        // Leaves the bus while the directory is still there to take the disconnect.
        launcher.Disconnect();
        if (m_directory.state() != QProcess::NotRunning) {
            m_directory.terminate();
            // Asks the process to end first and kills it after 20 s; the wait that follows lets
            // QProcess notice the end before it is destroyed.
            if (!m_directory.waitForFinished(kProcessMs))
                m_directory.kill();
            m_directory.waitForFinished(kProcessMs);
        }
    }

    /// Runs the sender as satellite name with service and its parameters.
    Sent send(const std::string& name, const std::string& service, const QStringList& parameters = {})
    {
        QProcess sender;
        QStringList arguments{QString::fromStdString(name), QString::fromStdString(service)};
        arguments += parameters;
        sender.start(QString::fromUtf8(KIV_GUI_SENDER), arguments);
        Sent sent;
        if (!sender.waitForStarted(kProcessMs))
            return sent;
        // A hanging sender is killed and reported with exit code -1 and no output, so the caller's
        // assertion fails instead of the test blocking.
        if (!sender.waitForFinished(kProcessMs)) {
            sender.kill();
            sender.waitForFinished(kProcessMs);
            return sent;
        }
        // The exit code means nothing after a crash, so it is replaced by -1.
        sent.exitCode = sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
        sent.output = sender.readAllStandardOutput().toStdString();
        return sent;
    }

    TempRoot root;
    FakeLauncher launcher;

private:
    QProcess m_directory;
};

TEST_F(LauncherSatelliteNetns, StatusIsMinusOneUntilTheServiceLinkReportsOne)
{
    Sent before = send("KivSetupWizard", "GetKivStatus");
    ASSERT_EQ(before.exitCode, 0) << before.output;
    EXPECT_TRUE(before.has("code 0")) << before.output;
    // The answer is an array whose only element is the status; -1 is the value the launcher holds
    // before any report.
    EXPECT_TRUE(before.has("element 0 -1")) << before.output;

    // The prefixes choose the element types: "i:100" is sent as an integer, "s:alice" as text.
    Sent report = send("VekClient", "SetKivStatus", {"i:100", "s:alice"});
    ASSERT_EQ(report.exitCode, 0) << report.output;
    EXPECT_TRUE(report.has("code 0")) << report.output;
    // send() returns after the sender has its answer, so the call is already recorded and no wait
    // is needed. The earlier GetKivStatus left no line.
    EXPECT_EQ(launcher.calls(), std::vector<std::string>{"setStatus 100 alice"});

    Sent after = send("KivSetupWizard", "GetKivStatus");
    EXPECT_TRUE(after.has("element 0 100")) << after.output;

    // A status that is not an integer is the bus's invalid-parameter code and changes nothing.
    Sent bad = send("VekClient", "SetKivStatus", {"s:2", "s:alice"});
    ASSERT_EQ(bad.exitCode, 0) << bad.output;
    EXPECT_TRUE(bad.has("code 1")) << bad.output;
    EXPECT_EQ(launcher.getStatus(), 100);
}

TEST_F(LauncherSatelliteNetns, ShutdownFromAnotherSatelliteIsRefused)
{
    Sent refused = send("KivMediaV2", "ShutdownKivInstance");
    ASSERT_EQ(refused.exitCode, 0) << refused.output;
    // The bus delivered the request, hence request 0; the refusal shows only in the service's
    // return code.
    EXPECT_TRUE(refused.has("request 0")) << refused.output;
    EXPECT_FALSE(refused.has("code 0")) << refused.output;
    EXPECT_TRUE(refused.has("code " + std::to_string(KivLauncherSatellite::kShutdownRefused))) << refused.output;
    EXPECT_EQ(launcher.count("shutdownKivInstance"), 0);

    Sent takeOver = send("KivLauncher2", "ShutdownKivInstance");
    ASSERT_EQ(takeOver.exitCode, 0) << takeOver.output;
    EXPECT_TRUE(takeOver.has("code 0")) << takeOver.output;
    // Comparing the whole list also shows that the refused request left no call behind.
    EXPECT_EQ(launcher.calls(), std::vector<std::string>{"shutdownKivInstance"});
}

TEST_F(LauncherSatelliteNetns, RecordingNoticesAndBalloonsArriveInOrder)
{
    // The elements are name, identifier and a third text, here empty; it must still be sent, as a
    // start with only two elements is refused.
    ASSERT_EQ(send("TzPVR", "NotifyStartRecording", {"s:News", "s:rec-7", "s:"}).exitCode, 0);
    ASSERT_EQ(send("TzPVR", "Display Tray Icon Balloon Tip", {"s:Kiv", "s:disk full"}).exitCode, 0);
    ASSERT_EQ(send("TzPVR", "NotifyStopRecording", {"s:News", "s:", "s:"}).exitCode, 0);
    // The start sets status 8 before it reports the recording, with the identifier ahead of the
    // name. The stop brings the count from 1 to 0, so status 11 follows it. The status lines end
    // in a blank because the login is empty.
    const std::vector<std::string> expected = {"setStatus 8 ", "recordingStarted rec-7 News", "showBalloon Kiv disk full",
                                               "recordingStopped News", "setStatus 11 "};
    EXPECT_EQ(launcher.calls(), expected);
}

} // namespace
