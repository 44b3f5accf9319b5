#include "kiv/controlpanel/KMediaSourcesLocalNetwork.h"

#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KRefreshLibrary.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/MediaManager.h"
#include "kiv/controlpanel/MediaSourcesController.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/SessionManager.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QString formText(const char* text)
{
    return QCoreApplication::translate("LocalNetworkSources", text);
}

QPushButton* button(const char* name, const char* text, QWidget* parent)
{
    auto* made = new QPushButton(formText(text), parent);
    made->setObjectName(QLatin1String(name));
    return made;
}

QLabel* wrapped(const char* name, const char* text, QWidget* parent)
{
    auto* label = new QLabel(formText(text), parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    return label;
}

} // namespace

KMediaSourcesLocalNetwork* KMediaSourcesLocalNetwork::instance()
{
    static KMediaSourcesLocalNetwork* page = new KMediaSourcesLocalNetwork();
    return page;
}

KMediaSourcesLocalNetwork::KMediaSourcesLocalNetwork() : KContent(nullptr)
{
    setupForm();
    setName(tr("Local/Network Sources"));
    m_table->setEditButtonVisible(false);
    m_table->setSecondColumnWidth(80);
    m_table->setRowHeight(16);
    connect(m_refresh, &QPushButton::clicked, this, &KMediaSourcesLocalNetwork::slot_refreshLibrary);
    connect(m_table, &AreTable::refreshClicked, this, &KMediaSourcesLocalNetwork::slot_refreshLibrary);
}

KMediaSourcesLocalNetwork::~KMediaSourcesLocalNetwork() = default;

