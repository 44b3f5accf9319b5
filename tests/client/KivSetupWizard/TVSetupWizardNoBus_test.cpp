// Leaving the TV set-up wizard: closing, or Escape, is refused while a
// channels or feed page is busy; elsewhere the set-up run is asked, with
// its question. Restart configuration stops the previews and starts again.
// Without a bus the channels pages cannot read their list: they say so in a
// box, which the tests answer.

#include "kiv/setupwizard/TVSetupWizard.h"
#include "kiv/setupwizard/TVSetupWizardChannelsListingPage.h"
#include "kiv/setupwizard/TVSetupWizardHaveSetTopBoxPage.h"
#include "kiv/setupwizard/TVSetupWizardSetTopBoxFeedPage.h"

#include "kiv/launcher/KivManager.h"
#include "kiv/launcher/TVManager.h"
#include "kiv/launcher/TunerInfo.h"

#include "TVWizardBus.h"
#include "WizardRun.h"

#include <QLabel>
#include <QRadioButton>

namespace {

/// Both tuners, no bus: these pages ask nothing of other processes.
class TVSetupWizardNoBus : public ::testing::Test {
protected:
    TempRoot root;
    TVManager tv{nullptr};
    KivManager kiv{nullptr};
    TunerInfo digital{L"Digital", L"tuner://atsc/0", L"device.tv.atsc"};
    TunerInfo analog{L"Analog", L"tuner://analog/0", L"device.tv.analog"};
};

/// Marks the channels or feed page busy, as a running scan, preview or feed test does.
void setPageBusy(QWizardPage* page, bool busy)
{
    if (auto* channels = qobject_cast<TVSetupWizardChannelsListingPage*>(page))
        channels->setBusy(busy);
    else if (auto* feed = qobject_cast<TVSetupWizardSetTopBoxFeedPage*>(page))
        feed->setBusy(busy);
    else
        ADD_FAILURE() << "not a channels or feed page";
}

} // namespace

TEST_F(TVSetupWizardNoBus, RefusedWhileAChannelsOrFeedPageIsBusyAndAskedElsewhere)
{
    // The page ids reached by Next from the start, and whether that page may be busy.
    const struct {
        int id;
        bool busyPage;
    } stops[] = {{1, false}, {3, true}, {4, false}, {6, false}, {7, true}, {9, true}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.id);
        RecordingHost host;
        BoxLog boxes;
        TVSetupWizard wizard(&host, nullptr, &tv, &kiv, 0, L"user", &digital, &analog, false, false);
        wizard.show();
        while (wizard.currentId() != stop.id && wizard.currentId() != -1) {
            if (wizard.currentId() == TVSetupWizard::HaveSetTopBox)
                static_cast<TVSetupWizardHaveSetTopBoxPage*>(wizard.currentPage())->yesRadioButton()->setChecked(true);
            wizard.next();
            // The page's first work runs queued, after it shows.
            QTest::qWait(50);
        }
        ASSERT_EQ(wizard.currentId(), stop.id);
        if (stop.busyPage) {
            QWizardPage* page = wizard.currentPage();
            EXPECT_TRUE(page->isComplete()) << "idle once its first work is done";
            setPageBusy(page, true);
            EXPECT_FALSE(wizard.close());
            QTest::keyClick(&wizard, Qt::Key_Escape);
            EXPECT_TRUE(wizard.isVisible());
            EXPECT_EQ(host.closes, 0) << "not even asked";
            setPageBusy(page, false);
        }
        QTest::keyClick(&wizard, Qt::Key_Escape);
        EXPECT_EQ(host.closes, 1);
        EXPECT_TRUE(host.asked);
        EXPECT_FALSE(wizard.isVisible());
    }
}

TEST_F(TVSetupWizardNoBus, RestartStopsEveryPreviewAndStartsAFullConfiguration)
{
    RecordingHost host;
    BoxLog boxes;
    TVSetupWizard wizard(&host, nullptr, &tv, &kiv, 0, L"user", &digital, &analog, true, false);
    wizard.show();
    QTest::qWait(50);
    EXPECT_EQ(wizard.pageIds(), (QList<int>{3, 9})) << "channels only";
    EXPECT_TRUE(wizard.button(QWizard::CustomButton2)->isVisible());
    EXPECT_FALSE(wizard.button(QWizard::CustomButton1)->isVisible());
    wizard.next();
    QTest::qWait(50);
    EXPECT_EQ(wizard.currentId(), 9) << "the analog tuner's channels follow the digital one's";
    for (int id : {3, 9})
        static_cast<TVSetupWizardChannelsListingPage*>(wizard.page(id))->previewLabel()->setText(QStringLiteral("Kiv One"));
    QTest::mouseClick(wizard.button(QWizard::CustomButton2), Qt::LeftButton);
    EXPECT_EQ(host.restarts, (std::vector<std::pair<bool, bool>>{{true, false}}));
    for (int id : {3, 9})
        EXPECT_EQ(static_cast<TVSetupWizardChannelsListingPage*>(wizard.page(id))->previewLabel()->text(),
                  QStringLiteral("No preview in progress"))
            << "page " << id << " stopped its preview";
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(host.closes, 0) << "a restart asks nothing";
}

TEST_F(TVSetupWizardNoBus, SkipIsOfferedOnATunersFirstPageOnly)
{
    RecordingHost host;
    BoxLog boxes;
    TVSetupWizard wizard(&host, nullptr, &tv, &kiv, 0, L"user", &digital, &analog, false, false);
    wizard.show();
    QAbstractButton* skip = wizard.button(QWizard::CustomButton1);
    // Each step: the button pressed (Next, Back or Skip), then the page and whether Skip shows.
    const struct {
        const char* action;
        int page;
        bool skipShown;
    } steps[] = {
        {"start", 1, true},  {"next", 3, false}, {"back", 1, true}, {"skip", 4, true},
        {"back", 1, true},   // back to the digital tuner's first page
        {"skip", 4, true},   {"next", 6, false}, {"back", 4, true}, {"next", 6, false},
        {"next", 8, false},  {"back", 6, false}, {"back", 4, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        const std::string action = step.action;
        if (action == "next")
            wizard.next();
        else if (action == "back")
            wizard.back();
        else if (action == "skip")
            QTest::mouseClick(skip, Qt::LeftButton);
        EXPECT_EQ(wizard.currentId(), step.page);
        EXPECT_EQ(skip->isVisible(), step.skipShown) << "on page " << step.page;
    }
}
