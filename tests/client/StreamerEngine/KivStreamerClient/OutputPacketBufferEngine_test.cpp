#include "kiv/streamerclient/OutputPacketBufferEngine.h"

#include "kiv/streamer/SamplePacketInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kiv::streamer;
using namespace kiv::streamerclient;

TEST(OutputPacketBufferEngine, RunAndStopFromTwoThreadsLeaveOneJoinedWriter)
{
    // A seek restarts the buffer from an output's thread while the engine's
    // thread starts it: every writer made must be the one the next stop
    // joins, or a writer outlives the buffer.
    std::atomic<int> delivered{0};
    {
        OutputPacketBufferEngine buffer(L"TestBuffer", 1 << 20, 1 << 19, [&delivered](SamplePacket* packet) {
            ++delivered;
            packet->release();
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::thread other([&buffer, end] {
            for (int i = 0; i < 300 && std::chrono::steady_clock::now() < end; ++i) {
                buffer.stop(true);
                buffer.run();
            }
        });
        for (int i = 0; i < 300 && std::chrono::steady_clock::now() < end; ++i) {
            buffer.run();
            buffer.stop(true);
        }
        other.join();

        buffer.run();
        auto* packet = new SamplePacketInternal(nullptr);
        packet->set(VIDEO, nullptr, 0, 0, 0, nullptr, false);
        buffer.write(packet);
        const auto wait = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (delivered.load() == 0 && std::chrono::steady_clock::now() < wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(delivered.load(), 1) << "the running writer delivers";
        buffer.stop(true);
    }
    // A writer left over would have gone on with the destroyed buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(delivered.load(), 1);
}
