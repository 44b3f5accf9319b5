#pragma once
// The one-page wizard that opens the whole set-up by asking the language of
// the user interface. Accepted: the language is stored. It cannot be left
// with Escape; its close button asks first, and a confirmed close rejects it
// (the set-up ends).

#include <QString>
#include <QWizard>

class LanguageSelectionPage;

class LanguageWizard : public QWizard {
    Q_OBJECT

public:
    explicit LanguageWizard(QWidget* parent = nullptr);

    LanguageSelectionPage* selectionPage() const { return m_page; }

    /// The locale the programs load their translations for: "lang" under
    /// Software\Dorvane\Kiv when it is one of the table's, else "en_US".
    static QString storedLocale();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    LanguageSelectionPage* m_page{nullptr};
};
