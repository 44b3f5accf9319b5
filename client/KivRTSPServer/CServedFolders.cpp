#include "kiv/rtsp/CServedFolders.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace {
std::string realPath(const std::string& path)
{
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::string();
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}
} // namespace

std::vector<std::string> CServedFolders::defaultRecordingFolders()
{
    // The same places the recorder gives its recordings when no other folder is set.
    const std::string documents =
        kiv::platform::wideToFileName(CFileTools::expandSpecialFolder(L"%COMMON_DOCUMENTS%"));
    // Unexpanded (no such folder here) it is no place at all.
    if (documents.empty() || documents[0] != '/')
        return {};
    return {documents + "/Recorded TV", documents + "/Recorded Audio"};
}

std::string CServedFolders::realPathInside(const std::string& path) const
{
    const std::string file = realPath(path);
    if (file.empty())
        return std::string();
    for (const std::string& folder : m_folders) {
        // A relative folder would be read against whatever the working folder is.
        if (folder.empty() || folder[0] != '/')
            continue;
        std::string real = realPath(folder);
        if (real.empty())
            continue;
        if (real.back() != '/')
            real += '/';
        if (file.size() > real.size() && file.compare(0, real.size(), real) == 0)
            return file;
    }
    return std::string();
}
