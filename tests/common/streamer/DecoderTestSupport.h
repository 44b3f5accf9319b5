#pragma once
// Helpers of the driver and decoder tests: plug-in folders made of the fake
// pipeline module, its counters, and an output stream that records what
// reaches it.

#include "kiv/streamer/OutputStream.h"
#include "kiv/streamer/PacketType.h"
#include "kiv/streamer/PluginEnums.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kiv::streamer::test {

/// One plug-in of the fake pipeline module as a "plugin.xml" entry.
struct FakePlugin {
    std::string type; // "Input" or "Transcoder"
    std::string name;
    std::vector<std::string> protocols;
    std::vector<std::string> formats;
    std::vector<std::string> extra;
    std::vector<std::string> inVideoCodecs{};
    std::vector<std::string> outVideoCodecs{};
    std::vector<std::string> rawVideoFormats{};
};

/// Makes <root>/Plugins/Fake with one description of the plug-ins, in
/// order, and makes <root>/Plugins the plug-ins folder.
void installFakePlugins(const std::string& root, const std::vector<FakePlugin>& plugins);
/// The scripted input for "scripted://", the refusing inputs for
/// "refuse://", the demuxer and the decoder.
void installStandardFakePlugins(const std::string& root);
/// Sets the registry rank of an input or transcoder plug-in.
void setRank(const std::string& kind, const std::string& name, unsigned rank);

/// A counter of the module installed under root ("FakeFramesOut",
/// "FakeFramesFreed", "FakeLiveInstances", "FakeOpens"); -1 before the
/// module is loaded.
int fakeCounter(const std::string& root, const char* symbol);

/// Records the packets written into it, and gives each back at once.
class RecordingOutput : public OutputStream {
public:
    struct Seen {
        PACKETTYPE type;
        uint64_t time;
        std::chrono::steady_clock::time_point at;
        uint32_t size;
    };
    void write(SamplePacket* packet) override;
    void resetPosition(uint64_t) override {}
    /// Waits up to ms for a packet of that type; whether one came.
    bool waitFor(PACKETTYPE type, int ms);
    /// Waits up to ms for count packets in all.
    bool waitForCount(std::size_t count, int ms);
    std::vector<Seen> seen();

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Seen> m_seen;
};

} // namespace kiv::streamer::test
