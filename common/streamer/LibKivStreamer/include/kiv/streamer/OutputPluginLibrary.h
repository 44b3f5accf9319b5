#pragma once

#include "kiv/streamer/PluginLibrary.h"

#include <utility>

namespace kiv::streamer {

/// A record of an output plug-in, with the instance it created.
class KIV_STREAMER_API OutputPluginLibrary : public PluginLibrary {
public:
    explicit OutputPluginLibrary(std::wstring folder) : PluginLibrary(PLUGIN_TYPE_OUTPUT, std::move(folder)) {}
    /// Drops the instance before the base releases its module.
    ~OutputPluginLibrary() override { plugin.reset(); }

    /// Creates the instance once; the create operation's result.
    int create() { return createOutputPlugin(libraryPath, name, plugin, module); }
    std::shared_ptr<OutputPluginInterface> getPlugin() const { return plugin; }

    std::shared_ptr<OutputPluginInterface> plugin;
};

} // namespace kiv::streamer
