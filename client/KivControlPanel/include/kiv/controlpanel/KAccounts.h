#pragma once
// The "Accounts" page: the accounts of the local media library, which may use
// this server. Adds one through the add-account page (at most three on a
// server) and deletes one, never the user's own and never the last.

#include "kiv/controlpanel/KContent.h"
#include "kiv/launcher/UserAccount.h"

#include <vector>

class QListWidget;
class QPushButton;

class KAccounts : public KContent {
    Q_OBJECT
public:
    /// Accounts one server may have.
    static constexpr int kMaxAccounts = 3;

    /// The process-wide page, created on first use.
    static KAccounts* instance();
    KAccounts();

    /// Reloads the list from the media library.
    void updateController() override;

public slots:
    void slot_addAccount();
    void slot_removeAccount();
    void enableDelete();

private:
    void setupForm();

    QListWidget* m_list{nullptr};
    QPushButton* m_add{nullptr};
    QPushButton* m_delete{nullptr};
    /// The records of the last listing; row N of the list is record N.
    std::vector<UserAccount> m_accounts;
};
