#pragma once
// What every widget implements, and the one export of a plug-in widget.

#include "kiv/zumlet/ZumletContent.h"
#include "kiv/zumlet/ZumletSettingsManager.h"
#include "kiv/zumlet/ZumletUrl.h"

namespace kiv::zumlet {

class ZumletInterface {
public:
    virtual ~ZumletInterface() = default;
    /// True when the widget is ready.
    virtual bool open(ZumletSettingsManager* settings) = 0;
    virtual void close() = 0;
    /// A new page made with factory, or null.
    virtual ZumletContent* getContent(ZumletUrl* url, ZumletContentFactory* factory) = 0;
    /// A new binary made with factory, or null.
    virtual ZumletBinary* getBinary(ZumletUrl* url, ZumletContentFactory* factory) = 0;
};

/// The export "ZumletPluginFactory": a new widget for the id (UTF-8), or null;
/// the runtime deletes it through its virtual destructor before unloading.
using ZumletPluginFactoryFunction = ZumletInterface* (*)(const char* zumletId);
constexpr const char* kZumletPluginFactoryName = "ZumletPluginFactory";

} // namespace kiv::zumlet

#define KIV_ZUMLET_EXPORT extern "C" __attribute__((visibility("default")))
