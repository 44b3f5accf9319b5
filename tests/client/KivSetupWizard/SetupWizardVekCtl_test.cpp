// The wizard's satellite on a real bus (the project's directory in this
// process, in a private network namespace): its connection attempts, the
// readiness probe the launcher sends, and the scan callbacks the capture
// input sends, which reach the GUI thread as queued signals.

#include "kiv/setupwizard/SetupWizardVekCtl.h"
#include "kiv/setupwizard/VekServicesManager.h"

#include "kiv/vek/VUtil.h"
#include "kiv/platform/HeldVariant.h"

#include "ClientBus.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace {

/// Builds a parameter list: each filler puts one element.
using Put = std::function<void(VARIANT& list, LONG index)>;

// Sends requests from one satellite to the wizard's satellite over a directory running in this
// process, and watches the signals that come out of the services manager. Small filler functions
// describe the parameters and are run only when a request is built, each putting its value at the
// index it is given. The fixture joins both satellites to the bus and returns the service's code,
// while the signal spies run the event loop that queued signals need in order to arrive.
Put text(const wchar_t* value)
{
    return [value](VARIANT& list, LONG index) { VUtil::PutElement_wstring(list, index, value); };
}
Put number(int value)
{
    return [value](VARIANT& list, LONG index) { VUtil::PutElement_int(list, index, value); };
}
// Builds an array of its own and puts it into the outer one as a single element, so lists can be
// nested to any depth and an empty one gives an array with no elements. The fillers are captured
// by copy, because the vector passed in is gone by the time they run.
Put list(std::vector<Put> elements)
{
    return [elements](VARIANT& out, LONG index) {
        HeldVariant inner;
        VUtil::CreateVariantArray(inner.v, static_cast<LONG>(elements.size()));
        for (std::size_t i = 0; i < elements.size(); ++i)
            elements[i](inner.v, static_cast<LONG>(i));
        VUtil::PutElement_VARIANT(out, index, inner.v);
    };
}

// The directory is not started in SetUp, so a test can run without one or bring it up late.
// Without KIV_IN_NETNS in the environment each test is skipped.
class WizardSatelliteNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivsetupwizard_bus_netns)";
    }
    void startBus()
    {
        m_directory = std::make_unique<DirectoryRun>();
        ASSERT_TRUE(m_directory->error().empty()) << m_directory->error();
    }
    void TearDown() override
    {
        // Both satellites leave the bus before the directory is taken down. This also runs after a
        // skipped test, when nothing was connected and the directory pointer is empty.
        sender.Disconnect();
        wizard.Disconnect();
        m_directory.reset();
    }

    /// Sends service to the wizard with the elements; the service's return code.
    LONG send(const wchar_t* service, const std::vector<Put>& elements)
    {
        HeldVariant input, answer, codes;
        VUtil::CreateVariantArray(input.v, static_cast<LONG>(elements.size()));
        for (std::size_t i = 0; i < elements.size(); ++i)
            elements[i](input.v, static_cast<LONG>(i));
        // Two results are kept apart: Request's own must be 0 even when the service refuses its
        // parameters, and the service's answer is the first element of codes, which is what the
        // tests compare.
        EXPECT_EQ(sender.Request(SetupWizardVekCtl::kName, service, input.v, &answer.v, VEK_NOFLAGS, &codes.v), 0);
        return VUtil::GetElement_long(codes.v, 0);
    }
    void connectBoth()
    {
        startBus();
        ASSERT_EQ(wizard.connectToVek(SetupWizardVekCtl::kName), 0);
        ASSERT_EQ(sender.Connect(L"127.0.0.1", L"KivTunerCapture"), 0);
    }

    TempRoot root;
    LogCapture log;
    // Declared before the wizard, which keeps its address. Members are destroyed in reverse order,
    // so the manager outlives the satellite that points to it.
    VekServicesManager services;
    SetupWizardVekCtl wizard{&services};
    ClientSatellite sender;

private:
    std::unique_ptr<DirectoryRun> m_directory;
};

} // namespace

TEST_F(WizardSatelliteNetns, WithoutADirectoryItGivesUpAfter13Attempts)
{
    // The product pauses a second before each attempt; a tenth here.
    EXPECT_EQ(wizard.attemptPauseMs(), 1000);
    wizard.setAttemptPauseMs(100);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(wizard.connectToVek(SetupWizardVekCtl::kName), -1);
    // Thirteen pauses of 100 ms make at least 1300 ms, so a shorter time would mean that attempts
    // or pauses were left out.
    EXPECT_GE(clock.elapsed(), 13 * 100);
    EXPECT_LT(clock.elapsed(), 13 * 100 + 5000); // slack for a busy machine
    // One line for the whole series: the single attempts do not each log the failure.
    EXPECT_EQ(log.count("'WizardController' cannot register to Vek, error: "), 1);
}

TEST_F(WizardSatelliteNetns, ADirectoryThatComesUpLateIsUsedAndASecondConnectIsImmediate)
{
    std::thread late([this] {
        // With the product's pause of one second the attempts at about 1, 2 and 3 seconds find no
        // directory, and the one after 3.5 seconds does.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        startBus();
    });
    const int connected = wizard.connectToVek(SetupWizardVekCtl::kName);
    // Joined before the fatal check, since returning with the thread still joinable would end the
    // whole program.
    late.join();
    ASSERT_EQ(connected, 0);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(wizard.connectToVek(SetupWizardVekCtl::kName), 0);
    // Half a second is less than a single pause, so the second call cannot have gone through the
    // attempt loop.
    EXPECT_LT(clock.elapsed(), 500);
    const std::string lines = log.text();
    EXPECT_NE(lines.find("'WizardController' registered to Vek successfully"), std::string::npos);
    EXPECT_NE(lines.find("'WizardController' already connected to Vek"), std::string::npos);
}

