#include "kiv/setupwizard/LanguageWizard.h"
#include "kiv/setupwizard/LanguageSelectionPage.h"

#include "kiv/launcher/LanguageManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>

LanguageWizard::LanguageWizard(QWidget* parent) : QWizard(parent)
{
    setWindowTitle(tr("Kiv Account Setup Wizard"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/resources/Tessaro.ico")));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::CustomizeWindowHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    activateWindow();
    raise();
    // One page: it is left with a button that reads like Next.
    setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));
    setButtonText(QWizard::FinishButton, buttonText(QWizard::NextButton));
    setOption(QWizard::NoCancelButton, true);
    setOption(QWizard::NoDefaultButton, false);
    setWizardStyle(QWizard::ModernStyle);
    setTitleFormat(Qt::AutoText);
    m_page = new LanguageSelectionPage;
    setPage(0, m_page);
    // The wizard's size hint counts only the page on show: the page is shown
    // first, at least at its form size, so that the fixed size holds the
    // texts of the language in use.
    m_page->setMinimumSize(509, 302);
    restart();
    setFixedSize(sizeHint());
}

QString LanguageWizard::storedLocale()
{
    std::wstring lang;
    if (!CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"lang", lang))
        return QStringLiteral("en_US");
    // A locale of the table maps to its name and back; anything else does not.
    const std::wstring name = LanguageManager::displayNameForLocale(lang).toStdWString();
    if (LanguageManager::localeForDisplayName(name) != lang)
        return QStringLiteral("en_US");
    return QString::fromStdWString(lang);
}

void LanguageWizard::closeEvent(QCloseEvent* event)
{
    logInfo(L"[LanguageWizard::closeEvent]");
    const auto answer = QMessageBox::critical(this, tr("Confirmation"), tr("Are you sure you want to quit Kiv Setup Wizard?"),
                                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        logInfo(L"[LanguageWizard::closeEvent] close event confirmed");
        event->accept();
    } else {
        logInfo(L"[LanguageWizard::closeEvent] close event denied, ignoring");
        event->ignore();
    }
}

void LanguageWizard::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWizard::keyPressEvent(event);
}
