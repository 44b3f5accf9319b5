#pragma once
// Finds the widgets: every sub-folder of the folder "Zumlets" beside the
// program (names starting with '.' left out, in name order) with a
// descriptor "zumlet.xml" whose root is "zumlet".

#include "kiv/zumlet/ZumletDriver.h"

#include <map>
#include <memory>
#include <string>

namespace kiv::zumlet {

using ZumletMap = std::map<std::string, std::shared_ptr<ZumletDriver>>;

/// The program's folder joined with "Zumlets".
std::string zumletFolder();
/// The widgets of zumletFolder() that load and open, by id (UTF-8); a later
/// folder with the same id replaces an earlier one.
ZumletMap loadZumlets();
/// The same for the widgets of folder.
ZumletMap loadZumletsFrom(const std::string& folder);
/// A driver for the widget in folder, or null (logged) when its descriptor is
/// unusable, its id is not a safe file name, or its file leads outside folder.
std::shared_ptr<ZumletDriver> loadZumletDescriptor(const std::string& folder);

} // namespace kiv::zumlet
