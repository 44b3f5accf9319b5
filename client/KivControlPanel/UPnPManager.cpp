#include "kiv/controlpanel/UPnPManager.h"

int UPnPManager::getUPnPSpeed() const
{
    return m_registry.getUPnPSpeed();
}

void UPnPManager::setUPnPSpeed(int speed) const
{
    m_registry.setUPnPSpeed(speed);
}
