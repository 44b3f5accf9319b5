/*
 * Lists the accounts of this Kiv and lets the user add or remove them. updateController() fetches
 * the accounts into m_accounts and fills the list widget in the same order, so a row number in the
 * list is also an index into the vector. Adding is left to the KAccountAdd page, while removal
 * happens here after a confirmation and ends with a fresh load. The account in use and the last
 * one left cannot be removed.
 */
#include "kiv/controlpanel/KAccounts.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KAccountAdd.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/PopupManager.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/launcher/KivAPI.h"
#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/SessionManager.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

KAccounts* KAccounts::instance()
{
    static KAccounts* page = new KAccounts();
    return page;
}

KAccounts::KAccounts() : KContent(nullptr)
{
    setName(tr("Accounts"));
    setupForm();
    connect(m_add, &QPushButton::clicked, this, &KAccounts::slot_addAccount);
    connect(m_delete, &QPushButton::clicked, this, &KAccounts::slot_removeAccount);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &KAccounts::enableDelete);
}

void KAccounts::setupForm()
{
    setObjectName(QStringLiteral("Accounts"));
    resize(404, 316);
    setAccessibleName(tr("Accounts settings"));
    setAccessibleDescription(tr("Manage the local accounts"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* right = new QWidget(this);
    right->setObjectName(QStringLiteral("rightContent"));
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setObjectName(QStringLiteral("verticalLayout_3"));
    rightLayout->setSpacing(20);
    layout->addWidget(right);

    auto* group = new QGroupBox(right);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* label = new QLabel(tr("List of accounts you can use with this Kiv :"), group);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    groupLayout->addWidget(label);

    auto* list = new QWidget(group);
    list->setObjectName(QStringLiteral("list"));
    list->setMinimumHeight(100);
    auto* listLayout = new QVBoxLayout(list);
    listLayout->setObjectName(QStringLiteral("verticalLayout_4"));
    listLayout->setSpacing(0);
    auto* buttons = new QWidget(list);
    buttons->setObjectName(QStringLiteral("group_buttons"));
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttonsLayout->setSpacing(0);
    // The button texts are bare signs, so the accessible names carry the meaning for screen
    // readers.
    m_add = new QPushButton(QStringLiteral("+"), buttons);
    m_add->setObjectName(QStringLiteral("button_add"));
    m_add->setAccessibleName(tr("add account"));
    m_add->setAccessibleDescription(tr("add an account for the local Kiv"));
    m_delete = new QPushButton(QStringLiteral("-"), buttons);
    m_delete->setObjectName(QStringLiteral("button_delete"));
    m_delete->setAccessibleName(tr("remove account"));
    m_delete->setAccessibleDescription(tr("remove selected account"));
    buttonsLayout->addWidget(m_add);
    buttonsLayout->addWidget(m_delete);
    buttonsLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    listLayout->addWidget(buttons);

    m_list = new QListWidget(list);
    m_list->setObjectName(QStringLiteral("list_accounts"));
    m_list->setMaximumHeight(120);
    m_list->setFrameShape(QFrame::StyledPanel);
    m_list->setFrameShadow(QFrame::Sunken);
    // With no horizontal scroll bar and no wrapping, a login too long for the list ends in an
    // ellipsis, as set by the elide mode below.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setDropIndicatorShown(false);
    m_list->setAlternatingRowColors(false);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setViewMode(QListView::ListMode);
    m_list->setWrapping(false);
    m_list->setUniformItemSizes(true);
    m_list->setWordWrap(false);
    m_list->setAccessibleName(tr("accounts list"));
    m_list->setAccessibleDescription(tr("list of the local accounts used with Kiv"));
    listLayout->addWidget(m_list);
    groupLayout->addWidget(list);
    rightLayout->addWidget(group);
    rightLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

void KAccounts::updateController()
{
    // UniqueConnection matters because this method also runs after each removal; a plain connect
    // would add another leavePage() call every time.
    if (getNavigator())
        connect(getNavigator(), &KScreenNavigator::goBackRequested, this, &KContent::leavePage, Qt::UniqueConnection);
    // Clearing a selection emits itemSelectionChanged, which runs enableDelete(), so the button
    // has to be disabled after this line and not before.
    m_list->clearSelection();
    m_delete->setEnabled(false);
    KivAPI* api = getController() ? getController()->getKivAPI() : nullptr;
    if (!api)
        return;
    try {
        // Both containers are emptied before the accounts are fetched, so a failed fetch leaves
        // them equally empty instead of out of step.
        m_list->clear();
        m_accounts.clear();
        for (UserAccount& account : api->listAccounts())
            m_accounts.push_back(std::move(account));
        // Row n must show m_accounts[n], because slot_removeAccount() uses the row as an index;
        // sorting the list would break this.
        for (const UserAccount& account : m_accounts)
            m_list->addItem(QString::fromStdWString(account.getLogin()));
    } catch (const KivAPIException& e) {
        PopupManager::critical(this, QObject::tr("Error"), QObject::tr("Cannot load the account list!"));
        logError(L"[KAccounts::updateController] - %ls", e.getMessage());
    }
}

void KAccounts::slot_addAccount()
{
    // The limit is tested on the list as last loaded, before the add page opens.
    if (m_list->count() >= kMaxAccounts) {
        PopupManager::critical(this, QObject::tr("Error"), QObject::tr("You cannot have more than 3 accounts on a Server"));
        logError(L"[KAccounts::slot_addAccount] User tried to add more than 3 accounts");
        return;
    }
    KAccountAdd* add = KAccountAdd::instance();
    add->setNavigator(getNavigator());
    add->setController(getController());
    if (getNavigator())
        getNavigator()->loadNextScreen(add, true, true);
}

void KAccounts::slot_removeAccount()
{
    QListWidgetItem* item = m_list->currentItem();
    // Qt keeps the current item apart from the selection, so an item can be current with nothing
    // selected; both are required here.
    if (!item || m_list->selectedItems().isEmpty())
        return;
    SessionManager* session = getController() ? getController()->getSessionManager() : nullptr;
    if (session && item->text() == QString::fromStdWString(session->getLogin())) {
        PopupManager::critical(this, QObject::tr("Error"), QObject::tr("You cannot delete the account you logged with"));
        logError(L"[KAccounts::slot_removeAccount] User tried to delete itself");
        return;
    }
    // With a single row the slot returns without a message, so one account is left.
    if (m_list->count() < 2)
        return;
    const bool yes = PopupManager::question(this, tr("Deletion Confirmation"),
                                            QObject::tr("Are you sure you want to delete user ") + item->text() +
                                                QStringLiteral("?"));
    // Started whatever the answer was; the waitingStop() at the end matches it for a "no" as well.
    PopupManager::waitingStart(QObject::tr("Deleting account..."));
    const int row = m_list->currentRow();
    KivAPI* api = getController() ? getController()->getKivAPI() : nullptr;
    // The row indexes m_accounts directly, so both ends are checked; currentRow() is -1 when there
    // is no current item.
    if (yes && api && row >= 0 && row < static_cast<int>(m_accounts.size())) {
        try {
            api->removeUserAccount(m_accounts[static_cast<std::size_t>(row)]);
            // Later accounts move up a row: with three accounts, removing row 1 puts the third
            // there. The reload also deletes the list items, so item must not be used after it.
            updateController();
        } catch (const KivAPIException& e) {
            PopupManager::critical(this, QObject::tr("Error"), QObject::tr("Cannot delete account,") + QObject::tr("an error occured."));
            logError(L"[KAccounts::slot_removeAccount] %ls", e.getMessage());
        }
    }
    PopupManager::waitingStop();
}

// Runs on a selection change of either kind, also one that clears it, so an enabled button is no
// proof of a selection and slot_removeAccount() tests for one itself.
void KAccounts::enableDelete() { m_delete->setEnabled(true); }
