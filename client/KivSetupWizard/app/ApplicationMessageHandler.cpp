#include "kiv/setupwizard/app/ApplicationMessageHandler.h"

#include "kiv/foundation/CBBLog.h"

void ApplicationMessageHandler::processMessage(const QString& message)
{
    logDebug(L"[ApplicationMessageHandler::processMessage] message received: %ls", message.toStdWString().c_str());
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}
