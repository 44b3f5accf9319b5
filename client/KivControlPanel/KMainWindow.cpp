#include "kiv/controlpanel/KMainWindow.h"

#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KTitleBar.h"
#include "kiv/controlpanel/Overlay.h"

#include <QCloseEvent>
#include <QVBoxLayout>

KMainWindow::KMainWindow(const QString& objectName, const QString& windowTitle) : QFrame(nullptr)
{
    setObjectName(objectName);
    m_titleBar = new KTitleBar(this);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("content"));
    m_layout = new QVBoxLayout(this);
    m_layout->addWidget(m_titleBar);
    m_layout->addWidget(m_content, 1);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setWindowTitle(windowTitle);
    // A fixed size: the window manager's dialog hint of other systems means
    // nothing on X11.
    setFixedSize(kWidth, kHeight);
    m_overlay = new Overlay(this);
    m_overlay->resize(kWidth, kHeight);
    m_overlay->hide();
    activateWindow();
    raise();
}

KMainWindow::~KMainWindow() = default;

void KMainWindow::setNavigator(KScreenNavigator* navigator)
{
    m_navigator = navigator;
}

void KMainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_navigator || m_navigator->quitApplication())
        event->accept();
    else
        event->ignore();
}
