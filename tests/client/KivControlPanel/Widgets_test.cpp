#include "BoxCloser.h"

#include "kiv/controlpanel/AreTable.h"
#include "kiv/controlpanel/KPasswordField.h"
#include "kiv/controlpanel/KSpinnerWidget.h"
#include "kiv/controlpanel/MediaSourcesFiltersWidget.h"
#include "kiv/controlpanel/Overlay.h"
#include "kiv/controlpanel/PopupManager.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

namespace {

QPushButton* button(QWidget& parent, const char* name)
{
    return parent.findChild<QPushButton*>(QLatin1String(name));
}

class AreTableTest : public ::testing::Test {
protected:
    AreTableTest()
    {
        for (int i = 0; i < 3; ++i)
            table.addRow(QStringLiteral("/media/folder%1").arg(i), new QLabel(QStringLiteral("w%1").arg(i)), QFont(),
                         &data[i]);
        table.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&table));
    }
    AreTable table;
    int data[3]{};
};

TEST_F(AreTableTest, RemoveFollowsTheSelectionAndEditNeedsOne)
{
    AreTable fresh;
    EXPECT_FALSE(button(fresh, "removeButton")->isEnabled());
    EXPECT_TRUE(button(fresh, "editButton")->isEnabled());
    EXPECT_TRUE(button(fresh, "addButton")->isEnabled());

    QSignalSpy rows(&table, &AreTable::rowChanged);
    QSignalSpy edits(&table, &AreTable::editClicked);
    QSignalSpy removes(&table, &AreTable::removeClicked);
    button(table, "editButton")->click();
    button(table, "removeButton")->click();
    EXPECT_EQ(edits.count(), 0);
    EXPECT_EQ(removes.count(), 0);

    table.selectRow(1);
    EXPECT_TRUE(button(table, "removeButton")->isEnabled());
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.at(0).at(0).toInt(), 1);
    button(table, "editButton")->click();
    ASSERT_EQ(edits.count(), 1);
    const auto edited = edits.at(0).at(0).value<AreTableItem>();
    EXPECT_EQ(edited.userData, &data[1]);
    EXPECT_EQ(edited.item->text(), QStringLiteral("/media/folder1"));
    EXPECT_EQ(qobject_cast<QLabel*>(edited.cellWidget)->text(), QStringLiteral("w1"));
    button(table, "removeButton")->click();
    ASSERT_EQ(removes.count(), 1);
    EXPECT_EQ(removes.at(0).at(1).toInt(), 1);

    table.table()->clearSelection();
    EXPECT_FALSE(button(table, "removeButton")->isEnabled());
    EXPECT_EQ(rows.count(), 1);
}

TEST_F(AreTableTest, DoubleClickOnTheSecondColumnReportsTheRowsFirstCell)
{
    QSignalSpy doubles(&table, &AreTable::lineDoubleClicked);
    QTableWidget* grid = table.table();
    const QRect cell = grid->visualRect(grid->model()->index(2, 1));
    // An item view takes a double click only after the press that starts it.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    ASSERT_EQ(doubles.count(), 1);
    EXPECT_EQ(doubles.at(0).at(1).toInt(), 2);
    EXPECT_EQ(doubles.at(0).at(0).value<AreTableItem>().item, grid->item(2, 0));
    EXPECT_EQ(doubles.at(0).at(0).value<AreTableItem>().userData, &data[2]);
    EXPECT_EQ(table.itemAt(7).item, nullptr);
    EXPECT_EQ(table.itemFor(nullptr).userData, nullptr);
}

TEST_F(AreTableTest, BottomBarAndMessage)
{
    QWidget* bottom = table.findChild<QWidget*>(QStringLiteral("bottomButtons"));
    table.setRefreshEnabled(false);
    EXPECT_FALSE(bottom->isVisible());
    table.setRefreshEnabled(true);
    EXPECT_TRUE(bottom->isVisible());

    table.hideMessage(); // none shown yet: nothing happens
    EXPECT_EQ(table.messageOverlay(), nullptr);
    table.clear();
    EXPECT_EQ(table.rowCount(), 0);
    table.showMessage(QStringLiteral("No device found"));
    Overlay* overlay = table.messageOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    QWidget* first = overlay->shownWidget();
    table.showMessage(QStringLiteral("No device found"));
    EXPECT_EQ(overlay->shownWidget(), first);
    EXPECT_EQ(overlay->findChildren<QLabel*>().size(), 1);
    table.showMessage(QStringLiteral("Still nothing"));
    const auto labels = overlay->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.first()->text(), QStringLiteral("Still nothing"));
    table.hideMessage();
    EXPECT_FALSE(overlay->isVisible());
}

