// The codec plug-in module's two entry points: the one input plug-in for any
// name, and the transcoders by their exact names (case and blanks count).
#include "kiv/codecplugins/FFMpegAudioResampler.h"
#include "kiv/codecplugins/FFMpegDecoder.h"
#include "kiv/codecplugins/FFMpegDemuxer.h"
#include "kiv/codecplugins/FFMpegEncoder.h"
#include "kiv/codecplugins/FFMpegInput.h"

#include <cstring>
#include <new>

using namespace kiv::codecplugins;
using kiv::streamer::InputPluginInterface;
using kiv::streamer::TranscoderPluginInterface;

namespace {

template <typename T>
TranscoderPluginInterface* make()
{
    return new (std::nothrow) T();
}

struct TranscoderEntry {
    const char* name;
    TranscoderPluginInterface* (*create)();
};

const TranscoderEntry kTranscoders[] = {
    {"FFMpegDecoder", &make<FFMpegDecoder>},
    {"FFMpegDemuxer", &make<FFMpegDemuxer>},
    {"FFMpegEncoder", &make<FFMpegEncoder>},
    {"FFMpegAudioResampler", &make<FFMpegAudioResampler>},
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) InputPluginInterface* InputPluginFactory(const char*)
{
    return new (std::nothrow) FFMpegInput();
}

__attribute__((visibility("default"))) TranscoderPluginInterface* TranscoderPluginFactory(const char* name)
{
    if (!name)
        return nullptr;
    for (const TranscoderEntry& entry : kTranscoders)
        if (std::strcmp(name, entry.name) == 0)
            return entry.create();
    return nullptr;
}
}
