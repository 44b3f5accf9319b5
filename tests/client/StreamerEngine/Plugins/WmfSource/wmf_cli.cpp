// Plays a medium through the built WmfSource.so (loaded as the engine loads
// it, by its one export) and prints what came out:
// "video N audio M codec C last T".
#include "kiv/streamer/ErrorInternal.h"
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/MediumDescriptionInternal.h"
#include "kiv/streamer/StreamDescriptionInternal.h"

#include <dlfcn.h>

#include <cstdio>
#include <memory>

using namespace kiv::streamer;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WmfSource.so MEDIUM\n", argv[0]);
        return 2;
    }
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    using Factory = InputPluginInterface* (*)(const char*);
    auto factory = module ? reinterpret_cast<Factory>(::dlsym(module, "InputPluginFactory")) : nullptr;
    if (!factory) {
        std::fprintf(stderr, "no factory: %s\n", ::dlerror());
        return 1;
    }
    std::unique_ptr<InputPluginInterface> source(factory("WmfSource"));
    MediumDescriptionInternal medium(argv[2]);
    ErrorInternal error;
    if (!source->open(&medium, &error)) {
        std::fprintf(stderr, "open failed: %d %s\n", error.getCode(), error.getMessage());
        return 1;
    }
    OutputStreamDescriptionInternal in;
    source->getInputStreamDescription(&in);
    source->start();
    unsigned video = 0, audio = 0;
    int last = -1;
    for (unsigned reads = 0; reads < 100000; ++reads) {
        PACKETTYPE type{};
        unsigned char* data = nullptr;
        unsigned size = 0;
        uint64_t time = 0, duration = 0;
        void* context = nullptr;
        bool flag = false;
        if (!source->readFrame(type, data, size, time, duration, context, flag))
            break;
        last = type;
        video += type == VIDEO ? 1 : 0;
        audio += type == AUDIO ? 1 : 0;
        source->freeFrame(data, context);
        if (type == END)
            break;
    }
    source->stop();
    source->close();
    std::printf("video %u audio %u codec %s last %d\n", video, audio, in.getVideoDescription()->getCodec(), last);
    source.reset();
    return 0;
}
