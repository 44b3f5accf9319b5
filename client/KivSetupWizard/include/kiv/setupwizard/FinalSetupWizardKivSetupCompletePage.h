/*
 * Keeps one label for a wizard page and lends callers its pointer.
 */
#pragma once
// The closing page's congratulation.

#include <QWizardPage>

class QLabel;

class FinalSetupWizardKivSetupCompletePage : public QWizardPage {
    Q_OBJECT

public:
    explicit FinalSetupWizardKivSetupCompletePage(QWidget* parent = nullptr);

    QLabel* messageLabel() const { return m_messageLabel; }

private:
    // Starts null; the class declares no destructor to delete it.
    QLabel* m_messageLabel{nullptr};
};
