// The overlay module's entry point: one transcoder, whatever name is asked for.
#include "kiv/overlayfilter/OverlayFilterPlugin.h"

#include <new>

extern "C" {

__attribute__((visibility("default"))) kiv::streamer::TranscoderPluginInterface* TranscoderPluginFactory(const char*)
{
    return new (std::nothrow) kiv::streamer::OverlayFilterPlugin();
}
}
