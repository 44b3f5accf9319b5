// CaptionSource.so's one export: the plug-in for any name.
#include "kiv/captionsource/CaptionSourcePlugin.h"

#include <new>

extern "C" __attribute__((visibility("default"))) kiv::streamer::InputPluginInterface* InputPluginFactory(const char*)
{
    return new (std::nothrow) kiv::streamer::CaptionSourcePlugin();
}
