#include "kiv/tvxml/LineupTypes.h"

#include <strings.h>

namespace kiv::tvxml {

const std::vector<std::string>& lineupFolders()
{
    static const std::vector<std::string> folders{"ATSC", "Analog"};
    return folders;
}

bool isDigitalLineup(const std::string& name)
{
    for (const char* digital : {"ATSC", "tv.channel.atsc", "video/x-tv-atsc"})
        if (::strcasecmp(name.c_str(), digital) == 0)
            return true;
    return false;
}

std::wstring channelMimeType(const std::string& name)
{
    return isDigitalLineup(name) ? L"video/x-tv-atsc" : L"video/x-tv";
}

std::wstring grabberChannelType(const std::string& name)
{
    return isDigitalLineup(name) ? L"tv.channel.atsc" : L"tv.channel.analog";
}

std::string lineupOfMediaType(const std::wstring& mediaType)
{
    if (mediaType == L"tv.channel.atsc")
        return "ATSC";
    if (mediaType == L"tv.channel.analog")
        return "Analog";
    if (mediaType == L"tv.channel.dvbt")
        return "DVBT";
    return {};
}

const wchar_t* providerSettingName(const std::string& name)
{
    return isDigitalLineup(name) ? L"TitansDigitalProvider" : L"TitanAnalogProvider";
}

} // namespace kiv::tvxml
