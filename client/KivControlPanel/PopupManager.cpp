#include "kiv/controlpanel/PopupManager.h"

#include "kiv/controlpanel/KSpinnerWidget.h"
#include "kiv/controlpanel/Overlay.h"
#include "kiv/foundation/CBBLog.h"

#include <QMessageBox>

namespace {

QWidget* g_overlay = nullptr;
KSpinnerWidget* g_spinner = nullptr;

Overlay* asOverlay(QWidget* widget)
{
    return dynamic_cast<Overlay*>(widget);
}

void showOverlay(QWidget* overlay)
{
    overlay->setVisible(true);
    overlay->raise();
    overlay->repaint();
    overlay->update();
}

void clearOverlay(QWidget* overlay)
{
    if (Overlay* o = asOverlay(overlay))
        o->clear();
}

} // namespace

void PopupManager::setOverlay(QWidget* overlay)
{
    g_overlay = overlay;
}

KSpinnerWidget* PopupManager::spinner()
{
    return g_spinner;
}

void PopupManager::beforeBox()
{
    if (!g_overlay)
        return;
    clearOverlay(g_overlay);
    showOverlay(g_overlay);
}

void PopupManager::afterBox()
{
    if (!g_overlay)
        return;
    clearOverlay(g_overlay);
    g_overlay->setVisible(false);
}

void PopupManager::critical(QWidget* parent, const QString& title, const QString& text)
{
    beforeBox();
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    afterBox();
}

void PopupManager::information(QWidget* parent, const QString& title, const QString& text)
{
    beforeBox();
    QMessageBox::information(parent, title, text, QMessageBox::Ok);
    afterBox();
}

bool PopupManager::question(QWidget* parent, const QString& title, const QString& text)
{
    beforeBox();
    const auto answer =
        QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::NoButton);
    afterBox();
    return answer == QMessageBox::Yes;
}

void PopupManager::waitingStart(const QString& text)
{
    if (!g_overlay)
        return;
    if (g_spinner)
        g_spinner->setText(text);
    else
        g_spinner = new KSpinnerWidget(QStringLiteral(":/animations/img/spinner2.gif"), text);
    if (Overlay* o = asOverlay(g_overlay))
        o->setWidget(g_spinner);
    g_spinner->start();
    showOverlay(g_overlay);
}

void PopupManager::waitingStop()
{
    if (!g_overlay)
        return;
    if (!g_spinner) {
        logWarn(L"[ PopupManager::waitingStop] You cannot call waitingStop before waitingStart!");
        return;
    }
    g_spinner->stop();
    clearOverlay(g_overlay);
    g_overlay->setVisible(false);
}
