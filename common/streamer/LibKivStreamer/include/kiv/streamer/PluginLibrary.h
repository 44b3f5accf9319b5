#pragma once
// One plug-in as its folder's "plugin.xml" describes it, and the loading of
// its module. Modules are counted in one process-wide table; once loaded a
// module stays for the process, except the TV-control plug-in's, which is
// unloaded a second after its last record goes.

#include "kiv/streamer/CapabilitySet.h"
#include "kiv/streamer/Export.h"
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/OutputPluginInterface.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include <list>
#include <memory>
#include <string>

namespace kiv::streamer {

/// The plug-in kinds of "plugin.xml".
enum PluginType : int32_t {
    PLUGIN_TYPE_NONE = 0,
    PLUGIN_TYPE_INPUT = 1,
    PLUGIN_TYPE_OUTPUT = 2,
    PLUGIN_TYPE_TRANSCODER = 3,
};

/// The results of the create operations.
constexpr int kPluginCreated = 0;
constexpr int kPluginFactoryFailed = 2;
constexpr int kPluginLoadFailed = 404;

/// The module handle of a loaded plug-in.
using PluginModule = void*;

/// A plug-in record. Whoever receives records owns them and deletes each one
/// it does not keep; the record owns its instance and its module reference.
class KIV_STREAMER_API PluginLibrary {
public:
    PluginLibrary(PluginType type, std::wstring folder);
    /// Releases the module (after the subclass dropped its instance).
    virtual ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    /// Loads "<path>.so" (only when it and its folder are trusted) and counts
    /// it in the module table; null on failure.
    static PluginModule loadLibrary(const std::wstring& path);
    /// 0 with plugin and module set, 404 when the module did not load, 2 when
    /// the factory is missing or returned null (the module stays counted).
    static int createInputPlugin(const std::wstring& path, const std::wstring& name,
                                 std::shared_ptr<InputPluginInterface>& plugin, PluginModule& module);
    static int createTranscoderPlugin(const std::wstring& path, const std::wstring& name,
                                      std::shared_ptr<TranscoderPluginInterface>& plugin, PluginModule& module);
    static int createOutputPlugin(const std::wstring& path, const std::wstring& name,
                                  std::shared_ptr<OutputPluginInterface>& plugin, PluginModule& module);

    /// The DWORD named after the plug-in under the rank key of its kind; -1
    /// when the value is missing, not a DWORD, or the kind is unknown.
    int readRegistryRank() const;

    std::wstring getName() const { return name; }
    PluginType getType() const { return type; }

    std::wstring folder;
    std::wstring name;
    /// folder + "/" + the attribute "file"; the module is this with ".so".
    std::wstring libraryPath;
    std::wstring version;
    PluginModule module{nullptr};
    PluginType type{PLUGIN_TYPE_NONE};
    CapabilitySet inputCapabilities;
    CapabilitySet outputCapabilities;
    std::list<std::wstring> extraCapabilities;
};

/// Removes one count of module; at 0 the entry goes and, when free is set,
/// the module is unloaded.
KIV_STREAMER_API void releasePluginModule(PluginModule module, bool free);
/// The count of module in the table; 0 when absent.
KIV_STREAMER_API int pluginModuleCount(PluginModule module);

} // namespace kiv::streamer
