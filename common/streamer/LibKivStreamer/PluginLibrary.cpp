/*
 * Loads plug-in modules from shared objects, makes plug-in objects through their exported
 * factories, and counts how often each module is in use. The three create methods share
 * createPlugin, which gets the module from loadLibrary. Each successful load has to be matched by
 * one releasePluginModule, which the destructor calls for the module it holds. The counts sit in
 * one table for the whole process, and its lock is held while loading, releasing or counting.
 */
#include "kiv/streamer/PluginLibrary.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PLocker.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/foundation/StringCompareNoCase.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <dlfcn.h>

namespace kiv::streamer {

namespace {

using platform::fileNameToWide;
using platform::wideToFileName;

const wchar_t* const kRankKey = L"Software\\Dorvane\\Kiv\\KivStreamer";
/// The one plug-in whose module is unloaded: its code must not linger once
/// its devices are let go.
const wchar_t* const kUnloadedPlugin = L"TvControlSource";
constexpr int kUnloadDelayMs = 1000;

PLocker<std::map<PluginModule, int>>& moduleTable()
{
    // Built on the first call, which the language makes thread-safe, so it is ready however early
    // a module is loaded.
    static PLocker<std::map<PluginModule, int>> table;
    return table;
}

// "/a/b.so" gives "/a", "/b.so" gives "/", and a bare "b.so" gives ".".
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::wstring loaderError()
{
    const char* error = dlerror();
    return fileNameToWide(error ? error : "");
}

/// The three create operations differ only in the factory and their names.
template <typename Interface>
int createPlugin(const char* factoryName, const wchar_t* operation, const std::wstring& path,
                 const std::wstring& name, std::shared_ptr<Interface>& plugin, PluginModule& module)
{
    module = PluginLibrary::loadLibrary(path);
    if (!module)
        return kPluginLoadFailed;
    using Factory = Interface* (*)(const char*);
    // From here on a failure leaves module set and counted, so it still has to be released
    // although no plug-in comes back.
    auto factory = reinterpret_cast<Factory>(dlsym(module, factoryName));
    if (!factory) {
        logDebug(L"PluginLibrary::%ls : factory not found! %ls", operation, path.c_str());
        return kPluginFactoryFailed;
    }
    // The object's code lies in the module, so the object must be gone before the module is
    // unloaded.
    plugin.reset(factory(wideToUtf8(name).c_str()));
    if (!plugin) {
        logDebug(L"PluginLibrary::%ls : factory failed! %ls", operation, path.c_str());
        return kPluginFactoryFailed;
    }
    return kPluginCreated;
}

} // namespace

PluginLibrary::PluginLibrary(PluginType type, std::wstring folder) : folder(std::move(folder)), type(type) {}

PluginLibrary::~PluginLibrary()
{
    if (!module)
        return;
    // The name is compared without regard to letter case. The wait comes before the release, so
    // other threads can use the module table meanwhile.
    const bool free = stringCompareNoCase(name.c_str(), kUnloadedPlugin) == 0;
    if (free)
        std::this_thread::sleep_for(std::chrono::milliseconds(kUnloadDelayMs));
    releasePluginModule(module, free);
}

PluginModule PluginLibrary::loadLibrary(const std::wstring& path)
{
    auto& table = moduleTable();
    PScopedLock guard(table);
    const std::string file = wideToFileName(path) + ".so";
    char resolved[PATH_MAX];
    // Fails when the file does not exist. Symbolic links are resolved here, so the checks below
    // and dlopen work on the real file and its real folder.
    if (!realpath(file.c_str(), resolved)) {
        logWarn(L"Failed to load %ls: %ls", fileNameToWide(file).c_str(),
                fileNameToWide(std::strerror(errno)).c_str());
        logError(L"PluginLibrary::loadLibrary : load failed %ls", path.c_str());
        return nullptr;
    }
    if (!platform::isTrustedPath(resolved) || !platform::isTrustedPath(folderOf(resolved))) {
        logWarn(L"Skipped plug-in %ls: it or its folder is writable by group or others, or owned by another user",
                fileNameToWide(resolved).c_str());
        return nullptr;
    }
    // Plug-ins are linked with the run path $ORIGIN, so libraries beside the
    // plug-in are found first.
    dlerror();
    // RTLD_NOW makes a missing symbol fail here instead of at a later call. RTLD_LOCAL keeps the
    // factory names, which are the same in different plug-ins, out of the global scope.
    PluginModule module = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        logWarn(L"Failed to load %ls: %ls", fileNameToWide(file).c_str(), loaderError().c_str());
        logError(L"PluginLibrary::loadLibrary : load failed %ls", path.c_str());
        return nullptr;
    }
    // A module new to the table starts at 0. dlopen returns the same handle for a file that is
    // already loaded, so a second load finds 1, gives its extra reference back and leaves the
    // count at 2.
    int& count = table.get()[module];
    // The table holds one loader reference per module, so that unloading at
    // a count of 0 really unmaps it.
    if (count > 0)
        dlclose(module);
    ++count;
    return module;
}

// Takes one use away and ignores a module that is not in the table. After two loads the first
// release stops at 1, and the second reaches 0 and removes the entry.
void releasePluginModule(PluginModule module, bool free)
{
    auto& table = moduleTable();
    PScopedLock guard(table);
    auto entry = table.get().find(module);
    if (entry == table.get().end())
        return;
    if (--entry->second > 0)
        return;
    // Without free the entry goes but the module stays mapped, so pointers into its code remain
    // valid.
    table.get().erase(entry);
    if (free)
        dlclose(module);
}

int pluginModuleCount(PluginModule module)
{
    auto& table = moduleTable();
    PScopedLock guard(table);
    auto entry = table.get().find(module);
    // Looks the module up with find, because the index operator would add an entry for an unknown
    // one.
    return entry == table.get().end() ? 0 : entry->second;
}

int PluginLibrary::createInputPlugin(const std::wstring& path, const std::wstring& name,
                                     std::shared_ptr<InputPluginInterface>& plugin, PluginModule& module)
{
    return createPlugin("InputPluginFactory", L"createInputPlugin", path, name, plugin, module);
}

int PluginLibrary::createTranscoderPlugin(const std::wstring& path, const std::wstring& name,
                                          std::shared_ptr<TranscoderPluginInterface>& plugin, PluginModule& module)
{
    return createPlugin("TranscoderPluginFactory", L"createTranscoderPlugin", path, name, plugin, module);
}

int PluginLibrary::createOutputPlugin(const std::wstring& path, const std::wstring& name,
                                      std::shared_ptr<OutputPluginInterface>& plugin, PluginModule& module)
{
    return createPlugin("OutputPluginFactory", L"createOutputPlugin", path, name, plugin, module);
}

// Looks under the subkey for this plug-in type for a value named after the plug-in. An unknown
// type or a missing value gives -1, which a caller can tell from a stored rank of 0.
int PluginLibrary::readRegistryRank() const
{
    const wchar_t* kind = nullptr;
    switch (type) {
    case PLUGIN_TYPE_INPUT: kind = L"Input"; break;
    case PLUGIN_TYPE_OUTPUT: kind = L"Output"; break;
    case PLUGIN_TYPE_TRANSCODER: kind = L"Transcoder"; break;
    default: return -1;
    }
    DWORD rank = 0;
    if (!readRegistryDWORD(std::wstring(kRankKey) + L"\\" + kind, name, rank))
        return -1;
    return static_cast<int>(rank);
}

} // namespace kiv::streamer
