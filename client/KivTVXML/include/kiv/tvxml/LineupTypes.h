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
/// The lineup folder of a tuner's channels media type: "ATSC" for
/// "tv.channel.atsc", "Analog" for "tv.channel.analog", "DVBT" for
/// "tv.channel.dvbt" (a folder of its own, so that a DVB-T and an analog
/// tuner keep their channels apart); "" for any other text.
std::string lineupOfMediaType(const std::wstring& mediaType);
/// The registry value under which the grabbers keep the lineup's provider.
const wchar_t* providerSettingName(const std::string& name);

} // namespace kiv::tvxml
