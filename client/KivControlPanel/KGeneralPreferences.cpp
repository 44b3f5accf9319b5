#include "kiv/controlpanel/KGeneralPreferences.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KWindowsAutoLogon.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/PreferencesManager.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const wchar_t* flag(bool value) { return value ? L"true" : L"false"; }

/// One row: a check box without text and a wrapped label naming it.
QCheckBox* addRow(QLayout* layout, const char* rowName, const char* boxName, const char* labelName, const QString& text,
                  QWidget* parent, QLabel** labelOut = nullptr)
{
    auto* row = new QHBoxLayout();
    row->setObjectName(QLatin1String(rowName));
    auto* box = new QCheckBox(parent);
    box->setObjectName(QLatin1String(boxName));
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(labelName));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(box);
    row->addWidget(box);
    row->addWidget(label, 1);
    static_cast<QBoxLayout*>(layout)->addLayout(row);
    if (labelOut)
        *labelOut = label;
    return box;
}

} // namespace

KGeneralPreferences* KGeneralPreferences::instance()
{
    static KGeneralPreferences* page = new KGeneralPreferences();
    return page;
}

KGeneralPreferences::KGeneralPreferences() : KContent(nullptr)
{
    setName(tr("General Preferences"));
    setupForm();
    connect(m_windowLoggin, &QCheckBox::clicked, this, &KGeneralPreferences::slot_toggleAutoLogon);
    connect(m_debugLogs, &QCheckBox::clicked, this, &KGeneralPreferences::slot_toggleDebugMode);
    m_leopardIcons->hide();
    m_leopardLabel->hide();
}

