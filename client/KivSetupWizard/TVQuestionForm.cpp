/*
 * Builds the layout shared by wizard pages that ask a question with two answers: a group box with
 * the wrapped question above two radio buttons. The caller supplies the texts and object names,
 * then reads the choice through first and second.
 */
#include "kiv/setupwizard/TVQuestionForm.h"

#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWizardPage>

TVQuestionForm::TVQuestionForm(QWizardPage* page, const QString& mainLayoutName, int spacing, const QString& question,
                               const QString& firstName, const QString& firstText, const QString& secondName,
                               const QString& secondText)
{
    page->resize(420, 250);
    auto* mainLayout = new QVBoxLayout(page);
    mainLayout->setObjectName(mainLayoutName);
    // This spacer and its twin at the end grow equally, which keeps the group box vertically
    // centred.
    mainLayout->addItem(new QSpacerItem(20, spacing, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* group = new QGroupBox(page);
    group->setObjectName(QStringLiteral("questionGroupBox"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName(QStringLiteral("groupBoxLayout"));
    auto* label = new QLabel(question, group);
    label->setObjectName(QStringLiteral("questionLabel"));
    label->setWordWrap(true);
    groupLayout->addWidget(label);
    auto* buttons = new QVBoxLayout;
    buttons->setObjectName(QStringLiteral("radioButtonsLayout"));
    buttons->setSpacing(6);
    buttons->setContentsMargins(40, 0, 0, 0);
    // Both buttons belong to the group box, which deletes them with the page. Sharing that parent
    // also makes them exclusive, and checking the first one gives the question an answer from the
    // start.
    first = new QRadioButton(firstText, group);
    first->setObjectName(firstName);
    first->setChecked(true);
    second = new QRadioButton(secondText, group);
    second->setObjectName(secondName);
    buttons->addWidget(first);
    buttons->addWidget(second);
    groupLayout->addLayout(buttons);
    mainLayout->addWidget(group);
    mainLayout->addItem(new QSpacerItem(20, spacing, QSizePolicy::Minimum, QSizePolicy::Expanding));
}
