#include "CNullGrabber.h"

#include "kiv/guide/GuideFiles.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <filesystem>
#include <system_error>

namespace kiv::guide {

std::string CNullGrabber::baseFolder()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_baseFolder.empty()) {
        try {
            m_baseFolder = platform::wideToUtf8(CFileTools::getDataFolder()) + "/KivTV";
            std::error_code ignored;
            std::filesystem::create_directories(m_baseFolder, ignored);
        } catch (const std::exception&) {
            m_baseFolder = ".";
        }
    }
    return m_baseFolder;
}

std::string CNullGrabber::lineupFolder(const std::string& type)
{
    const std::string folder = baseFolder() + "/Data/" + type;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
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
