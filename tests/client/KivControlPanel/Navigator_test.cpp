#include "RecordingPage.h"
#include "WiredMainWindow.h"

#include "kiv/controlpanel/KMainWindow.h"
#include "kiv/controlpanel/KScreenNavigator.h"
#include "kiv/controlpanel/KTitleBar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <memory>

namespace {

class NavigatorTest : public ::testing::Test, protected WiredMainWindow {
protected:
    NavigatorTest()
    {
        for (RecordingPage* page : {&a, &b, &c})
            page->setNavigator(&navigator);
        window.show();
    }

    bool backShown() const { return window.titleBar()->backButton()->isVisibleTo(&window); }
    bool inWindow(const KContent& page) const { return page.parentWidget() == window.contentArea() && page.isVisibleTo(&window); }

    RecordingPage a{QStringLiteral("A")}, b{QStringLiteral("B")}, c{QStringLiteral("C")};
};

TEST_F(NavigatorTest, PushTwoAndGoBackShowsTheFirstAgainAndOnlyTheTopHearsBack)
{
    navigator.loadNextScreen(&a);
    EXPECT_FALSE(backShown());
    navigator.loadNextScreen(&b);
    EXPECT_TRUE(backShown());
    EXPECT_EQ(window.titleBar()->titleLabel()->text(), QStringLiteral("B"));
    EXPECT_FALSE(inWindow(a));

    window.titleBar()->backButton()->click();
    EXPECT_EQ(b.leaves, 1);
    EXPECT_EQ(a.leaves, 0);
    ASSERT_EQ(navigator.stack().size(), 1);
    EXPECT_EQ(navigator.stack().last(), &a);
    EXPECT_TRUE(inWindow(a));
    EXPECT_FALSE(inWindow(b));
    EXPECT_EQ(a.updates, 2);
    EXPECT_FALSE(backShown());
    EXPECT_EQ(window.titleBar()->titleLabel()->text(), QStringLiteral("A"));

    // Back on the first page reaches only it and moves nothing.
    emit navigator.goBackRequested();
    EXPECT_EQ(a.leaves, 1);
    EXPECT_EQ(b.leaves, 1);
    EXPECT_EQ(navigator.stack().size(), 1);
    EXPECT_TRUE(inWindow(a));
}

TEST_F(NavigatorTest, ARefusedCommitKeepsTheStackAndTheBackConnection)
{
    navigator.loadNextScreen(&a);
    a.commitResult = false;
    navigator.loadNextScreen(&b);
    EXPECT_EQ(a.commits, 1);
    ASSERT_EQ(navigator.stack().size(), 1);
    EXPECT_TRUE(inWindow(a));
    EXPECT_FALSE(inWindow(b));
    EXPECT_EQ(b.updates, 0);
    emit navigator.goBackRequested();
    EXPECT_EQ(a.leaves, 1);
    EXPECT_EQ(b.leaves, 0);

    // Without asking for the commit the push goes through.
    navigator.loadNextScreen(&b, true, false);
    EXPECT_EQ(a.commits, 2); // only the refused leave above asked again
    EXPECT_EQ(navigator.stack().size(), 2);
    EXPECT_TRUE(inWindow(b));

    // A refused commit on back keeps the top screen.
    b.commitResult = false;
    emit navigator.goBackRequested();
    EXPECT_EQ(navigator.stack().size(), 2);
    EXPECT_TRUE(inWindow(b));
}

TEST_F(NavigatorTest, AnIntermediateScreenReplacesTheTop)
{
    navigator.loadNextScreen(&a);
    navigator.loadNextScreen(&b, false);
    navigator.loadPreviousScreenWithIntermediate(&c);
    ASSERT_EQ(navigator.stack().size(), 2);
    EXPECT_EQ(navigator.stack()[0], &a);
    EXPECT_EQ(navigator.stack()[1], &c);
    EXPECT_EQ(c.updates, 1);
    EXPECT_TRUE(inWindow(c));
    EXPECT_FALSE(inWindow(b));
    EXPECT_TRUE(backShown());
    emit navigator.goBackRequested();
    EXPECT_EQ(b.leaves, 0);
    EXPECT_EQ(c.leaves, 1);
    EXPECT_TRUE(inWindow(a));
}

TEST_F(NavigatorTest, ClosingAsksTheTopScreen)
{
    navigator.loadNextScreen(&a);
    a.quitResult = false;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    a.quitResult = true;
    EXPECT_TRUE(window.close());
}

TEST(KContentChildren, RestoreGivesBackOnlyWhatDisableTook)
{
    struct Case {
        const char* name;
        std::function<void(KContent&, QPushButton*&, QPushButton*&)> between;
        bool disableFirst;
        bool firstEnabled, secondEnabled, addedEnabled;
    };
    const Case cases[] = {
        {"plain pair", [](KContent&, QPushButton*&, QPushButton*&) {}, true, true, false, true},
        {"child deleted meanwhile", [](KContent&, QPushButton*& first, QPushButton*&) { delete first; first = nullptr; },
         true, true, false, true},
        {"child added meanwhile stays as set",
         [](KContent& page, QPushButton*&, QPushButton*&) {
             auto* late = new QPushButton(QStringLiteral("late"), &page);
             late->setObjectName(QStringLiteral("added"));
             late->setEnabled(false);
         },
         true, true, false, false},
        {"restore without disable", [](KContent&, QPushButton*&, QPushButton*&) {}, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KContent page;
        auto* first = new QPushButton(QStringLiteral("first"), &page);
        auto* second = new QPushButton(QStringLiteral("second"), &page);
        second->setEnabled(false);
        if (c.disableFirst) {
            page.disableChildren();
            if (first) {
                EXPECT_FALSE(first->isEnabled());
            }
        }
        c.between(page, first, second);
        page.restoreChildren();
        if (first) {
            EXPECT_EQ(first->isEnabled(), c.firstEnabled);
        }
        EXPECT_EQ(second->isEnabled(), c.secondEnabled);
        if (auto* late = page.findChild<QPushButton*>(QStringLiteral("added"))) {
            EXPECT_EQ(late->isEnabled(), c.addedEnabled);
        }
        // A second restore changes nothing either.
        second->setEnabled(true);
        page.restoreChildren();
        EXPECT_TRUE(second->isEnabled());
    }
}

} // namespace
