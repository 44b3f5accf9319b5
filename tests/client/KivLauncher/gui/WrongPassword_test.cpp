// The wrong-password dialog off screen: its form as built from the Designer
// file, the login that takes no input, and how OK and Cancel end exec().

#include "kiv/launcher/gui/WrongPassword.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Fixes the geometry, texts and layout rows, so a change to the form that moves or renames
// something is noticed here.
TEST(WrongPassword, FormWidgetsTextsAndFields)
{
    WrongPassword dialog(QStringLiteral("Anna"));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("WrongPassword"));
    EXPECT_EQ(dialog.size(), QSize(468, 163));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Incorrect Password"));
    EXPECT_EQ(dialog.buttonBox->geometry(), QRect(10, 130, 451, 32));
    EXPECT_EQ(dialog.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(dialog.formLayoutWidget->geometry(), QRect(10, 10, 451, 121));
    EXPECT_EQ(dialog.formLayout->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
    EXPECT_EQ(dialog.label_3->text(), QStringLiteral("Please enter the correct password for this login"));
    EXPECT_EQ(dialog.label->text(), QStringLiteral("Login"));
    EXPECT_EQ(dialog.label_2->text(), QStringLiteral("Password"));
    EXPECT_EQ(dialog.login->text(), QStringLiteral("Anna"));
    EXPECT_FALSE(dialog.login->isEnabled());
    EXPECT_EQ(dialog.password->echoMode(), QLineEdit::Password);
    // getWidgetPosition() reports through the pointers and gives row -1 for a widget that is not
    // in the layout, so a field dropped from the form fails the row check.
    int row = -1;
    QFormLayout::ItemRole role;
    dialog.formLayout->getWidgetPosition(dialog.password, &row, &role);
    EXPECT_EQ(row, 4);
    dialog.formLayout->getWidgetPosition(dialog.label_3, &row, &role);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(role, QFormLayout::SpanningRole);

    // Typing reaches only the password field.
    dialog.show();
    // The keys go straight to the login field; being disabled, it ignores them and keeps "Anna".
    QTest::keyClicks(dialog.login, QStringLiteral("xyz"));
    QTest::keyClicks(dialog.password, QStringLiteral("Secret-Pw-1"));
    EXPECT_EQ(dialog.login->text(), QStringLiteral("Anna"));
    EXPECT_EQ(dialog.getPassword(), QStringLiteral("Secret-Pw-1"));
    // Clearing empties the same field that getPassword() reads.
    dialog.clearPassword();
    EXPECT_TRUE(dialog.getPassword().isEmpty());
}

TEST(WrongPassword, OkAcceptsCancelAndClosingReject)
{
    // NoButton serves as a marker for closing the window, since it has no button that could be
    // clicked.
    const struct {
        QDialogButtonBox::StandardButton button; // NoButton: the window is closed
        int result;
    } cases[] = {{QDialogButtonBox::Ok, QDialog::Accepted},
                 {QDialogButtonBox::Cancel, QDialog::Rejected},
                 {QDialogButtonBox::NoButton, QDialog::Rejected}};
    for (const auto& c : cases) {
        WrongPassword dialog(QStringLiteral("Anna"));
        // exec() blocks until the dialog ends, so the action must come from its own event loop.
        // With the dialog as context, the timer is dropped if the dialog is destroyed first.
        QTimer::singleShot(50, &dialog, [&] {
            // close() takes QDialog's reject path, so it gives the same result as Cancel.
            if (c.button == QDialogButtonBox::NoButton)
                dialog.close();
            else
                dialog.buttonBox->button(c.button)->click();
        });
        EXPECT_EQ(dialog.exec(), c.result) << c.button;
    }
}

} // namespace
