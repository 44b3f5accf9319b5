#pragma once
// The project's directory in this process, on 127.0.0.1 of the private
// network namespace the test runs in, with the stand-in media library
// "KivMediaV2" connected to it.

#include "InProcessDirectory.h"
#include "StubKivMedia.h"
#include "TempRoot.h"

#include "kiv/vek/VekSatellite.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
