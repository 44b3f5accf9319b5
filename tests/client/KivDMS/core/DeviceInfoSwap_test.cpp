// Players are matched on UPnP threads while a download replaces the list:
// readers keep the profiles they took, and never see a half-made list. Also
// built with -fsanitize=thread (DeviceInfoTsan.cmake).
#include "kiv/dms/DeviceInfoManager.h"

#include "TempRoot.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/Utf8.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// Four reader threads match players against one DeviceInfoManager while the main thread keeps
// loading new lists into it. Each list carries its generation number as its version, as the image
// width and as the profile's gen entry, so a reader can tell a device mixed from two lists by
// comparing the last two. The main thread loads the first list before the readers start and joins
// them before the last check.
TEST(DeviceInfoSwap, ReadersDuringProfileSwaps)
{
    TempRoot root;
    CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"Version", L"2.1.0");
    DeviceInfoManager manager;
    const auto write = [&](int generation) {
        char version[16];
        std::snprintf(version, sizeof version, "%06d", generation);
        const std::string w = std::to_string(generation);
        // Generations alternate between gen0.xml and gen1.xml, so a load never takes the path that
        // the load before it took.
        const std::string path = root.path() + "/gen" + std::to_string(generation % 2) + ".xml";
        std::ofstream(path, std::ios::trunc)
            << "<dma><version>" << version << "</version><device><userAgent>default</userAgent>"
            << "<imageWidth>" << w << "</imageWidth></device><device><userAgent>Player*" << "</userAgent>"
            << "<imageWidth>" << w << "</imageWidth><profile><gen>" << w << "</gen></profile></device></dma>";
        return utf8ToWide(path);
    };
    ASSERT_TRUE(manager.loadFile(write(1)));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            // The flag ends a reader early, and the bound of 200000 ends it when the loads take
            // longer.
            for (int n = 0; n < 200000 && !done; ++n) {
                const auto device = manager.getDeviceInfo(n % 2 ? "Player One" : "Other");
                ASSERT_TRUE(device);
                if (n % 2) {
                    // Fields and profile of one generation, whatever the swap did since.
                    const auto profile = device->getProfile();
                    ASSERT_EQ(1u, profile.size());
                    EXPECT_EQ(std::to_wstring(device->imageWidth), profile.at(L"gen"));
                } else {
                    EXPECT_EQ(L"default", device->userAgent);
                }
                ++reads;
            }
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    int generation = 2;
    for (; generation < 400 && std::chrono::steady_clock::now() < deadline; ++generation)
        ASSERT_TRUE(manager.loadFile(write(generation)));
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_GT(reads.load(), 0);
    // The loop counter stands one past the last list loaded: stopped at 400, it loaded 399.
    EXPECT_EQ(generation - 1, manager.getDeviceInfo("Player 2")->imageWidth);
}

} // namespace
