#pragma once
// The dialog that sets up running the system while nobody is logged in. The
// service runs as the user running the control panel, so the dialog shows
// that account and asks for nothing: no other account, no password.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class KWindowsAutoLogon : public QDialog {
    Q_OBJECT
public:
    /// The process-wide dialog, created on first use.
    static KWindowsAutoLogon* instance();
    KWindowsAutoLogon();

    /// Whether the service's login is stored.
    bool isAutoLogonSet() const;
    /// Removes the service and the stored login; false with the reason in
    /// error when the service program failed.
    bool disableAutoLogon(QString& error);

public slots:
    /// Installs and starts the service; accepts on success, else shows the
    /// reason and stays open.
    void slot_setAutoLogon();
    void slot_cancel();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setupForm();

    QLabel* m_label{nullptr};
    QLineEdit* m_login{nullptr};
    QPushButton* m_ok{nullptr};
    QPushButton* m_cancel{nullptr};
};
