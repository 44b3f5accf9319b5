#pragma once
// Channel lists written by hand: rows of named fields under
// iTVListing/resultset, with the list's date.

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

using ChannelRow = std::vector<std::pair<std::string, std::string>>;

/// The text of a list; values are written as they stand (escape them).
inline std::string channelList(const std::string& date, const std::vector<ChannelRow>& rows,
                               const std::string& root = "iTVListing")
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">\n<date>" + date +
                       "</date>\n<resultset>\n";
    for (const ChannelRow& row : rows) {
        text += "<row>";
        for (const auto& [name, value] : row)
            text += "<field name=\"" + name + "\">" + value + "</field>";
        text += "</row>\n";
    }
    return text + "</resultset>\n</" + root + ">\n";
}

/// The list file of the data folder.
inline std::string channelListPath()
{
    return kiv::platform::wideToFileName(std::wstring(CFileTools::getDataFolder())) + "/iTVListing.xml";
}

inline void writeChannelList(const std::string& text)
{
    std::ofstream(channelListPath(), std::ios::binary) << text;
}

inline ChannelRow channel(const std::string& id, const std::string& type, const std::string& title,
                          const std::string& format = "m")
{
    return {{"id", id},
            {"path", "http://stream.example/" + id},
            {"title", title},
            {"country", "FR"},
            {"mediaType", type},
            {"streamFormat", format}};
}
