#include "CNullGrabber.h"

#include "kiv/guide/GuideFiles.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

namespace kiv::guide {

std::string CNullGrabber::baseFolder()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_baseFolder.empty()) {
        try {
            // Owner-only like the rest of the data folder.
            m_baseFolder = platform::wideToUtf8(CFileTools::getDataSubFolder(L"KivTV"));
        } catch (const std::exception&) {
            m_baseFolder = ".";
        }
    }
    return m_baseFolder;
}

std::string CNullGrabber::lineupFolder(const std::string& type)
{
    const std::string folder = baseFolder() + "/Data/" + type;
    // Each level on its own, owner-only: on a fresh installation "Data" does
    // not exist yet. Without a data folder the path is used as it is and a
    // failure shows when it is written.
    try {
        CFileTools::getDataSubFolder(L"KivTV/Data");
        CFileTools::getDataSubFolder(platform::utf8ToWide("KivTV/Data/" + type));
    } catch (const std::exception&) {
    }
    return folder;
}

int CNullGrabber::setChannelList(const std::string& type, const std::map<std::wstring, std::wstring>& channels)
{
    const std::string path = lineupFolder(type) + "/channelmap.txt";
    logDebug(L"input channelListParam %d", static_cast<int>(channels.size()));
    logDebug(L"generating channel map with any leftovers");
    // No channel configuration is kept here: every channel is a leftover.
    std::wstring map;
    for (const auto& [key, text] : channels) {
        const std::size_t mark = text.find(L"/#/");
        if (mark == std::wstring::npos)
            continue;
        const std::wstring medium = text.substr(mark + 3);
        logDebug(L"medium to put in path %ls", medium.c_str());
        map += key + L"\r\n" + medium + L"\r\n";
    }
    logDebug(L"writing channel map");
    removeFile(path);
    if (!map.empty())
        writeFileAtomic(path, platform::wideToUtf8(map));
    return 0;
}

} // namespace kiv::guide
