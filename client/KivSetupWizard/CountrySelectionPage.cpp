/*
 * Asks for the user's country, stores it, and lets the wizard go on only once a tuner has been
 * found. Pressing the forward button calls validatePage, which saves the country, starts
 * doDeviceDetection on a worker thread and waits for m_detectionDone. The worker reports through
 * m_errorText, written before the signal and read after the wait, and this order is what keeps the
 * two threads apart. Failure of any kind in the detection leaves the user on the page, free to try
 * again.
 */
#include "kiv/setupwizard/CountrySelectionPage.h"
#include "kiv/setupwizard/CountryTable.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/TVManager.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/PThread.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWizard>

#include <algorithm>

namespace {

constexpr const wchar_t* kTVKey = L"Software\\Dorvane\\Kiv\\KivTV";

} // namespace

CountrySelectionPage::CountrySelectionPage(const TVManager& tv, std::wstring login, QWidget* parent)
    : QWizardPage(parent), m_tv(tv), m_login(std::move(login))
{
    buildForm();
    m_countryNames = CountryTable::countries().keys();
    // QString's operator< compares UTF-16 code units: an accented initial
    // sorts after every plain name of the same letter.
    std::sort(m_countryNames.begin(), m_countryNames.end());
    m_countryComboBox->addItems(m_countryNames);
    // A single country leaves nothing to choose, so the stored one is not even read.
    if (m_countryNames.size() == 1) {
        m_countryComboBox->setCurrentIndex(0);
    } else {
        QString stored;
        try {
            stored = QString::fromStdWString(m_tv.getCountry());
        } catch (const KivAPIException& error) {
            logWarn(L"[CountrySelectionPage] cannot read the stored country: %ls", error.getMessage());
        }
        // The frequency plan follows the code alone, which may be set without
        // a name (by hand, as the documentation does): the page then shows
        // the country that code names rather than none.
        DWORD code = 0;
        // Also reached when getCountry threw, since stored is then still empty.
        if (stored.isEmpty() && readRegistryDWORD(kTVKey, L"CountryCode", code))
            stored = CountryTable::onlyCountryOfCode(static_cast<int>(code));
        // Exact and case-sensitive: a name with other capitals selects nothing.
        m_countryComboBox->setCurrentIndex(stored.isEmpty() ? -1 : m_countryNames.indexOf(stored));
    }
    // Connected after the initial selection, so the constructor itself emits nothing. From now on
    // each change makes the wizard ask isComplete again and update its button.
    connect(m_countryComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this, &QWizardPage::completeChanged);
}

CountrySelectionPage::~CountrySelectionPage()
{
    // A worker that has not yet begun detecting will skip it; one already inside detectTuners is
    // waited for. The join is needed because the worker uses members of this page.
    m_stopping = true;
    if (m_detectionThread) {
        m_detectionThread->join();
        m_detectionThread.reset();
    }
}

void CountrySelectionPage::buildForm()
{
    setObjectName(QStringLiteral("CountrySelectionPage"));
    setTitle(tr("Welcome to Kiv Setup Wizard"));
    auto* pageLayout = new QVBoxLayout(this);
    m_groupBox = new QGroupBox(this);
    m_groupBox->setObjectName(QStringLiteral("groupBox"));
    m_groupBox->setTitle(QString());
    pageLayout->addWidget(m_groupBox);

    auto* mainLayout = new QVBoxLayout(m_groupBox);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    auto* verticalLayout = new QVBoxLayout;
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    mainLayout->addLayout(verticalLayout);

    m_setupDetailsLabel = new QLabel(m_groupBox);
    m_setupDetailsLabel->setObjectName(QStringLiteral("setupDetailsLabel"));
    m_setupDetailsLabel->setWordWrap(true);
    m_setupDetailsLabel->setText(tr("We are now going to detect your TV Tuners.\nClick \"Skip\" if you don't have one "
                                    "or do not want to use Kiv to stream TV."));
    verticalLayout->addWidget(m_setupDetailsLabel);
    verticalLayout->addStretch(1);

    auto* horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    verticalLayout->addLayout(horizontalLayout);
    auto* countrySelectionLayout = new QVBoxLayout;
    countrySelectionLayout->setObjectName(QStringLiteral("countrySelectionLayout"));
    horizontalLayout->addLayout(countrySelectionLayout);
    horizontalLayout->addStretch(1);

    m_pleaseSelectYourCountryLabel = new QLabel(m_groupBox);
    m_pleaseSelectYourCountryLabel->setObjectName(QStringLiteral("pleaseSelectYourCountryLabel"));
    m_pleaseSelectYourCountryLabel->setTextFormat(Qt::RichText);
    m_pleaseSelectYourCountryLabel->setText(
        tr("<span style=\"font-size:10pt;\">Please select your Country</span>"));
    countrySelectionLayout->addWidget(m_pleaseSelectYourCountryLabel);
    m_countryComboBox = new QComboBox(m_groupBox);
    m_countryComboBox->setObjectName(QStringLiteral("countryComboBox"));
    m_countryComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    countrySelectionLayout->addWidget(m_countryComboBox);
    // With the stretch of 1 above the selector and 2 below it, spare height is shared one to two:
    // of 90 spare pixels, 30 go above and 60 below.
    verticalLayout->addStretch(2);
}

