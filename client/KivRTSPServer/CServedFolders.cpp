#include "kiv/rtsp/CServedFolders.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/FileAccessGuard.h"
#include "kiv/foundation/SystemFolders.h"
#include "kiv/platform/Text.h"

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
    const std::string file = FileAccessGuard::realPath(path);
    // The folders come from other processes' answers; the system's folders
    // and the private state stay closed whatever those answers say.
    return FileAccessGuard::isInside(file, m_folders) && !SystemFolders::refusesFile(file) ? file : std::string();
}
