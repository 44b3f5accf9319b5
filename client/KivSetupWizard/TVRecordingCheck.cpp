/*
 * Decides whether the TV setup wizard may start for a login by asking the TV manager about a
 * running recording. True comes back without any message; a recording in progress or a failed
 * query shows a modal box and gives false.
 */
#include "kiv/setupwizard/TVRecordingCheck.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CBBLog.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>

namespace {

// Gives these free functions a translation context, as there is no QObject here to supply its own
// tr().
QString tr(const char* text) { return QCoreApplication::translate("TVRecordingCheck", text); }

void show(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setWindowIcon(QIcon(QStringLiteral(":/icons/resources/Tessaro.ico")));
    box.exec();
}

} // namespace

bool TVRecordingCheck::allowsTVSetup(const TVManager& tvManager, const std::wstring& login, QWidget* parent)
{
    try {
        if (!tvManager.isRecording(login))
            return true;
        logInfo(L"[WizardController::launchTVSetupWizard] a recording is in progress. Not starting TV Wizard");
        show(parent, QMessageBox::Warning, tr("Warning"),
             tr("A TV recording is currently in progress.\nKiv TV Setup Wizard cannot be started.\nPlease stop all your TV "
                "recordings and try again later."));
    } catch (const KivAPIException& e) {
        logError(L"[WizardController::launchTVSetupWizard] error while checking whether a recording is in progress, Skipping TV Wizard, exception message: %ls.",
                 e.getMessage());
        show(parent, QMessageBox::Critical, tr("Error"),
             tr("An error occurred while checking whether a TV recording was in progress.\nKiv TV Setup Wizard will be "
                "skipped. Please, try again later."));
    }
    return false;
}
