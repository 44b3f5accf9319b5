#pragma once
// The last dialog of a first run: one page that says the system is installed
// and configured, left only through its "Close" button.

#include <QWizard>

class FinalSetupWizard : public QWizard {
    Q_OBJECT

public:
    explicit FinalSetupWizard(QWidget* parent = nullptr);
};
