// Loads RtspSink.so as the engine does and feeds one AAC + MPEG-4 stream to
// a receiver port: rtspsink_feed_cli <module path> <port> [seconds]. Without
// seconds five samples of each go at once; with them, samples are paced in
// real time for that long.

#include "kiv/foundation/SimpleSamplePacket.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/OutputPluginInterface.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>

using namespace kiv::streamer;

namespace {

SamplePacket* sample(PACKETTYPE type, uint64_t time, uint64_t duration, bool key, uint32_t size)
{
    auto* packet = new SimpleSamplePacket();
    auto* data = new unsigned char[size ? size : 1];
    std::memset(data, 0x42, size);
    packet->set(type, data, size, time, duration, key);
    return packet;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means wrong usage; 1 means that loading, finding the factory or init failed.
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <RtspSink.so> <port> [seconds]\n", argv[0]);
        return 2;
    }
    // RTLD_NOW resolves the module's functions at load, so a missing one is reported here and not
    // at its first call.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    using Factory = OutputPluginInterface* (*)(const char*);
    // The lookup uses the plain name, so the module must export the factory with C linkage.
    auto factory = reinterpret_cast<Factory>(dlsym(module, "OutputPluginFactory"));
    if (!factory)
        return 1;
    // The plug-in's code lives in the module, which is never unloaded here, so destroying the
    // object stays possible until the program ends.
    std::unique_ptr<OutputPluginInterface> plugin(factory("RtspSink"));

    MediumDescriptionInternal medium;
    medium.setExtension("3gp");
    medium.setDuration(1000);
    InputStreamDescriptionInternal input;
    OutputStreamDescriptionInternal output;
    for (AudioPacketDescription* audio : {input.getAudioDescription(), output.getAudioDescription()}) {
        audio->setCodec("aac");
        audio->setSampleRate(22050);
        audio->setChannels(1);
        audio->setBitrate(24000);
    }
    for (VideoPacketDescription* video : {input.getVideoDescription(), output.getVideoDescription()}) {
        video->setCodec("mpeg4");
        video->setWidth(176);
        video->setHeight(144);
        video->setBitrate(128000);
    }
    // Text that is not a number becomes port 0, which init refuses.
    output.setExtraStreamValue(std::atoi(argv[2]));
    std::unique_ptr<RequestedStreamDescriptionInternal> requested(output.clone());
    if (plugin->init(17, nullptr, &medium, &input, requested.get(), nullptr) != PLUGIN_OK) {
        std::fprintf(stderr, "init failed\n");
        return 1;
    }
    plugin->start();
    const int seconds = argc == 4 ? std::atoi(argv[3]) : 0;
    // A sample lasts 40 ms, so 25 make a second: 2 seconds give 50 of each kind. Zero, a negative
    // number or text falls back to the unpaced five.
    const int count = seconds > 0 ? seconds * 25 : 5;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        // Waits for a time counted from the start, not for 40 ms after the last sample, so delays
        // do not add up; sample 25 is due at 1000 ms.
        if (seconds > 0)
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(40 * i));
        // Sample times are in microseconds and match the pacing: sample 25 has time 1,000,000.
        plugin->write(sample(AUDIO, i * 40000ULL, 40000, false, 200));
        // One key frame a second; in the short run just the first sample is one. 1500 bytes fit in
        // one datagram.
        plugin->write(sample(VIDEO, i * 40000ULL, 40000, i % 25 == 0, 1500));
    }
    // The plug-in holds back the last video sample, and this packet makes it go out before the end
    // of the feed.
    plugin->write(sample(END, kEndPacketTime, 0, false, 0));
    plugin->stop();
    plugin->close();
    plugin.reset();
    return 0;
}
