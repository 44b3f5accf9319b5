#pragma once
// The set-up's first page: the languages whose translation is installed,
// English always among them and chosen at first, and the choice stored as
// "lang" under Software\Dorvane\Kiv when the page is left.

#include <QWizardPage>

class QComboBox;

class LanguageSelectionPage : public QWizardPage {
    Q_OBJECT

public:
    explicit LanguageSelectionPage(QWidget* parent = nullptr);

    /// Stores the chosen language; false (after an "Error" box) keeps the wizard here.
    bool validatePage() override;

    QComboBox* languageComboBox() const { return m_languages; }

private:
    QComboBox* m_languages{nullptr};
};
