// A small program on the streamer library's exported decoder: it plays one
// medium through the installed plug-ins at a speed, as a player would, and
// returns once the last frame's time has been played out.
//
//   decode_cli PLUGINS_FOLDER URL SPEED [AHEAD_BUFFER_MS]

#include "kiv/streamer/StreamDecoder.h"

#include "kiv/foundation/SamplePacket.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using namespace kiv::streamer;
using Clock = std::chrono::steady_clock;

namespace {

/// Notes the first arrival and the media times; wakes the main thread at END.
class Player : public OutputStream {
public:
    void write(SamplePacket* packet) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (packet->getType() == END) {
            m_ended = true;
            m_wake.notify_all();
        } else if (packet->getType() == VIDEO || packet->getType() == AUDIO) {
            if (m_count++ == 0) {
                m_firstArrival = Clock::now();
                m_firstTime = packet->getTime();
            }
            m_lastTime = packet->getTime();
            m_lastDuration = packet->getDuration();
        }
        packet->release();
    }
    void resetPosition(uint64_t) override {}

    /// Waits for END (at most limitS seconds), then until the last frame has
    /// been played out at speed. The count of frames played.
    long play(double speed, int limitS)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_wake.wait_for(lock, std::chrono::seconds(limitS), [this] { return m_ended; }))
            return -1;
        if (m_count == 0)
            return 0;
        const double mediaUs = static_cast<double>(m_lastTime - m_firstTime + m_lastDuration);
        const auto end = m_firstArrival + std::chrono::microseconds(static_cast<long long>(mediaUs / speed));
        lock.unlock();
        std::this_thread::sleep_until(end);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ended{false};
    long m_count{0};
    Clock::time_point m_firstArrival;
    uint64_t m_firstTime{0};
    uint64_t m_lastTime{0};
    uint64_t m_lastDuration{0};
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PLUGINS_FOLDER URL SPEED [AHEAD_BUFFER_MS]\n", argv[0]);
        return 2;
    }
    const double speed = std::atof(argv[3]);
    Player player;
    std::unique_ptr<StreamDecoder> decoder(StreamDecoder::createInstance(&player));
    decoder->setPluginsFolder(argv[1]);
    if (argc > 4)
        decoder->setAheadBufferTime(std::atoi(argv[4]));
    if (!decoder->open(argv[2], false, nullptr)) {
        std::fprintf(stderr, "open failed: %d %s\n", decoder->getError()->getCode(), decoder->getError()->getMessage());
        return 1;
    }
    if (!decoder->start(speed, 0, 0)) {
        std::fprintf(stderr, "start failed\n");
        return 1;
    }
    const long frames = player.play(speed > 0 ? speed : 1.0, 120);
    decoder->stop();
    decoder.reset();
    if (frames < 0) {
        std::fprintf(stderr, "no end of stream within the time limit\n");
        return 1;
    }
    std::printf("frames %ld\n", frames);
    return 0;
}
