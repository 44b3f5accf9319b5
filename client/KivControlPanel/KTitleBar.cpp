#include "kiv/controlpanel/KTitleBar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

KTitleBar::KTitleBar(QWidget* parent) : QWidget(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("TitleBar"));
    resize(409, 45);
    setMinimumHeight(45);
    setMaximumHeight(45);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral(
        "QToolButton#buttonBack { qproperty-iconSize: 35px 25px; border: none;"
        " background-image: url(:/titlebar/img/icon40x20_arrow_normal.png); background-repeat: no-repeat;"
        " background-position: center; }\n"
        "QToolButton#buttonBack:hover { background-image: url(:/titlebar/img/icon40x20_arrow_hover.png); }\n"
        "QLabel { color: white; padding-left: 20px; padding-bottom: 3px; font-size: 15pt; }\n"
        "#frame { background: grey; border-width: 0 0 3px 0; border-style: solid; border-color: rgb(141, 141, 141); }"));

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setFrameShadow(QFrame::Raised);
    m_frame->setLineWidth(3);
    verticalLayout->addWidget(m_frame);

    auto* horizontalLayout = new QHBoxLayout(m_frame);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setContentsMargins(5, 0, 0, 0);
    m_buttonBack = new QToolButton(m_frame);
    m_buttonBack->setObjectName(QStringLiteral("buttonBack"));
    m_buttonBack->setIconSize(QSize(35, 25));
    m_buttonBack->setMinimumSize(40, 25);
    m_buttonBack->setPopupMode(QToolButton::DelayedPopup);
    m_buttonBack->setArrowType(Qt::NoArrow);
    m_buttonBack->setText(QString());
    m_buttonBack->setAccessibleName(tr("go back to previous screen/disconnect button"));
    horizontalLayout->addWidget(m_buttonBack);
    m_title = new QLabel(m_frame);
    m_title->setObjectName(QStringLiteral("title"));
    QFont font = m_title->font();
    font.setPointSize(15);
    font.setStyleStrategy(QFont::PreferDefault);
    m_title->setFont(font);
    m_title->setScaledContents(false);
    m_title->setText(tr("Title"));
    horizontalLayout->addWidget(m_title, 1);
}
