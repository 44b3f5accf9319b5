// FileSink.so's one export: the factory the engine's plug-in loader calls.

#include "kiv/filesink/FileSinkPlugin.h"

#include <new>

extern "C" __attribute__((visibility("default"))) kiv::streamer::OutputPluginInterface*
OutputPluginFactory(const char* /*name*/)
{
    return new (std::nothrow) kiv::filesink::FileSinkPlugin();
}
