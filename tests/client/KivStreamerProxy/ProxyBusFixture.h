/*
 * Loads the directory into the test process and connects six scripted services before the proxy's
 * own satellite, so that a test can call a client and then inspect what reached the service.
 * Without the two environment variables SetUp skips before it touches the bus. TearDown runs even
 * after a skip or a failed assertion and goes the other way: proxy, services, directory. Both
 * methods reach the directory through InProcessDirectory::get with the same path.
 */
#pragma once
// The stream proxy's satellite "KivStreamProxy" and stand-ins for the
// modules it asks, on the project's directory (VekDirectory.so) loaded into
// the test, on 127.0.0.1 of a private network namespace.

#include "kiv/streamerproxy/CVekCtl.h"

#include "StubServices.h"

#include "InProcessDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

class ProxyBusFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS") || !std::getenv("KIV_PROXY_CLIENT_BUS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest streamerproxy_*_bus_netns)";
        InProcessDirectory& directory = InProcessDirectory::get(directoryPath());
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        // Set before the first Connect, so that a connection that fails below still has the
        // directory closed in TearDown.
        m_started = true;
        ASSERT_EQ(media.Connect(L"127.0.0.1", L"KivMediaV2"), 0);
        ASSERT_EQ(image.Connect(L"127.0.0.1", L"TzImageProcessor"), 0);
        ASSERT_EQ(rtsp.Connect(L"127.0.0.1", L"RTSPServer"), 0);
        ASSERT_EQ(stats.Connect(L"127.0.0.1", L"KivStatistics"), 0);
        ASSERT_EQ(streamer.Connect(L"127.0.0.1", L"KivStreamer"), 0);
        ASSERT_EQ(tray.Connect(L"127.0.0.1", L"KivTray"), 0);
        proxy = std::make_unique<kiv::streamerproxy::CVekCtl>();
        ASSERT_EQ(proxy->Connect(L"127.0.0.1", kiv::streamerproxy::CVekCtl::kSatelliteName), 0);
    }
    void TearDown() override
    {
        // The pointer is null when SetUp skipped or stopped before it created the proxy.
        if (proxy)
            proxy->Disconnect();
        proxy.reset();
        for (StubServices* stub : {&media, &image, &rtsp, &stats, &streamer, &tray})
            stub->Disconnect();
        if (m_started)
            InProcessDirectory::get(directoryPath()).close(0);
    }

    static std::string directoryPath() { return std::string(KIV_PROXY_TEST_BIN_DIR) + "/VekDirectory.so"; }

    StubServices media{{L"SearchMedia", L"PlaylistGetContent", L"GetMediumInfoFromId", L"GetMediumListInfoFromId",
                        L"PlaylistCreate", L"ListAccountInfo"}};
    StubServices image{{L"Resize Image And Get Bytes From Id"}};
    StubServices rtsp{{L"IsReady", L"GetSDPFileRTSPServer", L"GetConfiguration", L"RegisterDirectlFileStream"}};
    StubServices stats{{L"StreamInfo"}};
    StubServices streamer{{L"StartStreamFromId", L"StopStreams", L"ProcessTranscodeUrl", L"BuildPlaylist",
                           L"GetExternalUrlInfoFromId", L"GetTVInfo", L"NotifyClientConnected",
                           L"NotifyClientDisconnected"}};
    StubServices tray{{L"SetKivStatus"}};
    std::unique_ptr<kiv::streamerproxy::CVekCtl> proxy;

private:
    bool m_started{false};
};
