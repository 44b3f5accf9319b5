#pragma once
// Finding, reading and ordering plug-ins. Each plug-in lives in a folder of
// its own below the plug-ins folder ("<working directory>/Plugins", or the
// override folder itself), described by the folder's "plugin.xml". Every
// call scans the folders and reads the descriptions again; nothing is cached.

#include "kiv/streamer/Export.h"
#include "kiv/streamer/InputPluginLibrary.h"
#include "kiv/streamer/OutputPluginLibrary.h"
#include "kiv/streamer/PluginLibrary.h"
#include "kiv/streamer/TranscoderPluginLibrary.h"

#include <list>
#include <string>

namespace kiv::streamer {

/// Plug-in records; the receiver owns them.
using PluginLibraryList = std::list<PluginLibrary*>;

/// A description file larger than this is not read (the folder adds nothing).
constexpr std::size_t kMaxPluginDescriptionBytes = 1024 * 1024;

/// Makes folder (UTF-8) the plug-ins folder, scanned as it stands. Set before
/// any pipeline is built.
KIV_STREAMER_API void setPluginsFolder(const char* folder);
/// "KSCWorkingDirectory" of the streamer key; when missing or empty, the
/// folder of the running program.
KIV_STREAMER_API std::wstring getStreamerWorkingDirectory();
/// The records of the given kind in folder order; an empty list without a
/// plug-ins folder or sub-folders.
KIV_STREAMER_API PluginLibraryList findPluginLibraries(int type);
/// One record per plug-in element of the folder's "plugin.xml", of every
/// kind; empty when the file is missing, malformed, too large or rootless.
KIV_STREAMER_API PluginLibraryList loadPluginDescription(const std::wstring& folder);
/// The records in rank order: ranks above 0 first in increasing order (the
/// first record met keeps a rank), then the others in list order.
KIV_STREAMER_API PluginLibraryList rankPluginLibraries(const PluginLibraryList& libraries);
/// first ranked, then second ranked.
KIV_STREAMER_API PluginLibraryList rankPluginGroups(const PluginLibraryList& first, const PluginLibraryList& second);

} // namespace kiv::streamer