void KGeneralPreferences::setupForm()
{
    setObjectName(QStringLiteral("GeneralPreferences"));
    resize(592, 518);
    setAccessibleName(tr("General Preferences"));
    setAccessibleDescription(tr("Access the general kiv preferences"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_2"));

    auto* general = new QGroupBox(this);
    general->setObjectName(QStringLiteral("generalSettings"));
    general->setAccessibleName(tr("general settings"));
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->setObjectName(QStringLiteral("verticalLayout_5"));
    generalLayout->setSpacing(0);
    generalLayout->setSizeConstraint(QLayout::SetMinimumSize);
    m_autoUpdates = addRow(generalLayout, "autoUpdates", "checkBox_autoUpdates", "label_autoUpdates",
                           tr("Enable Automatic Updates"), general);
    m_autoUpdates->setAccessibleDescription(tr("Enable software automatic updates"));
    m_windowsStart = addRow(generalLayout, "windowsStart", "checkBox_windowsStart", "label_windowsStart",
                            tr("Start Kiv when the system starts"), general);
    m_windowLoggin = addRow(generalLayout, "windowLoggin", "checkBox_windowLoggin", "label_windowsLoggin",
                            tr("Run Kiv when I am not logged in"), general);
    m_leopardIcons = addRow(generalLayout, "leopardIcons", "checkBox_leopardIcons", "label_leopardIcons",
                            tr("Use Leopard-style menu bar icons (B&&W)"), general, &m_leopardLabel);
    m_leopardLabel->setAccessibleName(tr("Use leopard style menu bar icons"));
    QLabel* debugLabel = nullptr;
    m_debugLogs = addRow(generalLayout, "horizontalLayout_9", "checkBox_debugLogs", "label_debugLogs",
                         tr("Enable debug Logs"), general, &debugLabel);
    debugLabel->setAccessibleName(tr("enable debug logs"));
    layout->addWidget(general);

    auto* browser = new QGroupBox(tr("File Browser"), this);
    browser->setObjectName(QStringLiteral("fileBrowser"));
    browser->setAccessibleName(tr("File Browser"));
    auto* browserLayout = new QVBoxLayout(browser);
    browserLayout->setObjectName(QStringLiteral("verticalLayout"));
    auto* explanation = new QLabel(tr("This functionality allows you to enable file browsing in Kiv, so if you are "
                                      "scared about security, just disable this!"),
                                   browser);
    explanation->setObjectName(QStringLiteral("label_fileBrowsing"));
    explanation->setWordWrap(true);
    browserLayout->addWidget(explanation);
    m_fileBrowsing = addRow(browserLayout, "horizontalLayout_2", "checkBox_fileBrowsing", "label_6",
                            tr("Enable File Browsing"), browser);
    layout->addWidget(browser);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void KGeneralPreferences::updateController()
{
    if (getNavigator())
        connect(getNavigator(), &KScreenNavigator::goBackRequested, this, &KContent::leavePage, Qt::UniqueConnection);
    PreferencesManager* preferences = getController() ? getController()->getPreferencesManager() : nullptr;
    if (!preferences)
        return;
    const wchar_t* prefix = L"[General Preferences::updateController]";
    try {
        const bool browsing = preferences->isFileBrowsingEnabled();
        logInfo(L"%ls File Browsing checkbox set to %ls", prefix, flag(browsing));
        m_fileBrowsing->setChecked(browsing);
        const bool updates = preferences->isAutoUpdatesEnabled();
        logInfo(L"%ls Auto updates checkbox set to %ls", prefix, flag(updates));
        m_autoUpdates->setChecked(updates);
    } catch (const KivAPIException& e) {
        logWarn(L"%ls Cannot read the settings: %ls", prefix, e.getMessage());
    }
    const bool autoLogon = KWindowsAutoLogon::instance()->isAutoLogonSet();
    logInfo(L"%ls Windows Auto Logon checkbox set to %ls ", prefix, flag(autoLogon));
    m_windowLoggin->setChecked(autoLogon);
    if (autoLogon)
        m_windowsStart->setEnabled(false);
    try {
        const bool autoStart = preferences->isAutoStartEnabled();
        logInfo(L"%ls Auto Start checkbox set to %ls", prefix, flag(autoStart));
        m_windowsStart->setChecked(autoStart);
    } catch (const KivAPIException& e) {
        logWarn(L"%ls Cannot check the status of AutoStart: %ls", prefix, e.getMessage());
    }
    try {
        const bool debug = preferences->isDebugLogLevel();
        logInfo(L"%ls debug log checkbox set to %ls", prefix, flag(debug));
        m_debugLogs->setChecked(debug);
    } catch (const KivAPIException& e) {
        logWarn(L"%ls Cannot check the status of Debug Logs : %ls", prefix, e.getMessage());
    }
    m_shown = {m_fileBrowsing->isChecked(), m_autoUpdates->isChecked(), m_windowsStart->isChecked()};
}

bool KGeneralPreferences::commitChanges()
{
    PreferencesManager* preferences = getController() ? getController()->getPreferencesManager() : nullptr;
    if (!preferences)
        return true;
    const wchar_t* prefix = L"[General Preferences::commitChanges]";
    // Only what differs from what the page showed is the user's: an unset
    // setting shows its default, and storing that would pin the default.
    const bool browsing = m_fileBrowsing->isChecked();
    if (browsing != m_shown.fileBrowsing) {
        try {
            logInfo(L"%ls File Browsing set to %ls", prefix, flag(browsing));
            preferences->enableFileBrowsing(browsing);
            m_shown.fileBrowsing = browsing;
        } catch (const KivAPIException& e) {
            logError(L"%ls Cannot enable file browsing : %ls", prefix, e.getMessage());
        }
    }
    const bool updates = m_autoUpdates->isChecked();
    if (updates != m_shown.autoUpdates) {
        try {
            logInfo(L"%ls Auto Updates set to %ls", prefix, flag(updates));
            preferences->enableAutoUpdates(updates);
            m_shown.autoUpdates = updates;
        } catch (const KivAPIException& e) {
            logError(L"%ls %ls", prefix, e.getMessage());
        }
    }
    const bool autoStart = m_windowsStart->isChecked();
    if (autoStart != m_shown.autoStart) {
        try {
            logInfo(L"%ls Auto Start  set to %ls", prefix, flag(autoStart));
            preferences->enableAutoStart(autoStart);
            m_shown.autoStart = autoStart;
        } catch (const KivAPIException& e) {
            logError(L"%ls Cannot enable auto start: %ls", prefix, e.getMessage());
        }
    }
    return true;
}

void KGeneralPreferences::slot_toggleAutoLogon()
{
    KWindowsAutoLogon* dialog = KWindowsAutoLogon::instance();
    if (m_windowLoggin->isChecked()) {
        if (dialog->exec() == QDialog::Rejected) {
            m_windowLoggin->setChecked(false);
            m_windowsStart->setEnabled(true);
            return;
        }
        // On only once the login is really stored.
        const bool set = dialog->isAutoLogonSet();
        m_windowLoggin->setChecked(set);
        if (set) {
            m_windowsStart->setChecked(true);
            m_windowsStart->setEnabled(false);
        }
        return;
    }
    QString error;
    if (!dialog->disableAutoLogon(error)) {
        // The service stays: so does the option.
        m_windowLoggin->setChecked(true);
        PopupManager::critical(this, tr("Error"),
                               tr("Cannot stop Kiv from loading when you're not logged in, ") + tr("an error occured.") +
                                   QStringLiteral("\n") + error);
        logError(L"[General Preferences::slot_toggleAutoLogon] Cannot remove auto logon : %ls", error.toStdWString().c_str());
        return;
    }
    m_windowLoggin->setChecked(false);
    m_windowsStart->setEnabled(true);
    m_windowsStart->setChecked(false);
}

void KGeneralPreferences::slot_toggleDebugMode()
{
    const bool debug = m_debugLogs->isChecked();
    if (!PopupManager::question(this, tr("Confirmation"),
                                tr("In order to change the log level, Kiv need to be restarted. Do you want to restart Kiv?"))) {
        m_debugLogs->setChecked(!debug);
        return;
    }
    logInfo(L"[General Preferences::slot_toggleDebugMode] setting debug mode to %ls", flag(debug));
    try {
        PreferencesManager* preferences = getController() ? getController()->getPreferencesManager() : nullptr;
        KivManager* kiv = getController() ? getController()->getKivManager() : nullptr;
        if (!preferences || !kiv)
            throw KivAPIException(-1, L"no controller");
        preferences->setDebugLogLevel(debug);
        commitChanges();
        kiv->restartKiv();
        PopupManager::waitingStart(tr("Restarting Kiv...\nThe Control Panel will close in few seconds."));
    } catch (const KivAPIException& e) {
        logError(L"[General Preferences::slot_toggleDebugMode] cannot set debug logs to %ls, an exception occured : %ls",
                 flag(debug), e.getMessage());
    }
}

void KGeneralPreferences::slot_toggleLeopardStyle()
{
    const bool leopard = m_leopardIcons->isChecked();
    logInfo(L"[General Preferences::commitChanges] Enable leopard style set to %ls", flag(leopard));
    PreferencesManager* preferences = getController() ? getController()->getPreferencesManager() : nullptr;
    try {
        if (preferences)
            preferences->enableLeopardStyleMenuIcons(leopard);
    } catch (const KivAPIException& e) {
        logError(L"[General Preferences::commitChanges] Cannot enable leopard style icons : %ls", e.getMessage());
    }
    if (KivManager* kiv = getController() ? getController()->getKivManager() : nullptr)
        kiv->refreshTrayIcon();
}
