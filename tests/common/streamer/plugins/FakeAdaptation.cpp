// The transcoders of the stream adaptor tests, one module, chosen by name:
// - "FakeRescale", "FakeCrop", "FakeOverlay", "FakeResampler": pass each
//   packet on unchanged and describe their output as the requested stream;
// - "FakeBuffering": holds every packet back until the next one arrives
//   (as an overlay that waits for a frame, or a decoder that drops one);
// - "FakeRefusing": init fails with 7.
// Each stage appends a letter to a packet's first byte trail ("R", "C", "O",
// "A", "B") so the tests see which stages a packet went through. The module
// counts live instances and records the last overlay title.

#include "kiv/streamer/TranscoderPluginInterface.h"

#include "kiv/foundation/SamplePacket.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

using namespace kiv::streamer;

namespace {

std::atomic<int> g_instances{0};
std::mutex g_titleMutex;
std::string g_lastTitle;

struct Frame {
    PACKETTYPE type;
    unsigned char* data;
    unsigned size;
    uint64_t time;
    uint64_t duration;
};

void copyVideo(VideoPacketDescription* from, VideoPacketDescription* to)
{
    to->setCodec(from->getCodec());
    to->setWidth(from->getWidth());
    to->setHeight(from->getHeight());
    to->setPixelFormat(from->getPixelFormat());
    to->setFrameRate(from->getFrameRate());
}

void copyAudio(AudioPacketDescription* from, AudioPacketDescription* to)
{
    to->setCodec(from->getCodec());
    to->setCompression(from->getCompression());
    to->setSampleRate(from->getSampleRate());
    to->setChannels(from->getChannels());
    to->setBitsPerSample(from->getBitsPerSample());
}

class FakeStage : public TranscoderPluginInterface {
public:
    FakeStage(char mark, bool buffering, int refusal) : m_mark(mark), m_buffering(buffering), m_refusal(refusal)
    {
        ++g_instances;
    }
    ~FakeStage() override
    {
        for (Frame& f : m_frames)
            delete[] f.data;
        --g_instances;
    }

    PluginErrorCodes init(const MediumDescription* medium, const InputStreamDescription*,
                          const RequestedStreamDescription* requested, const MapGeneric*) override
    {
        if (m_refusal)
            return static_cast<PluginErrorCodes>(m_refusal);
        m_requested = const_cast<RequestedStreamDescription*>(requested);
        if (m_mark == 'O' && medium) {
            std::lock_guard<std::mutex> lock(g_titleMutex);
            g_lastTitle = const_cast<MediumDescription*>(medium)->getTitle();
        }
        return PLUGIN_OK;
    }
    bool close() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }

    void getOutputStreamDescription(OutputStreamDescription* out) override
    {
        out->setType(m_requested->getType());
        copyVideo(m_requested->getVideoDescription(), out->getVideoDescription());
        copyAudio(m_requested->getAudioDescription(), out->getAudioDescription());
    }

    void write(SamplePacket* packet) override
    {
        // Our own copy with the stage's letter appended, so the trail shows
        // the path of every packet.
        const unsigned size = packet->getSize() + 1;
        auto* data = new unsigned char[size];
        if (packet->getSize())
            std::memcpy(data, packet->getData(), packet->getSize());
        data[size - 1] = static_cast<unsigned char>(m_mark);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back({packet->getType(), data, size, packet->getTime(), packet->getDuration()});
        packet->release();
    }
    void resetPosition(uint64_t) override {}

    bool readFrame(PACKETTYPE& type, unsigned char*& data, unsigned int& size, uint64_t& time, uint64_t& duration,
                   void*& context, bool& flag) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_frames.empty() || (m_buffering && m_frames.size() < 2))
            return false;
        const Frame f = m_frames.front();
        m_frames.pop_front();
        type = f.type;
        data = f.data;
        size = f.size;
        time = f.time;
        duration = f.duration;
        context = nullptr;
        flag = false;
        return true;
    }
    void freeFrame(unsigned char* data, void*) override { delete[] data; }

private:
    char m_mark;
    bool m_buffering;
    int m_refusal;
    RequestedStreamDescription* m_requested{nullptr};
    std::mutex m_mutex;
    std::deque<Frame> m_frames;
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) int FakeAdaptationInstances() { return g_instances.load(); }
__attribute__((visibility("default"))) const char* FakeAdaptationLastTitle()
{
    static std::string copy;
    std::lock_guard<std::mutex> lock(g_titleMutex);
    copy = g_lastTitle;
    return copy.c_str();
}

__attribute__((visibility("default"))) TranscoderPluginInterface* TranscoderPluginFactory(const char* name)
{
    if (!name)
        return nullptr;
    const std::string n = name;
    if (n == "FakeRescale")
        return new FakeStage('R', false, 0);
    if (n == "FakeCrop")
        return new FakeStage('C', false, 0);
    if (n == "FakeOverlay")
        return new FakeStage('O', false, 0);
    if (n == "FakeResampler")
        return new FakeStage('A', false, 0);
    if (n == "FakeBuffering")
        return new FakeStage('B', true, 0);
    if (n == "FakeRefusing")
        return new FakeStage('X', false, 7);
    return nullptr;
}
}