void KMediaSourcesLocalNetwork::setupForm()
{
    setObjectName(QStringLiteral("LocalNetworkSources"));
    setAccessibleName(tr("Local Network sources"));
    resize(469, 479);
    setStyleSheet(QStringLiteral("#description { background: rgb(255, 245, 124); border-color: rgb(140, 140, 140); }"));
    auto* layout = new QVBoxLayout(this);
    m_description = new QLabel(this);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setFrameShape(QFrame::StyledPanel);
    m_description->setWordWrap(true);
    m_description->hide();
    layout->addWidget(m_description);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    m_tabs->setAccessibleName(formText("Advanced mode"));
    auto* simple = new QWidget(m_tabs);
    simple->setObjectName(QStringLiteral("tab_simple"));
    auto* simpleLayout = new QVBoxLayout(simple);
    simpleLayout->addWidget(wrapped("label", "Choose the folder where Kiv should search for media :", simple));
    auto* addRow = new QWidget(simple);
    addRow->setObjectName(QStringLiteral("horizontalWidget"));
    auto* addLayout = new QHBoxLayout(addRow);
    addLayout->setContentsMargins(0, 0, 0, 0);
    m_simpleAdd = button("button_simpleAdd", "+", addRow);
    m_simpleAdd->setAccessibleName(formText("add source"));
    m_simpleAdd->setAccessibleDescription(formText("add a local or network media source"));
    m_simpleDelete = button("button_simpleDelete", "-", addRow);
    m_simpleDelete->setAccessibleName(formText("remove source"));
    m_simpleDelete->setAccessibleDescription(formText("remove the selected source"));
    addLayout->addWidget(m_simpleAdd);
    addLayout->addWidget(m_simpleDelete);
    addLayout->addStretch();
    simpleLayout->addWidget(addRow);
    m_simpleList = new QListWidget(simple);
    m_simpleList->setObjectName(QStringLiteral("list_simpleFolders"));
    m_simpleList->setAccessibleName(formText("media sources list"));
    m_simpleList->setAccessibleDescription(formText("List the media sources accessible by kiv"));
    m_simpleList->setFrameShape(QFrame::StyledPanel);
    m_simpleList->setFrameShadow(QFrame::Sunken);
    m_simpleList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_simpleList->setDropIndicatorShown(false);
    m_simpleList->setAlternatingRowColors(false);
    m_simpleList->setTextElideMode(Qt::ElideMiddle);
    m_simpleList->setWrapping(false);
    m_simpleList->setUniformItemSizes(true);
    m_simpleList->setWordWrap(false);
    simpleLayout->addWidget(m_simpleList);
    auto* uriRow = new QHBoxLayout();
    m_labelURI = wrapped("label_URI", "Network drive (previously mounted)", simple);
    m_addURI = button("button_addURI", "Add Network Folder", simple);
    uriRow->addWidget(m_labelURI);
    uriRow->addWidget(m_addURI);
    simpleLayout->addLayout(uriRow);
    auto* refreshRow = new QHBoxLayout();
    refreshRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    refreshRow->addStretch();
    m_refresh = button("button_refresh", "Refresh", simple);
    m_refresh->setAccessibleName(formText("refresh library"));
    refreshRow->addWidget(m_refresh);
    simpleLayout->addLayout(refreshRow);
    m_tabs->addTab(simple, formText("Simple"));

    auto* advanced = new QWidget(m_tabs);
    advanced->setObjectName(QStringLiteral("tab_advanced"));
    auto* advancedLayout = new QVBoxLayout(advanced);
    advancedLayout->addWidget(wrapped("label_folders", "Choose the folder where Kiv should search for media :", advanced));
    m_iTunes = new QCheckBox(formText("Use iTunes Library"), advanced);
    m_iTunes->setObjectName(QStringLiteral("checkBox_itunesLibrary"));
    m_iTunes->setAccessibleName(formText("use itunes library"));
    advancedLayout->addWidget(m_iTunes);
    m_table = new AreTable(advanced);
    m_table->setObjectName(QStringLiteral("areTable"));
    advancedLayout->addWidget(m_table);
    m_tabs->addTab(advanced, formText("Advanced"));
    m_tabs->setCurrentIndex(0);
    layout->addWidget(m_tabs);

    auto* idle = new QGroupBox(this);
    idle->setObjectName(QStringLiteral("refreshLibrary"));
    auto* idleLayout = new QHBoxLayout(idle);
    m_idleBox = new QCheckBox(idle);
    m_idleBox->setObjectName(QStringLiteral("checkBox"));
    m_idleBox->setAccessibleName(formText("refresh library when the computer is on idle"));
    m_idleBox->setStyleSheet(QStringLiteral("spacing: 0px;"));
    auto* idleLabel = wrapped("label_refreshLibrary", "Refresh Library when the computer is on Idle", idle);
    idleLabel->setBuddy(m_idleBox);
    idleLayout->addWidget(m_idleBox);
    idleLayout->addWidget(idleLabel, 1);
    layout->addWidget(idle);
}

void KMediaSourcesLocalNetwork::setNewUserLogin(std::wstring* login)
{
    m_newUserLogin.reset(login);
}

void KMediaSourcesLocalNetwork::updateController()
{
    ControlPanelController* controller = getController();
    if (isNewUser()) {
        m_login = *m_newUserLogin;
        logDebug(L"[KMediaSourcesLocalNetwork::updateController] User specified, loading  %ls media sources and showing "
                 L"description message",
                 m_login.c_str());
    } else {
        m_login = controller->getSessionManager()->getLogin();
    }
    setName(tr("Local/Network Sources"));
    if (!m_controller) {
        m_controller = new MediaSourcesController(&m_login, controller->getMediaManager(), controller->getKivManager(), nullptr,
                                                  m_table, m_simpleList, m_simpleAdd, m_simpleDelete, m_iTunes, m_addURI, this);
        // Queued: a refused edit reloads the rows, and the toggle that was
        // clicked belongs to one of them.
        connect(m_controller, &MediaSourcesController::edited, this, &KMediaSourcesLocalNetwork::storeEdits,
                Qt::QueuedConnection);
        connect(m_iTunes, &QCheckBox::clicked, this, &KMediaSourcesLocalNetwork::storeEdits, Qt::QueuedConnection);
    }
    m_storedThisVisit = false;
    m_labelURI->hide();
    m_addURI->hide();
    if (isNewUser()) {
        m_refresh->hide();
        m_table->setRefreshEnabled(false);
        // The login is the user's own text: it must show as written, not as markup.
        m_description->setText(tr("Specify the media sources folders for :") + " <b> " +
                               QString::fromStdWString(m_login).toHtmlEscaped() + "</b>");
        m_description->show();
        logDebug(L"[KMediaSourcesLocalNetwork::updateController] Setting up default folders for the new user");
        m_controller->setupDefaultFolders();
    } else {
        m_controller->getCurrentIndexingSources();
        m_refresh->show();
        m_table->setRefreshEnabled(true);
        m_description->hide();
    }
    m_shownIdle = controller->getMediaManager()->isAutoIndexingTaskPresent();
    m_idleBox->setChecked(m_shownIdle);
    m_shownAdvanced = controller->getSessionManager()->isAdvancedMode();
    m_tabs->setCurrentIndex(m_shownAdvanced ? 1 : 0);
}

