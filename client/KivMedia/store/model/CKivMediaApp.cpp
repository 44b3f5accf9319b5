#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CUpgrade.h"

#include "kiv/foundation/CRegistry.h"

CKivMediaApp::CKivMediaApp()
{
    DWORD autoTags = 0;
    m_autoTags = readRegistryDWORD(L"Software\\Dorvane\\Kiv\\KivMedia", L"autoTags", autoTags) && autoTags != 0;
}

CKivMediaApp::~CKivMediaApp() = default;

std::shared_ptr<CUpgrade> CKivMediaApp::getUpgrade() const
{
    std::lock_guard<std::mutex> lock(m_upgradeLock);
    return m_upgrade;
}

std::shared_ptr<CUpgrade> CKivMediaApp::newUpgrade()
{
    // The caller keeps its own reference: a later build may replace the
    // member while this upgrade still runs.
    auto upgrade = std::make_shared<CUpgrade>(this);
    std::lock_guard<std::mutex> lock(m_upgradeLock);
    m_upgrade = upgrade;
    return upgrade;
}
