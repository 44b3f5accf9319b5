#include "kiv/controlpanel/KContent.h"

#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/foundation/CBBLog.h"

KContent::KContent(QWidget* parent) : QWidget(parent) {}

KContent::~KContent() = default;

void KContent::setNavigator(KScreenNavigator* navigator)
{
    m_navigator = navigator;
}

void KContent::updateController() {}

bool KContent::commitChanges()
{
    return true;
}

void KContent::leavePage()
{
    logDebug(L"[KContent::leavePage] Comitting changes in %ls", m_name.toStdWString().c_str());
    if (commitChanges()) {
        if (m_navigator)
            m_navigator->loadPreviousScreen();
        return;
    }
    logWarn(L"[KContent::leavePage] Changes were not comitted for screen %ls, an erro occured", m_name.toStdWString().c_str());
}

bool KContent::onQuitApplication()
{
    return commitChanges();
}

void KContent::disableChildren()
{
    m_savedStates.clear();
    for (QObject* child : children()) {
        QWidget* widget = qobject_cast<QWidget*>(child);
        if (!widget)
            continue;
        m_savedStates.emplace_back(widget, widget->isEnabled());
        widget->setEnabled(false);
    }
}

void KContent::restoreChildren()
{
    for (const auto& saved : m_savedStates) {
        if (saved.first)
            saved.first->setEnabled(saved.second);
    }
    m_savedStates.clear();
}

void KContent::setController(ControlPanelController* controller)
{
    m_controller = controller;
}

ControlPanelController* KContent::getController() const
{
    return m_controller;
}

KScreenNavigator* KContent::getNavigator() const
{
    return m_navigator;
}

void KContent::setName(const QString& name)
{
    m_name = name;
}

QString KContent::getName() const
{
    return m_name;
}

void KContent::showEvent(QShowEvent* event)
{
    activateWindow();
    QWidget::showEvent(event);
}
