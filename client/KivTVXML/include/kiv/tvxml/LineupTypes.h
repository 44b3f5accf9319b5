#pragma once
// The lineup types of the guide: the folder names the grabbers write
// ("ATSC", "Analog") and the one place that maps the digital lineup's
// three names to its channel mime type.

#include <string>
#include <vector>

namespace kiv::tvxml {

/// The lineup folders below "<guide folder>/Data", digital first.
const std::vector<std::string>& lineupFolders();
/// True for "ATSC", "tv.channel.atsc" and "video/x-tv-atsc" (any case).
bool isDigitalLineup(const std::string& name);
/// "video/x-tv-atsc" for the digital lineup, "video/x-tv" for any other.
std::wstring channelMimeType(const std::string& name);
/// The grabbers' wide channel type: "tv.channel.atsc" or "tv.channel.analog".
std::wstring grabberChannelType(const std::string& name);

} // namespace kiv::tvxml
