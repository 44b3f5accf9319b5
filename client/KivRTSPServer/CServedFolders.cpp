#include "kiv/rtsp/CServedFolders.h"

#include "kiv/foundation/FileAccessGuard.h"
#include "kiv/foundation/RecordingFolders.h"
#include "kiv/foundation/SystemFolders.h"
#include "kiv/platform/Text.h"

std::vector<std::string> CServedFolders::defaultRecordingFolders()
{
    std::vector<std::string> folders;
    for (const std::wstring& folder : kiv::foundation::defaultRecordingFolders())
        folders.push_back(kiv::platform::wideToFileName(folder));
    return folders;
}

std::string CServedFolders::realPathInside(const std::string& path) const
{
    const std::string file = FileAccessGuard::realPath(path);
    // The folders come from other processes' answers; the system's folders
    // and the private state stay closed whatever those answers say.
    return FileAccessGuard::isInside(file, m_folders) && !SystemFolders::refusesFile(file) ? file : std::string();
}
