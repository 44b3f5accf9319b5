#pragma once
// The TV set-up pages' message boxes: "Error" (critical) or "Warning", each
// with its one OK button, modal over the page that reports.

#include <QString>

class QWidget;

class WizardMessageBox {
public:
    /// A critical box titled "Error".
    static void error(QWidget* parent, const QString& text);
    /// A warning box titled "Warning".
    static void warning(QWidget* parent, const QString& text);
};
