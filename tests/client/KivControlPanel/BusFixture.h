#pragma once
// The project's directory in this process, on 127.0.0.1 of the private
// network namespace the test runs in, with the stand-in media library
// "KivMediaV2" connected to it.

#include "InProcessDirectory.h"
#include "StubKivMedia.h"
#include "TempRoot.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/vek/VUtil.h"
#include "kiv/vek/VekSatellite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

class BusNetns : public ::testing::Test {
protected:
    static InProcessDirectory& directory()
    {
        return InProcessDirectory::get(std::string(KIV_CONTROL_PANEL_TEST_BIN_DIR) + "/VekDirectory.so");
    }
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest kivcontrolpanel_bus_netns)";
        ASSERT_TRUE(directory().error.empty()) << directory().error;
        ASSERT_EQ(directory().initialize(0), 0);
        m_started = true;
        ASSERT_EQ(stub.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
    }
    void TearDown() override
    {
        stub.Disconnect();
        if (m_started)
            directory().close(0);
    }

    TempRoot root;
    StubKivMedia stub;

private:
    bool m_started{false};
};

/// The bus with a client satellite of the test's own ("Control Panel").
class ClientBusNetns : public BusNetns {
protected:
    class ClientSatellite : public VekSatellite {
    protected:
        void DeclareServices() override {}
    };
    void SetUp() override
    {
        BusNetns::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(client.Connect(L"127.0.0.1", L"Control Panel"), 0);
    }
    void TearDown() override
    {
        client.Disconnect();
        BusNetns::TearDown();
    }

    ClientSatellite client;
};

/// The bus with the control panel's controller connected, and an indexing
/// pass in the stand-in library that runs until the test ends it.
class ControllerBusNetns : public BusNetns {
protected:
    void SetUp() override
    {
        BusNetns::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // "INDEXING" until done; while broken, answers of the wrong shape.
        stub.reply(L"GetIndexingState", 0, [this](VARIANT& out) {
            if (broken)
                return;
            VUtil::CreateArray(out, VT_VARIANT, 4);
            VUtil::PutElement_wstring(out, 0, done ? L"DONE" : L"INDEXING");
            VUtil::PutElement_long(out, 1, 3);
            VUtil::PutElement_long(out, 2, 7);
            VUtil::PutElement_wstring(out, 3, L"/srv/films/a.mkv");
        });
        controller = std::make_unique<ControlPanelController>();
        ASSERT_TRUE(controller->waitForConnection());
    }
    void TearDown() override
    {
        controller.reset();
        BusNetns::TearDown();
    }

    std::atomic<bool> done{false};
    std::atomic<bool> broken{false};
    std::unique_ptr<ControlPanelController> controller;
};
