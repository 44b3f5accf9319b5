// The capture plug-in module's one entry point: a new plug-in object for the
// engine, whatever the name asked for.
#include "kiv/tunercapture/PredefinedTunerPlugin.h"

#include <new>

extern "C" {

__attribute__((visibility("default"))) kiv::streamer::InputPluginInterface* InputPluginFactory(const char*)
{
    try {
        return new PredefinedTunerPlugin();
    } catch (...) {
        return nullptr;
    }
}
}
