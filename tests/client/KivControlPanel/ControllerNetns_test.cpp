// The controller's start-up connection, the satellite's "IsReady" and the
// managers' requests on a real bus: the directory in this process, in a
// private network namespace, with stand-ins of the services asked.
#include "InProcessDirectory.h"
#include "StubKivMedia.h"
#include "TempRoot.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/ControlPanelVekCtl.h"
#include "kiv/controlpanel/UPnPManager.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/WebcamManager.h"
#include "kiv/platform/HeldVariant.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <string>

namespace {

InProcessDirectory& directory()
{
    return InProcessDirectory::get(std::string(KIV_CONTROL_PANEL_TEST_BIN_DIR) + "/VekDirectory.so");
}

/// Another program asking the control panel whether it runs.
class BusClient : public VekSatellite {
protected:
    void DeclareServices() override {}
};

class ControllerNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivcontrolpanel_bus_netns)";
        ASSERT_TRUE(directory().error.empty()) << directory().error;
    }
    void TearDown() override
    {
        if (m_started)
            directory().close(0);
    }
    void startDirectory()
    {
        ASSERT_EQ(directory().initialize(0), 0);
        m_started = true;
    }

    TempRoot root;

private:
    bool m_started{false};
};

TEST_F(ControllerNetns, IsReadyAnswersZeroAndOneTrue)
{
    startDirectory();
    ControlPanelController controller;
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(controller.waitForConnection());
    EXPECT_GE(elapsed.elapsed(), 1000 - 50); // a second's pause before the first attempt
    EXPECT_EQ(controller.connectionState(), ControlPanelController::kConnected);

    BusClient client;
    ASSERT_EQ(client.Connect(L"127.0.0.1", L"KivLauncher"), 0);
    HeldVariant in, out, codes, answer, element;
    ASSERT_EQ(client.Request(ControlPanelVekCtl::kName, L"IsReady", in.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
    EXPECT_EQ(VUtil::GetSingleRetcode(codes.v), 0);
    ASSERT_EQ(VUtil::GetArrayLength(out.v), 1);
    VUtil::GetElement_VARIANT(out.v, 0, answer.v);
    ASSERT_EQ(VUtil::GetArrayLength(answer.v), 1);
    VUtil::GetElement_VARIANT(answer.v, 0, element.v);
    EXPECT_EQ(element.v.vt, VT_BOOL);
    EXPECT_EQ(element.v.boolVal, VARIANT_TRUE);
    client.Disconnect();
}

TEST_F(ControllerNetns, WithoutADirectoryItGivesUpAfterSixAttemptsWhileTheEventLoopRuns)
{
    int ticks = 0;
    QTimer painter;
    painter.setInterval(50);
    QObject::connect(&painter, &QTimer::timeout, [&] { ++ticks; });
    painter.start();
    QElapsedTimer elapsed;
    elapsed.start();
    {
        ControlPanelController controller;
        EXPECT_FALSE(controller.waitForConnection());
        EXPECT_EQ(controller.connectionState(), ControlPanelController::kFailed);
        EXPECT_FALSE(controller.getSatellite()->isConnected());
    } // destroyed after the failure: nothing to disconnect
    EXPECT_GE(elapsed.elapsed(), 6000 - 50);
    EXPECT_LT(elapsed.elapsed(), 15000);
    // The waiting thread kept handling its events all along.
    EXPECT_GE(ticks, static_cast<int>(elapsed.elapsed() / 50 / 2));
}

TEST_F(ControllerNetns, ADirectoryThatAppearsBeforeTheSixthAttemptCounts)
{
    bool started = false;
    // The sixth attempt starts about six seconds in, the fifth about five.
    QTimer::singleShot(5400, [&] {
        startDirectory();
        started = true;
    });
    ControlPanelController controller;
    EXPECT_TRUE(controller.waitForConnection());
    EXPECT_TRUE(started);
    EXPECT_EQ(controller.connectionState(), ControlPanelController::kConnected);
}

TEST_F(ControllerNetns, TheUPnPSwitchReachesTheMediaServerAndARefusalIsThrown)
{
    startDirectory();
    StubKivMedia dms{{L"GetUPnPAVMediaServer", L"SetUPnPAVMediaServer"}};
    ASSERT_EQ(dms.Connect(L"127.0.0.1", L"KivDMS"), 0);
    ControlPanelController controller;
    ASSERT_TRUE(controller.waitForConnection());
    const UPnPManager& upnp = *controller.getUPnPManager();

    for (const bool on : {true, false}) {
        upnp.enableUPnP(on);
        HeldVariant sent, flag;
        dms.lastInput(L"SetUPnPAVMediaServer", sent.v);
        VUtil::GetElement_VARIANT(sent.v, 0, flag.v);
        EXPECT_EQ(flag.v.vt, VT_BOOL);
        EXPECT_EQ(flag.v.boolVal, on ? VARIANT_TRUE : VARIANT_FALSE);
        dms.reply(L"GetUPnPAVMediaServer", 0, [on](VARIANT& out) {
            VUtil::CreateVariantArray(out, 1);
            VUtil::PutElement_bool(out, 0, on);
        });
        EXPECT_EQ(upnp.isUPnPEnabled(), on);
    }
    EXPECT_EQ(dms.calls(L"SetUPnPAVMediaServer"), 2);

    // A refusal is an error, not a state.
    dms.reply(L"SetUPnPAVMediaServer", 5);
    EXPECT_THROW(upnp.enableUPnP(true), KivAPIException);
}

TEST_F(ControllerNetns, TheOtherBusManagersAskOverTheControllersSatellite)
{
    startDirectory();
    StubKivMedia media;
    StubKivMedia streamer{{L"DetectWebcams", L"DetectTVTuners"}};
    ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
    ControlPanelController controller;
    ASSERT_TRUE(controller.waitForConnection());

    controller.getKivManager()->startIndexing();
    EXPECT_EQ(media.calls(L"StartIndexing"), 1);
    controller.getTVManager()->detectTuners();
    EXPECT_EQ(streamer.calls(L"DetectTVTuners"), 1);
    controller.getWebcamManager()->detectWebcams(L"anna");
    HeldVariant sent;
    streamer.lastInput(L"DetectWebcams", sent.v);
    EXPECT_EQ(std::wstring(VUtil::GetElementStdStr(sent.v, 0)), L"anna");
}

} // namespace
