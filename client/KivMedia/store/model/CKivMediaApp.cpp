#include "kiv/store/CKivMediaApp.h"

#include "kiv/store/CUpgrade.h"

CKivMediaApp::CKivMediaApp() = default;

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
