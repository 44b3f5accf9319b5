#include "kiv/foundation/RecordingFolders.h"

#include "kiv/foundation/CFileTools.h"

namespace kiv::foundation {

std::vector<std::wstring> defaultRecordingFolders()
{
    std::wstring documents = CFileTools::expandSpecialFolder(L"%COMMON_DOCUMENTS%");
    // Unexpanded (no such folder here) it is no place at all.
    if (documents.rfind(L'/', 0) != 0)
        return {};
    while (documents.size() > 1 && documents.back() == L'/')
        documents.pop_back();
    return {documents + L"/Recorded TV", documents + L"/Recorded Audio"};
}

} // namespace kiv::foundation
