/*
 * Wraps the country page in a one-page wizard that can be completed, skipped or closed. Completing
 * goes through the page's validatePage, skipping goes round it, and closing asks for confirmation
 * first. Both completing and skipping end with Accepted, so m_skipped is what tells them apart.
 */
#include "kiv/setupwizard/CountryWizard.h"
#include "kiv/setupwizard/CountrySelectionPage.h"

#include "kiv/foundation/CBBLog.h"

#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>

CountryWizard::CountryWizard(const TVManager& tv, const std::wstring& login, QWidget* parent) : QWizard(parent)
{
    setObjectName(QStringLiteral("countryWizard"));
    setWindowTitle(tr("Kiv TV Setup Wizard"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/resources/Tessaro.ico")));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::CustomizeWindowHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);

    // The only page is also the last, where QWizard shows Finish; it borrows the text of Next.
    setButtonText(QWizard::CommitButton, buttonText(QWizard::NextButton));
    setButtonText(QWizard::FinishButton, buttonText(QWizard::NextButton));
    setOption(QWizard::NoCancelButton, true);
    // Sets the text alone: the button appears once the page's initializePage turns on
    // HaveCustomButton1.
    setButtonText(QWizard::CustomButton1, tr("Skip"));
    setOption(QWizard::NoDefaultButton, false);
    setWizardStyle(QWizard::ModernStyle);
    setTitleFormat(Qt::AutoText);

    m_page = new CountrySelectionPage(tv, login, this);
    setPage(0, m_page);
    connect(this, &QWizard::customButtonClicked, this, &CountryWizard::skipWizard);
    // The size hint is known only once the page is in.
    setFixedSize(sizeHint());
    activateWindow();
    raise();
}

void CountryWizard::skipWizard()
{
    // Set before done(), so that code reacting to the end of the dialog already sees it.
    m_skipped = true;
    // QWizard's own done() would validate the page first, storing the
    // country and detecting tuners that the user has just declined.
    QDialog::done(QDialog::Accepted);
}

void CountryWizard::closeEvent(QCloseEvent* event)
{
    logInfo(L"[CountryWizard::closeEvent]");
    const auto answer = QMessageBox::critical(this, tr("Confirmation"), tr("Are you sure you want to quit Kiv Setup Wizard?"),
                                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        logInfo(L"[CountryWizard::closeEvent] close event confirmed");
        // Accepting lets the window close without going through skipWizard, so m_skipped is left
        // untouched.
        event->accept();
        return;
    }
    logInfo(L"[CountryWizard::closeEvent] close event denied, ignoring");
    event->ignore();
}
