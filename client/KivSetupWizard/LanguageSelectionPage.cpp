/*
 * Greets the user and asks for the interface language. The constructor builds the form and fills
 * the box from LanguageManager, with English as the entry that is present in every case;
 * validatePage stores the selected name through RegistryInterface when the user moves on. A
 * failure to read the list is only logged, while a failure to store the choice keeps the user on
 * the page.
 */
#include "kiv/setupwizard/LanguageSelectionPage.h"
#include "kiv/setupwizard/WizardMessageBox.h"
#include "kiv/setupwizard/WizardWaitCursor.h"

#include "kiv/launcher/KivAPIException.h"
#include "kiv/launcher/LanguageManager.h"
#include "kiv/launcher/RegistryInterface.h"

#include "kiv/foundation/CBBLog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

LanguageSelectionPage::LanguageSelectionPage(QWidget* parent) : QWizardPage(parent)
{
    setObjectName(QStringLiteral("LanguageSelectionPage"));
    // LanguageWizard uses the same 509 by 302 as the page's minimum size before it fixes its own;
    // change the two together.
    resize(509, 302);
    setTitle(tr("Welcome to Kiv Setup Wizard"));

    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setObjectName(QStringLiteral("mainLayout"));
    mainLayout->setSpacing(30);
    auto* groupBox = new QGroupBox(this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    mainLayout->addWidget(groupBox);

    auto* verticalLayout = new QVBoxLayout(groupBox);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // This spacer and its twin after the text expand equally and keep the greeting centred above
    // the line.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* details = new QLabel(groupBox);
    details->setObjectName(QStringLiteral("setupDetailsLabel"));
    details->setTextFormat(Qt::RichText);
    // All four texts go into one arg() call, which fills the places in a single pass; with chained
    // calls, a translation containing something like %2 would itself be filled in.
    details->setText(QStringLiteral("<div style=\"font-size:10pt;\"><h2 align=\"center\">%1</h2><p align=\"center\">%2</p>"
                                    "<ol><li>%3</li><li>%4</li></ol></div>")
                         .arg(tr("Welcome!"), tr("This Setup Wizard will help you:"), tr("Create a Kiv account"),
                              tr("Select the media you want to be accessible through Kiv")));
    horizontalLayout->addWidget(details);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout->addLayout(horizontalLayout);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* line = new QFrame(groupBox);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    verticalLayout->addWidget(line);

    auto* form = new QFormLayout;
    form->setObjectName(QStringLiteral("LanguageSelectionLayout"));
    // Keeps the box at its natural width instead of stretching it across the form.
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    form->setHorizontalSpacing(30);
    form->setContentsMargins(20, 0, 20, 0);
    auto* prompt = new QLabel(groupBox);
    prompt->setObjectName(QStringLiteral("pleaseSelectYourLanguageLabel"));
    prompt->setTextFormat(Qt::RichText);
    prompt->setText(QStringLiteral("<p style=\"font-size:10pt; margin-bottom:12px;\">%1</p>").arg(tr("Please select your language")));
    m_languages = new QComboBox(groupBox);
    m_languages->setObjectName(QStringLiteral("languageComboBox"));
    m_languages->setInsertPolicy(QComboBox::NoInsert);
    prompt->setBuddy(m_languages);
    form->addRow(prompt, m_languages);
    verticalLayout->addLayout(form);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Stays empty if the call below throws, and the page then offers English alone.
    QStringList languages;
    try {
        languages = LanguageManager::getAvailableLanguages();
    } catch (const KivAPIException& e) {
        logError(L"[LanguageSelectionPage::validatePage], error while retrieving available languages: exception message %ls",
                 e.getMessage());
    }
    // Added without checking whether it is there, then duplicates are removed: Dutch and English
    // become Dutch, English, English and then Dutch, English again. The box is therefore never
    // empty.
    languages.append(QStringLiteral("English"));
    languages.removeDuplicates();
    languages.sort();
    m_languages->addItems(languages);
    // Looked up by text because sorting decides its place: index 1 after Dutch, index 0 before
    // German. The page starts on English and reads no stored choice.
    m_languages->setCurrentIndex(m_languages->findText(QStringLiteral("English")));
}

// Stores the name as displayed in the box, not a locale code. Returning false keeps the wizard on
// this page with the selection intact.
bool LanguageSelectionPage::validatePage()
{
    WizardWaitCursor cursor(wizard());
    try {
        RegistryInterface().setLanguage(m_languages->currentText());
        return true;
    } catch (const KivAPIException& e) {
        logError(L"[LanguageSelectionPage::validatePage], error while setting user language: exception message %ls",
                 e.getMessage());
        // Released before the message box, which blocks until it is answered; the wait cursor
        // would otherwise still be held during that time.
        cursor.release();
        WizardMessageBox::error(this, tr("Unable to validate your settings"));
        return false;
    }
}
