#include "kiv/controlpanel/Overlay.h"

#include <QVBoxLayout>

Overlay::Overlay(QWidget* parent) : QWidget(parent)
{
    if (!parent)
        return;
    setObjectName(QStringLiteral("popup"));
    // Style sheet backgrounds of a plain QWidget are painted only with this.
    setAttribute(Qt::WA_StyledBackground, true);
    m_layout = new QVBoxLayout(this);
}

Overlay::~Overlay()
{
    delete m_layout;
}

void Overlay::setWidget(QWidget* widget)
{
    m_shownWidget = widget;
    if (m_layout && widget)
        m_layout->addWidget(widget);
    // A widget detached by an earlier clear() was hidden with its parent.
    if (widget)
        widget->show();
}

void Overlay::clear()
{
    if (!m_shownWidget)
        return;
    if (m_layout)
        m_layout->removeWidget(m_shownWidget);
    m_shownWidget->setParent(nullptr);
    update();
    m_shownWidget = nullptr;
}
