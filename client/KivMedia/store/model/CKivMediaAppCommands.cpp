// The path change that the folder monitors push, and the monitoring setting.
#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/PropertyQueue.h"

#include "kiv/foundation/CRegistry.h"

bool CKivMediaApp::readMonitoringSetting()
{
    std::wstring value;
    if (!CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\Config", L"kivMedia.monitoring.enabled", value))
        return true;
    return value != L"false";
}

int32_t CKivMediaApp::changeMediumPath(const std::wstring& oldPath, const std::wstring& newPath)
{
    pushPropertyQueue({{L"CHANGE_MEDIUMPATH", L"CHANGE_MEDIUMPATH"}, {L"oldPath", oldPath}, {L"newPath", newPath}});
    // Committed at once: a rename is seen by clients without waiting for the
    // next batch.
    queueCommit();
    return 0;
}
