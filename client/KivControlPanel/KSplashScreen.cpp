#include "kiv/controlpanel/KSplashScreen.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

KSplashScreen::KSplashScreen(QWidget* parent) : QDialog(parent, Qt::SplashScreen | Qt::WindowStaysOnTopHint)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("Loader"));
    setFixedSize(328, 113);
    setStyleSheet(QStringLiteral(
        "QDialog { background: green; }\n"
        "#border { background-image: url(:/icons/img/kivLogo_120.jpg); background-repeat: no-repeat;"
        " background-position: right top; background-color: white; }\n"
        "#label { background-color: white; }"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(2, 2, 2, 2);
    auto* strip = new QLabel(this);
    strip->setObjectName(QStringLiteral("label"));
    strip->setMaximumHeight(2);
    strip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    verticalLayout->addWidget(strip);
    auto* border = new QWidget(this);
    border->setObjectName(QStringLiteral("border"));
    border->setAttribute(Qt::WA_StyledBackground, true);
    auto* inner = new QVBoxLayout(border);
    inner->setObjectName(QStringLiteral("verticalLayout_2"));
    inner->setContentsMargins(9, 9, 129, 9);
    auto* message = new QLabel(border);
    message->setObjectName(QStringLiteral("message"));
    QFont bold = message->font();
    bold.setBold(true);
    bold.setWeight(75);
    message->setFont(bold);
    message->setAlignment(Qt::AlignCenter);
    // Beside the logo the line is narrower than the bold text in common
    // desktop fonts: it wraps instead of being cut.
    message->setWordWrap(true);
    message->setText(tr("Control Panel Initialization..."));
    inner->addWidget(message);
    verticalLayout->addWidget(border);
    setAccessibleName(tr("Control Panel Initialization"));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}
