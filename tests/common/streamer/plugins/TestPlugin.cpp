// A plug-in module for the registry tests, built once per case:
// TEST_PLUGIN_FACTORY 1 exports the three factories, which create an
// instance for any name but "unknown"; 0 exports none; 2 exports factories
// that always answer null.

#include "kiv/streamer/InputPluginBase.h"
#include "kiv/streamer/OutputPluginInterface.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include <atomic>
#include <cstring>

using namespace kiv::streamer;

namespace {

// Shared by all three classes below, so it returns to 0 only when the inputs, transcoders and
// outputs made by this module have all been deleted.
std::atomic<int> g_live{0};

// Accepts any medium but has no frame to give: readFrame returns false from the first call. What
// it does not override comes from InputPluginBase.
class TestInput : public InputPluginBase {
public:
    TestInput() { ++g_live; }
    ~TestInput() override { --g_live; }
    void getOutputStreamDescription(OutputStreamDescription*) override {}
    bool readFrame(PACKETTYPE&, unsigned char*&, unsigned int&, uint64_t&, uint64_t&, void*&, bool&) override
    {
        return false;
    }
    void freeFrame(unsigned char*, void*) override {}
    bool open(const MediumDescription*, Error*) override { return true; }
    bool updateMedium(const MediumDescription*, Error*) override { return true; }
    PluginErrorCodes getPosition(uint64_t& position) override
    {
        // A fixed value other than zero, so a caller can see that the result came through the
        // reference.
        position = 1234;
        return PLUGIN_OK;
    }
    PluginErrorCodes setTimePosition(uint64_t) override { return PLUGIN_OK; }
    PluginErrorCodes resetPosition(uint64_t) override { return PLUGIN_OK; }
    bool setVideoDecodingMode(DecodingMode::DecodingMode) override { return true; }
};

// Succeeds at init, start, stop and close without producing a frame, which is enough to exercise
// loading and lifetime.
class TestTranscoder : public TranscoderPluginInterface {
public:
    TestTranscoder() { ++g_live; }
    ~TestTranscoder() override { --g_live; }
    void getOutputStreamDescription(OutputStreamDescription*) override {}
    bool readFrame(PACKETTYPE&, unsigned char*&, unsigned int&, uint64_t&, uint64_t&, void*&, bool&) override
    {
        return false;
    }
    void freeFrame(unsigned char*, void*) override {}
    void write(SamplePacket*) override {}
    void resetPosition(uint64_t) override {}
    PluginErrorCodes init(const MediumDescription*, const InputStreamDescription*, const RequestedStreamDescription*,
                          const MapGeneric*) override
    {
        return PLUGIN_OK;
    }
    bool close() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
};

class TestOutput : public OutputPluginInterface {
public:
    TestOutput() { ++g_live; }
    ~TestOutput() override { --g_live; }
    void write(SamplePacket*) override {}
    void resetPosition(uint64_t) override {}
    PluginErrorCodes init(int, StreamerEngine*, const MediumDescription*, const InputStreamDescription*,
                          const RequestedStreamDescription*, const MapGeneric*) override
    {
        return PLUGIN_OK;
    }
    bool close() override { return true; }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool abort() override { return true; }
    int getPort() override { return 8123; }
};

// Common body of the three factories. With TEST_PLUGIN_FACTORY at 2 it answers null for any name;
// at 1 "unknown" and a null name give null, while a name such as "abc" gives a new T. The null
// test must stay ahead of strcmp, which needs a real string.
template <typename T>
T* make(const char* name)
{
    if (TEST_PLUGIN_FACTORY == 2 || !name || std::strcmp(name, "unknown") == 0)
        return nullptr;
    // The caller owns the object; g_live stays raised until it is deleted.
    return new T;
}

} // namespace

extern "C" {

/// Instances of this module still alive.
__attribute__((visibility("default"))) int TestPluginLiveInstances() { return g_live.load(); }

#if TEST_PLUGIN_FACTORY != 0
// At 0 these three symbols do not exist, so looking them up fails, which differs from 2, where
// they are found but return null. The instance counter sits outside the condition and is exported
// in each build. C linkage keeps the names unmangled for lookup by name.
__attribute__((visibility("default"))) InputPluginInterface* InputPluginFactory(const char* name)
{
    return make<TestInput>(name);
}
__attribute__((visibility("default"))) TranscoderPluginInterface* TranscoderPluginFactory(const char* name)
{
    return make<TestTranscoder>(name);
}
__attribute__((visibility("default"))) OutputPluginInterface* OutputPluginFactory(const char* name)
{
    return make<TestOutput>(name);
}
#endif
}
