// The stand-alone refresh dialog on a virtual display, against the
// stand-in media library on a real bus, in indexing and upgrade mode.
#include "BoxCloser.h"
#include "BusFixture.h"
#include "PageShot.h"

#include "kiv/controlpanel/ControlPanelController.h"
#include "kiv/controlpanel/KRefreshLibraryDialog.h"
#include "kiv/vek/VUtil.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

using kiv::test::PageShot;

class RefreshDialogNetns : public ControllerBusNetns {
protected:
    std::unique_ptr<KRefreshLibraryDialog> run(int mode)
    {
        auto dialog = std::make_unique<KRefreshLibraryDialog>(nullptr, controller.get(), mode);
        dialog->startIndexing();
        dialog->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        QTest::qWait(400);
        return dialog;
    }

};

TEST_F(RefreshDialogNetns, IndexingModeIgnoresEscapeAndCancelStopsIndexingXvfb)
{
    auto dialog = run(KRefreshLibraryDialog::kIndexing);
    EXPECT_EQ(stub.calls(L"StartIndexing"), 1);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(PageShot(QStringLiteral("RefreshDialog")).check(dialog.get(), QStringLiteral("indexing")));
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->buttonBox()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    QTRY_COMPARE_WITH_TIMEOUT(stub.calls(L"StopIndexing"), 1, 5000);
}

TEST_F(RefreshDialogNetns, UpgradeModeOffersNoWayOutAndClosesWhenTheUpgradeEndsXvfb)
{
    auto dialog = run(KRefreshLibraryDialog::kUpgrade);
    EXPECT_EQ(stub.calls(L"StartIndexing"), 0) << "the library is already upgrading";
    EXPECT_FALSE(dialog->buttonBox()->isVisible());
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(PageShot(QStringLiteral("RefreshDialog")).check(dialog.get(), QStringLiteral("upgrade")));
    done = true;
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 10000);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

// Without an end for a failed pass the upgrade dialog would stay for ever.
TEST_F(RefreshDialogNetns, AFailedPassTellsTheUserAndClosesTheUpgradeDialogXvfb)
{
    broken = true;
    QString shown;
    BoxCloser ok(QMessageBox::Ok, [&](QMessageBox* box) { shown = box->text(); });
    auto dialog = run(KRefreshLibraryDialog::kUpgrade);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 30000);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Indexing failed"))) << shown.toStdString();
}

} // namespace
