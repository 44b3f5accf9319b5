#include "kiv/launcher/PreferencesManager.h"

bool PreferencesManager::isAutoStartEnabled() const
{
    return startsByTask() ? m_tasks.isVistaStartupEnabled() : m_registry.isAutoStartEnabled();
}

void PreferencesManager::enableAutoStart(bool enable) const
{
    if (startsByTask())
        m_tasks.enableVistaStartup(enable);
    else
        m_registry.setRunAtLogon(enable);
}
