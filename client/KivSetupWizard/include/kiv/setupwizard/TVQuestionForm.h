#pragma once
// The form the TV set-up wizard's two questions share: a centred group box
// between two spacers, holding the question and its two answers as radio
// buttons, the first one checked.

#include <QString>

class QRadioButton;
class QWizardPage;

class TVQuestionForm {
public:
    /// Builds the form on page; spacing is the height of the spacers above
    /// and below.
    TVQuestionForm(QWizardPage* page, const QString& mainLayoutName, int spacing, const QString& question,
                   const QString& firstName, const QString& first, const QString& secondName, const QString& second);

    QRadioButton* first{nullptr};
    QRadioButton* second{nullptr};
};