void KMediaSourcesLocalNetwork::storeEdits()
{
    // A user being set up gets the whole list stored on leaving.
    if (isNewUser() || !m_controller || !m_controller->hasChanges())
        return;
    m_controller->commitChanges();
    m_storedThisVisit = true;
}

bool KMediaSourcesLocalNetwork::needsIndexing() const
{
    return m_storedThisVisit || (m_controller && m_controller->hasChanges()) || isNewUser();
}

void KMediaSourcesLocalNetwork::saveRefreshCheckBox()
{
    if (m_idleBox->isChecked() == m_shownIdle)
        return;
    logDebug(L"Updating Indexing when Idle");
    try {
        getController()->getMediaManager()->setAutoIndexingTask(m_idleBox->isChecked());
        m_shownIdle = m_idleBox->isChecked();
    } catch (const KivAPIException&) {
        logError(L"[KMediaSourcesLocalNetwork::saveRefreshCheckBox] Error trying to set autoIndexing value");
    }
}

bool KMediaSourcesLocalNetwork::commitChanges()
{
    if (m_controller && (isNewUser() || m_controller->hasChanges()))
        m_controller->commitChanges();
    return true;
}

void KMediaSourcesLocalNetwork::saveTab()
{
    const bool advanced = m_tabs->currentIndex() == 1;
    if (advanced == m_shownAdvanced)
        return;
    getController()->getSessionManager()->setAdvancedMode(advanced);
    m_shownAdvanced = advanced;
}

void KMediaSourcesLocalNetwork::slot_refreshLibrary()
{
    saveTab();
    saveRefreshCheckBox();
    KRefreshLibrary* refresh = KRefreshLibrary::instance();
    refresh->setNavigator(getNavigator());
    refresh->setController(getController());
    getNavigator()->loadNextScreen(refresh, true, true);
}

void KMediaSourcesLocalNetwork::commitAndRefreshInPlace()
{
    commitChanges();
    KRefreshLibrary* refresh = KRefreshLibrary::instance();
    refresh->setNavigator(getNavigator());
    refresh->setController(getController());
    getNavigator()->loadPreviousScreenWithIntermediate(refresh);
}

void KMediaSourcesLocalNetwork::leavePage()
{
    saveRefreshCheckBox();
    if (needsIndexing()) {
        commitAndRefreshInPlace();
    } else {
        logDebug(L"[KMediaSourcesLocalNetwork::leavePage] Refresh lib not needed, going back to home page");
        getNavigator()->loadPreviousScreen();
    }
    m_newUserLogin.reset();
    saveTab();
}

bool KMediaSourcesLocalNetwork::onQuitApplication()
{
    saveTab();
    saveRefreshCheckBox();
    if (needsIndexing()) {
        commitAndRefreshInPlace();
        KRefreshLibrary::instance()->setQuitOnExit(true);
        return false;
    }
    logDebug(L"Refresh lib not needed, accepting quitting event");
    return true;
}

void KMediaSourcesLocalNetwork::slot_addURI()
{
    logInfo(L"[KMediaSourcesLocalNetwork::addURI] Adding URI");
}