TEST(MediaSourcesFilters, FlagsAndTogglesAreReadBackWithoutSignals)
{
    MediaSourcesFiltersWidget bar(true, false, true, false);
    bar.show();
    EXPECT_TRUE(bar.isVideoChecked());
    EXPECT_FALSE(bar.isAudioChecked());
    EXPECT_TRUE(bar.isPhotoChecked());
    EXPECT_FALSE(bar.isDocumentChecked());
    EXPECT_TRUE(button(bar, "picturesButton")->isChecked());
    EXPECT_EQ(bar.metaObject(), &QWidget::staticMetaObject);
    QTest::mouseClick(button(bar, "audioButton"), Qt::LeftButton);
    QTest::mouseClick(button(bar, "videoButton"), Qt::LeftButton);
    EXPECT_FALSE(bar.isVideoChecked());
    EXPECT_TRUE(bar.isAudioChecked());
    EXPECT_TRUE(bar.isPhotoChecked());
    EXPECT_FALSE(bar.isDocumentChecked());
}

// One test in order: the manager's spinner and overlay are process-wide.
TEST(PopupManagerTest, BoxesAndWaitingOverTheOverlay)
{
    QWidget window;
    window.resize(400, 450);
    Overlay overlay(&window);
    overlay.resize(400, 450);
    overlay.hide();
    window.show();

    // Without an overlay boxes still show and waiting does nothing.
    PopupManager::setOverlay(nullptr);
    {
        BoxCloser closer(QMessageBox::Ok, nullptr);
        PopupManager::information(nullptr, QStringLiteral("Info"), QStringLiteral("text"));
        EXPECT_EQ(closer.closed(), 1);
    }
    PopupManager::waitingStart(QStringLiteral("nothing"));
    EXPECT_EQ(PopupManager::spinner(), nullptr);

    PopupManager::setOverlay(&overlay);
    PopupManager::waitingStop(); // before any start: only a warning
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_EQ(PopupManager::spinner(), nullptr);

    PopupManager::waitingStart(QStringLiteral("Connecting..."));
    KSpinnerWidget* spinner = PopupManager::spinner();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_EQ(overlay.shownWidget(), spinner);
    EXPECT_TRUE(spinner->isRunning());
    PopupManager::waitingStart(QStringLiteral("Saving..."));
    EXPECT_EQ(PopupManager::spinner(), spinner);
    EXPECT_EQ(spinner->text(), QStringLiteral("Saving..."));

    bool dimmedWithoutSpinner = false;
    {
        BoxCloser closer(QMessageBox::Ok, [&](QMessageBox* box) {
            dimmedWithoutSpinner = overlay.isVisible() && overlay.shownWidget() == nullptr &&
                                   box->icon() == QMessageBox::Critical;
        });
        PopupManager::critical(nullptr, QStringLiteral("Error"), QStringLiteral("failed"));
    }
    EXPECT_TRUE(dimmedWithoutSpinner);
    EXPECT_FALSE(overlay.isVisible());
    PopupManager::waitingStop();
    EXPECT_FALSE(spinner->isRunning());
    PopupManager::waitingStop(); // twice is harmless
    EXPECT_FALSE(overlay.isVisible());

    struct Answer {
        QMessageBox::StandardButton button;
        bool expected;
    };
    for (const Answer answer : {Answer{QMessageBox::Yes, true}, Answer{QMessageBox::Cancel, false}}) {
        QMessageBox::StandardButtons offered;
        BoxCloser closer(answer.button, [&](QMessageBox* box) { offered = box->standardButtons(); });
        EXPECT_EQ(PopupManager::question(nullptr, QStringLiteral("Sure?"), QStringLiteral("Remove it?")), answer.expected);
        EXPECT_EQ(offered, QMessageBox::Yes | QMessageBox::Cancel);
    }
    PopupManager::setOverlay(nullptr);
}

} // namespace

namespace {

TEST(PasswordFieldOffScreen, NoWarningEverShowsWithoutADisplay)
{
    QWidget form;
    auto* other = new QLineEdit(&form);
    auto* field = new KPasswordField(&form);
    field->move(0, 30);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    field->setFocus();
    for (int press = 0; press < 2; ++press) {
        QTest::keyClick(field, Qt::Key_CapsLock);
        QTest::qWait(20);
        EXPECT_FALSE(field->isWarningShown());
    }
    other->setFocus();
    field->setFocus();
    QTest::qWait(20);
    EXPECT_FALSE(field->isWarningShown());
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
}

} // namespace