// Done here and not in the constructor, because wizard() is null until the page has been added to
// one. The custom button is the one CountryWizard labels and connects to skipWizard.
void CountrySelectionPage::initializePage()
{
    if (QWizard* owner = wizard()) {
        owner->setOption(QWizard::NoBackButtonOnLastPage, true);
        owner->setOption(QWizard::HaveCustomButton1, true);
    }
}

bool CountrySelectionPage::isComplete() const { return m_countryComboBox->currentIndex() != -1; }

// Returning false keeps the wizard on this page, so pressing the button again repeats the whole
// sequence, from storing the country to detection.
bool CountrySelectionPage::validatePage()
{
    QWidget* cursorOwner = wizard() ? static_cast<QWidget*>(wizard()) : this;
    cursorOwner->setCursor(Qt::WaitCursor);
    const QString name = m_countryComboBox->currentText();
    // value() would give 0 for a name not in the table; isComplete prevents that, as the box holds
    // names from this same table and one must be selected.
    const int code = CountryTable::countries().value(name);
    try {
        // A failure to store the country is logged and does not stop the detection.
        m_tv.setCountry(name.toStdWString(), static_cast<uint32_t>(code));
    } catch (const KivAPIException& error) {
        logWarn(L"[CountrySelectionPage::validatePage], error while setting user country in registries: exception "
                L"message %ls",
                error.getMessage());
    }
    startDetection();
    // Blocks the interface thread, so the window handles no events until the worker signals; hence
    // the wait cursor set beforehand.
    m_detectionDone.wait();
    cursorOwner->unsetCursor();

    if (!m_errorText.empty()) {
        logInfo(L"[CountrySelectionPage::validatePage] an error occured while detecting tuner");
        QMessageBox::critical(this, tr("Error"), QString::fromStdWString(m_errorText), QMessageBox::Ok);
        return false;
    }
    bool present = false;
    try {
        // Detection that ends without error may still have found nothing, so the presence of a
        // tuner is asked separately.
        present = m_tv.hasTuner(m_login);
    } catch (const KivAPIException&) {
        logInfo(L"[CountrySelectionPage::validatePage] exception when checking if a tuner is present");
        QMessageBox::critical(this, tr("Error"), tr("An error occured during the Tuner detection"), QMessageBox::Ok);
        return false;
    }
    if (present)
        return true;
    logInfo(L"[CountrySelectionPage::validatePage] no tuner has been detected");
    QMessageBox::information(this, tr("Information"),
                             tr("No tuner has been detected. You can retry to detect a tuner or skip the TV wizard."));
    return false;
}

// Text and signal are cleared before the new thread exists, so that nothing from an earlier run is
// taken for its result. The earlier thread has signalled by now but may not have returned yet,
// hence the join before it is replaced.
void CountrySelectionPage::startDetection()
{
    m_errorText.clear();
    m_detectionDone.reset();
    if (m_detectionThread) {
        m_detectionThread->join();
        m_detectionThread.reset();
    }
    m_detectionThread = std::make_unique<PThread>(this, &CountrySelectionPage::doDeviceDetection);
}

// Runs on the worker thread, so it shows no message box and leaves the error as text for
// validatePage to display.
int CountrySelectionPage::doDeviceDetection(PThreadArg)
{
    if (!m_stopping) {
        logInfo(L"[CountrySelectionPage::doDeviceDetection] starting tuners detection");
        try {
            m_tv.detectTuners();
            logDebug(L"[CountrySelectionPage::doDeviceDetection] tuners detection succeeded");
        } catch (const KivAPIException& error) {
            logError(L"[CountrySelectionPage::performInitialization] error occurred while detecting tuners, exception "
                     L"message: %ls",
                     error.getMessage());
            std::wstring text = m_errorText;
            // The heading is added once, then a line for the failure: "One or more issue(s)
            // occurred:" followed by "- TV tuners detection failed..." on the next line.
            if (text.empty())
                text = tr("One or more issue(s) occurred:").toStdWString();
            text += L"\n- " + tr("TV tuners detection failed. Your devices may not be available.").toStdWString();
            m_errorText = text;
        }
    }
    // Reached when detection succeeds, throws a KivAPIException or is skipped; without it
    // validatePage would wait forever.
    m_detectionDone.signal();
    return 0;
}
