// The media sources page off screen: the view it was left in goes to the
// control panel's "advanced", the default folders fill both views, and the
// network-folder row never shows.

#include "FirstRunInstall.h"
#include "WizardParts.h"

#include "TempRoot.h"

#include "kiv/controlpanel/AreTable.h"

#include "kiv/foundation/CRegistry.h"

#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Fills the media sources page from a single default folder, checks both of its views, then
// validates it from different tabs and compares the stored setting. The setting is read from the
// registry each time, so a check sees what validatePage wrote and not the state of the page.
std::wstring advanced()
{
    std::wstring value;
    CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv\\ControlPanel", L"advanced", value);
    return value;
}

} // namespace

TEST(MediaSourcesPage, TheViewLeftIsStoredAndTheDefaultsFillBothViews)
{
    TempRoot root;
    const std::string videos = root.path() + "/Videos";
    std::filesystem::create_directories(videos);
    // The folder is created and offered before the parts are built, because the views are read
    // right afterwards with no refill in between.
    offerOnlyDefaultFolder(L"defaultVideoFolder", videos);
    WizardParts parts(root.path() + "/bin");
    AccountSetupWizardMediaSourcesPage* page = parts.sourcesPage();
    EXPECT_TRUE(page->isCommitPage());
    // Fatal on a wrong count, as item(0) of an empty list is null and the next line uses it.
    ASSERT_EQ(page->arList()->count(), 1);
    EXPECT_EQ(page->arList()->item(0)->text(), QString::fromStdString(videos));
    EXPECT_EQ(page->areTable()->rowCount(), 1);
    parts.wizard->show();
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("button_addURI"))->isVisible());
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("label_URI"))->isVisibleTo(page));

    // Only the last tab visited counts: {1, 0} passes through tab 1 but ends on 0, so "false" is
    // stored. The page is kept between rows, so the last row selects a tab that is already current
    // and must still store "false".
    const struct {
        std::vector<int> visits;
        const wchar_t* stored;
    } cases[] = {{{1}, L"true"}, {{1, 0}, L"false"}, {{0}, L"false"}};
    for (const auto& c : cases) {
        for (int tab : c.visits)
            page->tabWidget()->setCurrentIndex(tab);
        EXPECT_TRUE(page->validatePage());
        EXPECT_EQ(advanced(), c.stored) << c.visits.size();
    }
}
