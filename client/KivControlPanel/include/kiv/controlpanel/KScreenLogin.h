#pragma once
// The first screen unless a remembered user is still valid: the local
// accounts of the media library, the password, whether to skip this screen
// next time; a successful login opens the home page. The title bar is hidden
// while it is shown.
#include "kiv/controlpanel/KContent.h"

class KPasswordField;
class QCheckBox;
class QComboBox;
class QPushButton;

class KScreenLogin : public KContent {
    Q_OBJECT
public:
    /// The process-wide login screen, created on first use.
    static KScreenLogin* instance();
    KScreenLogin();
    /// Fills the accounts and the remembered choice; hides the title bar.
    void updateController() override;
    /// Shows the title bar again; always true.
    bool commitChanges() override;

public slots:
    void slot_loadSession();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupForm();
    QComboBox* m_login{nullptr};
    KPasswordField* m_password{nullptr};
    QCheckBox* m_rememberMe{nullptr};
    QPushButton* m_connect{nullptr};
};
