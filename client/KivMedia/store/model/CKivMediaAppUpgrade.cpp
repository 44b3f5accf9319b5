// What the version upgrade of the databases remembers for one start of the
// application: the files already formatted and the control panel's start.

#include "kiv/store/CKivMediaApp.h"

bool CKivMediaApp::claimFormatting(const std::wstring& login)
{
    std::lock_guard<std::mutex> lock(m_formatLock);
    return m_formattedLogins.insert(login).second;
}

bool CKivMediaApp::claimIndexingPanel()
{
    std::lock_guard<std::mutex> lock(m_formatLock);
    const bool first = !m_indexingPanelStarted;
    m_indexingPanelStarted = true;
    return first;
}