TEST_F(WizardSatelliteNetns, TheReadinessProbeAnswersZeroWhateverItIsGiven)
{
    connectBoth();
    EXPECT_EQ(send(L"IsReady", {}), 0);
    EXPECT_EQ(send(L"IsReady", {text(L"x"), number(3)}), 0);
}

TEST_F(WizardSatelliteNetns, AFoundChannelReachesTheGuiThreadQueued)
{
    connectBoth();
    QSignalSpy found(&services, &VekServicesManager::updateScanner);
    EXPECT_EQ(send(L"TVScanCallback", {number(2), number(40), text(L"News"), text(L"tuner0/ch5"), number(87)}), 0);
    // The signal is queued for this thread and is delivered only while its event loop runs, which
    // wait() does. The check is fatal because the lines below read the first recorded signal.
    ASSERT_TRUE(found.wait(5000));
    EXPECT_EQ(found.at(0).at(0).toInt(), 2);
    EXPECT_EQ(found.at(0).at(1).toInt(), 40);
    const Channel channel = found.at(0).at(2).value<Channel>();
    EXPECT_EQ(channel.name, L"News");
    EXPECT_EQ(channel.path, L"tuner0/ch5");
    EXPECT_EQ(channel.signalQuality, 87);
    // No element of the request carries this flag; the wizard's side sets it for a channel that
    // was found.
    EXPECT_TRUE(channel.flag);

    // Wrong types or a short list are refused by the readers: nothing is queued.
    EXPECT_NE(send(L"TVScanCallback", {number(2), number(40), text(L"News"), text(L"p")}), 0);
    // The text "2" is not converted to the number 2; the type has to match.
    EXPECT_NE(send(L"TVScanCallback", {text(L"2"), number(40), text(L"News"), text(L"p"), number(1)}), 0);
    // Runs the event loop for a while, as a signal queued by mistake would otherwise still be
    // waiting when the count is read.
    QTest::qWait(300);
    EXPECT_EQ(found.count(), 1);
}

TEST_F(WizardSatelliteNetns, TheScanResultGoesByPathWithItsNumbers)
{
    connectBoth();
    QSignalSpy complete(&services, &VekServicesManager::scanComplete);
    // Each channel is a list of name, path, quality and a number text. The hash is keyed by path,
    // so four entries give three channels: the second "p1" replaces the first, name and numbers
    // included.
    EXPECT_EQ(send(L"TVScanResult",
                   {text(L"done"), list({list({text(L"One"), text(L"p1"), number(50), text(L"5.2")}),
                                         list({text(L"Two"), text(L"p2"), number(60), text(L"7")}),
                                         list({text(L"Three"), text(L"p3"), number(70), text(L"")}),
                                         list({text(L"One again"), text(L"p1"), number(55), text(L"9.1")})})}),
              0);
    ASSERT_TRUE(complete.wait(5000));
    EXPECT_EQ(complete.at(0).at(0).value<CStdString>(), L"done");
    const ChannelHash channels = complete.at(0).at(1).value<ChannelHash>();
    ASSERT_EQ(channels.size(), 3);
    struct Expected {
        const wchar_t* path;
        const wchar_t* name;
        int quality, major, minor;
    };
    // "9.1" splits into 9 and 1, "7" without a dot gets the minor number 0, and an empty text
    // gives -1 for both.
    for (const Expected& e : {Expected{L"p1", L"One again", 55, 9, 1}, Expected{L"p2", L"Two", 60, 7, 0},
                              Expected{L"p3", L"Three", 70, -1, -1}}) {
        const Channel c = channels.value(CStdString(e.path));
        EXPECT_EQ(c.name, e.name);
        EXPECT_EQ(c.signalQuality, e.quality);
        EXPECT_EQ(c.majorNumber, e.major);
        EXPECT_EQ(c.minorNumber, e.minor);
    }

    // A channel of another shape or no channel array: refused, nothing queued.
    EXPECT_NE(send(L"TVScanResult", {text(L"done"), list({list({text(L"One"), text(L"p1")})})}), 0);
    EXPECT_NE(send(L"TVScanResult", {text(L"done"), number(4)}), 0);
    EXPECT_NE(send(L"TVScanResult", {text(L"done")}), 0);
    QTest::qWait(300);
    EXPECT_EQ(complete.count(), 1);
}

TEST_F(WizardSatelliteNetns, AScanThatCouldNotRunEndsWithItsReasonAfterTheResult)
{
    connectBoth();
    QSignalSpy complete(&services, &VekServicesManager::scanComplete);
    QSignalSpy failed(&services, &VekServicesManager::scanFailed);
    // The third element is the reason. It is optional: the results sent without it are accepted
    // too.
    EXPECT_EQ(send(L"TVScanResult", {text(L"tuner0"), list({}), text(L"The frequency plan cannot be read")}), 0);
    ASSERT_TRUE(failed.wait(5000));
    // The spy waited for the failure, so a completion already recorded at this point shows that
    // the result was delivered no later than the reason.
    ASSERT_EQ(complete.count(), 1) << "the scan screen closes on the result, before the reason is shown";
    EXPECT_EQ(failed.at(0).at(0).value<CStdString>(), L"tuner0");
    EXPECT_EQ(failed.at(0).at(1).toString(), QStringLiteral("The frequency plan cannot be read"));

    // A scan that ran reports no reason.
    EXPECT_EQ(send(L"TVScanResult", {text(L"tuner0"), list({})}), 0);
    ASSERT_TRUE(complete.wait(5000));
    // The reason would follow the result, so the loop runs a little longer before the count is
    // taken; the 1 is the failure from the first scan.
    QTest::qWait(200);
    EXPECT_EQ(failed.count(), 1);
}
