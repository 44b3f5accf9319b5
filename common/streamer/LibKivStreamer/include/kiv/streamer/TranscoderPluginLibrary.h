#pragma once

#include "kiv/streamer/PluginLibrary.h"

#include <utility>

namespace kiv::streamer {

/// A record of a transcoder plug-in, with the instance it created.
class KIV_STREAMER_API TranscoderPluginLibrary : public PluginLibrary {
public:
    explicit TranscoderPluginLibrary(std::wstring folder) : PluginLibrary(PLUGIN_TYPE_TRANSCODER, std::move(folder)) {}
    /// Drops the instance before the base releases its module.
    ~TranscoderPluginLibrary() override { plugin.reset(); }

    /// Creates the instance once; the create operation's result.
    int create() { return createTranscoderPlugin(libraryPath, name, plugin, module); }
    std::shared_ptr<TranscoderPluginInterface> getPlugin() const { return plugin; }

    std::shared_ptr<TranscoderPluginInterface> plugin;
};

} // namespace kiv::streamer
