// WmfSource.so's one export: the plug-in for any name.
#include "kiv/wmfsource/WmfSource.h"

#include <new>

extern "C" __attribute__((visibility("default"))) kiv::streamer::InputPluginInterface* InputPluginFactory(const char*)
{
    return new (std::nothrow) kiv::wmfsource::WmfSource();
}
