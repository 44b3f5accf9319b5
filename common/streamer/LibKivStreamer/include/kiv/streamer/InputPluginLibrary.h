#pragma once

#include "kiv/streamer/PluginLibrary.h"

#include <utility>

namespace kiv::streamer {

/// A record of an input plug-in, with the instance it created.
class KIV_STREAMER_API InputPluginLibrary : public PluginLibrary {
public:
    explicit InputPluginLibrary(std::wstring folder) : PluginLibrary(PLUGIN_TYPE_INPUT, std::move(folder)) {}
    /// Drops the instance before the base releases its module.
    ~InputPluginLibrary() override { plugin.reset(); }

    /// Creates the instance once; the create operation's result.
    int create() { return createInputPlugin(libraryPath, name, plugin, module); }
    std::shared_ptr<InputPluginInterface> getPlugin() const { return plugin; }

    std::shared_ptr<InputPluginInterface> plugin;
};

} // namespace kiv::streamer
