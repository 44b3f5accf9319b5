#include "kiv/controlpanel/ControlPanelResources.h"

#include <QFile>

static void registerControlPanelResources()
{
    Q_INIT_RESOURCE(KivControlPanel);
    Q_INIT_RESOURCE(KivControlPanelPages);
}

namespace kiv::controlpanel {

void initResources()
{
    static const bool registered = (registerControlPanelResources(), true);
    (void)registered;
}

QString applicationStyleSheet()
{
    initResources();
    QFile file(QStringLiteral(":/qss/kiv.qss"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace kiv::controlpanel
