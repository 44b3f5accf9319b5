#pragma once
// The main window wired to a navigator of its own, as the program wires it.

#include "kiv/controlpanel/KMainWindow.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KTitleBar.h"

#include <QToolButton>

struct WiredMainWindow {
    WiredMainWindow() : window(QStringLiteral("mainWindow"), QStringLiteral("Kiv Control Panel"))
    {
        navigator.setTitleBar(window.titleBar());
        navigator.setContainer(window.contentArea());
        navigator.setBackButton(window.titleBar()->backButton());
        navigator.setTitleLabel(window.titleBar()->titleLabel());
        window.setNavigator(&navigator);
    }
    KMainWindow window;
    KScreenNavigator navigator;
};
