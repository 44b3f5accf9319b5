#pragma once
// The main window wired to a navigator of its own, as the program wires it.

#include "kiv/controlpanel/KContent.h"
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
    /// The process-wide pages outlive the window: the one shown leaves it
    /// instead of being deleted with it.
    ~WiredMainWindow()
    {
        for (KContent* page : window.contentArea()->findChildren<KContent*>(QString(), Qt::FindDirectChildrenOnly))
            page->setParent(nullptr);
    }
    KMainWindow window;
    KScreenNavigator navigator;
};
