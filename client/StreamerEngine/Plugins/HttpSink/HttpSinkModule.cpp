// The module's one export: the engine's plug-in loader creates one sink per
// stream through it.
#include "httpsink/HttpSinkPlugin.h"

#include <new>

extern "C" __attribute__((visibility("default"))) kiv::streamer::OutputPluginInterface*
OutputPluginFactory(const char*)
{
    return new (std::nothrow) kiv::httpsink::HttpSinkPlugin();
}
