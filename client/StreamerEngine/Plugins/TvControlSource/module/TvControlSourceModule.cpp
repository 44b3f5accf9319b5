// The TV input module's one entry point: a new plug-in object for the
// engine, whatever the name asked for.
#include "kiv/tvcontrolsource/TvControlSourcePlugin.h"

#include <new>

extern "C" {

__attribute__((visibility("default"))) kiv::streamer::InputPluginInterface* InputPluginFactory(const char*)
{
    try {
        return new TvControlSourcePlugin();
    } catch (...) {
        return nullptr;
    }
}
}
