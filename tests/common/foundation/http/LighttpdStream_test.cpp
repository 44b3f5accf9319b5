#include "kiv/foundation/HTTPClient.h"

#include "TempRoot.h"
#include "TestServers.h"

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <vector>

using kiv::HTTPClient;

namespace {

constexpr uint64_t kFileSize = 256ull << 20;
constexpr uint32_t kBufferSize = 10485760;
constexpr uint32_t kHistorySize = 2097152;
constexpr uint64_t kSeekWaitWindow = 1048576;

// 1,000 seeks over a 256 MB file on lighttpd, half of them near the read
// position: every chunk read must match the file, and only seeks that the
// buffer cannot serve may reach the server, each as one Range GET.
TEST(LighttpdStream, RandomSeeksReadTheFileExactly)
{
    if (lighttpdPath().empty())
        KIV_SKIP_OR_FAIL("lighttpd is not installed");
    TempRoot root;
    const std::string www = root.path() + "/www";
    std::filesystem::create_directories(www);
    std::vector<uint8_t> file(kFileSize);
    {
        std::mt19937_64 fill(20261215);
        for (size_t i = 0; i < file.size(); i += 8) {
            const uint64_t v = fill();
            std::memcpy(&file[i], &v, 8);
        }
        std::ofstream out(www + "/media.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    LighttpdServer server(root.path(), www);
    ASSERT_TRUE(server.ok()) << "lighttpd did not start";

    uint64_t surelyNetwork = 0, maybeNetwork = 0, mismatches = 0;
    {
        HTTPClient client(kBufferSize, kHistorySize);
        ASSERT_TRUE(client.open(server.wurl("/media.bin"), nullptr));
        ASSERT_EQ(client.getContentLength(), kFileSize);
        ASSERT_TRUE(client.isSeekable());
        std::mt19937 rng(4711);
        std::vector<uint8_t> chunk(65536);
        for (int i = 0; i < 1000; ++i) {
            uint64_t position = 0, history = 0, end = 0, length = 0;
            ASSERT_TRUE(client.getBufferStatus(&position, &history, &end, &length));
            int64_t target;
            if (rng() % 2) {
                const int64_t delta = static_cast<int64_t>(rng() % 6000000) - 3000000;
                target = std::clamp<int64_t>(static_cast<int64_t>(position) + delta, 1, kFileSize - 1);
            } else {
                target = 1 + static_cast<int64_t>(rng() % (kFileSize - 1));
            }
            const auto t = static_cast<uint64_t>(target);
            const bool inBuffer = t >= history && t < end;
            const bool behind = t < history;
            const bool outOfReach = t >= position + kBufferSize - kHistorySize - 1;
            if (!inBuffer) {
                if (behind || outOfReach)
                    ++surelyNetwork;
                else
                    ++maybeNetwork; // depends on how far the download gets meanwhile
            }
            ASSERT_EQ(client.seek(target, 0, -1), target) << "seek " << i;
            const size_t want = 1 + rng() % chunk.size();
            const int got = client.read(chunk.data(), want);
            ASSERT_EQ(static_cast<uint64_t>(got), std::min<uint64_t>(want, kFileSize - t)) << "read " << i;
            if (std::memcmp(chunk.data(), &file[t], static_cast<size_t>(got)) != 0)
                ++mismatches;
        }
        client.close();
    }
    EXPECT_EQ(mismatches, 0u);

    uint64_t heads = 0, plainGets = 0, rangeGets = 0;
    for (const std::string& line : server.stopAndReadLog()) {
        if (line.rfind("HEAD ", 0) == 0)
            ++heads;
        else if (line.rfind("GET ", 0) == 0)
            (line.find("bytes=") != std::string::npos ? rangeGets : plainGets)++;
    }
    EXPECT_EQ(heads, 1u);
    EXPECT_EQ(plainGets, 1u);
    EXPECT_GE(rangeGets, surelyNetwork);
    EXPECT_LE(rangeGets, surelyNetwork + maybeNetwork);
    std::cout << "range GETs " << rangeGets << " (sure " << surelyNetwork << ", maybe " << maybeNetwork << ")\n";
}

} // namespace
