/*
 * Builds the wizard page on which the user chooses the media folders, with a simple and an
 * advanced tab. The constructor creates the widgets through buildForm and hands them to a
 * WizardMediaSourcesController, which works on them from then on. The same controller is given to
 * the indexing page, which later commits the choices and starts indexing through it. Leaving the
 * page therefore saves no folders: validatePage records just which tab was open.
 */
#include "kiv/setupwizard/AccountSetupWizardMediaSourcesPage.h"

#include "kiv/setupwizard/AccountSetupWizardIndexingPage.h"
#include "kiv/setupwizard/UserAccountInfo.h"
#include "kiv/setupwizard/WizardMediaSourcesController.h"

#include "kiv/controlpanel/AreTable.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/RegistryInterface.h"

#include "kiv/foundation/CBBLog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

AccountSetupWizardMediaSourcesPage::AccountSetupWizardMediaSourcesPage(AccountSetupWizardIndexingPage* indexingPage,
                                                                       UserAccountInfo* account, KivManager* manager,
                                                                       MediaManager* mediaInterface, QWidget* parent)
    : QWizardPage(parent)
{
    // Has to come first: the lines below use the table, list, buttons and label that it creates.
    buildForm();
    m_areTable->setRefreshEnabled(false);
    m_areTable->setButtonsVisible(true, false, true);
    m_areTable->setSecondColumnWidth(80);
    // The controller follows the record's login, which page 0 fills in later.
    m_controller = new WizardMediaSourcesController(&account->loginText(), mediaInterface, manager,
                                                    indexingPage->getIndexingWidget(), m_areTable, m_arList, m_addButton,
                                                    m_removeButton, m_iTunes, m_addUriButton, this);
    // The setup wizard offers no network folders.
    m_addUriButton->hide();
    // Hidden together with the button, or the label would stand alone in its row.
    m_labelUri->hide();
    m_controller->setupDefaultFolders();
    // Without this link the indexing page would skip the commit and report that indexing failed to
    // start.
    indexingPage->setMediaSourcesController(m_controller);
    // QWizard does not let the user go back past a commit page, so the folders cannot be changed
    // here once the indexing page has begun its sequence.
    setCommitPage(true);
}

// Creates the widgets and layouts without connecting any signals. Most widgets are stored in
// members because the constructor passes them to the controller.
void AccountSetupWizardMediaSourcesPage::buildForm()
{
    setObjectName(QStringLiteral("AccountSetupWizardMediaSourcesPage"));
    setMinimumSize(420, 250);
    setTitle(tr("Configuring Kiv: Media Sources"));
    setSubTitle(tr("Tell Kiv where to find your videos, pictures and music, and set up automatic library updates"));
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(15, 15, 15, 15);
    m_tabWidget = new QTabWidget(this);
    m_tabWidget->setObjectName(QStringLiteral("tabWidget"));
    verticalLayout->addWidget(m_tabWidget);

    // Created without a parent: addTab below puts the page into the tab widget, which then owns
    // it.
    auto* simple = new QWidget();
    simple->setObjectName(QStringLiteral("simple"));
    auto* simpleTabLayout = new QVBoxLayout(simple);
    simpleTabLayout->setObjectName(QStringLiteral("simpleTabLayout"));
    simpleTabLayout->setSpacing(0);
    auto* buttonsLayout = new QHBoxLayout();
    buttonsLayout->setObjectName(QStringLiteral("buttonsLayout"));
    buttonsLayout->setSpacing(3);
    // Read, changed and written back, so that the style's other three margins are kept.
    QMargins margins = buttonsLayout->contentsMargins();
    margins.setBottom(3);
    buttonsLayout->setContentsMargins(margins);
    m_addButton = new QPushButton(QStringLiteral("+"), simple);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_removeButton = new QPushButton(QStringLiteral("-"), simple);
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    buttonsLayout->addWidget(m_addButton);
    buttonsLayout->addWidget(m_removeButton);
    // The stretch takes the spare width and keeps both buttons at the left.
    buttonsLayout->addStretch(1);
    simpleTabLayout->addLayout(buttonsLayout);
    m_arList = new QListWidget(simple);
    m_arList->setObjectName(QStringLiteral("arList"));
    // With no horizontal scrolling, a long path has to fit the width. Eliding in the middle keeps
    // its beginning and its last folder readable, where cutting the end would make folders under
    // one parent look alike.
    m_arList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_arList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_arList->setTextElideMode(Qt::ElideMiddle);
    simpleTabLayout->addWidget(m_arList);
    auto* uriLayout = new QHBoxLayout();
    m_labelUri = new QLabel(tr("Network drive (previously mounted)"), simple);
    m_labelUri->setObjectName(QStringLiteral("label_URI"));
    m_addUriButton = new QPushButton(tr("Add Network Folder"), simple);
    m_addUriButton->setObjectName(QStringLiteral("button_addURI"));
    uriLayout->addWidget(m_labelUri);
    uriLayout->addWidget(m_addUriButton);
    simpleTabLayout->addLayout(uriLayout);
    m_tabWidget->addTab(simple, tr("Simple"));

    auto* advanced = new QWidget();
    advanced->setObjectName(QStringLiteral("advanced"));
    auto* advancedLayout = new QVBoxLayout(advanced);
    m_iTunes = new QCheckBox(tr("Use iTunes library"), advanced);
    m_iTunes->setObjectName(QStringLiteral("iTunesCheckBox"));
    advancedLayout->addWidget(m_iTunes);
    m_areTable = new AreTable(advanced);
    m_areTable->setObjectName(QStringLiteral("areTable"));
    advancedLayout->addWidget(m_areTable);
    m_tabWidget->addTab(advanced, tr("Advanced"));
    // Tab indexes follow the order of the addTab calls, so kSimpleTab and kAdvancedTab must change
    // with that order. validatePage compares against the same constants.
    m_tabWidget->setCurrentIndex(kSimpleTab);
}

// QWizard calls this before it leaves the page going forward, and false would keep the user here.
// The result is true even when the registry write throws, so a failed write does not block the
// setup.
bool AccountSetupWizardMediaSourcesPage::validatePage()
{
    logDebug(L"[AccountSetupWizardMediaSourcesPage::validatePage]");
    try {
        RegistryInterface().setSessionUserAdvanced(m_tabWidget->currentIndex() == kAdvancedTab);
    } catch (const KivAPIException&) {
        // Only the control panel's first view depends on it.
    }
    return true;
}
