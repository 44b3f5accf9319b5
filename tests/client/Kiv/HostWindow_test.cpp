/*
 * Checks the host's window without a display: first the title made from module names, then the
 * real widget with its size, its button and the end of the event loop when that button is clicked.
 */
#include "HostWindow.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(HostWindowTest, TitleListsTheShortNamesWithoutTheLastSeparator)
{
    // With no modules the title is "Kiv " with its blank: what is left of "Kiv - " when two
    // characters are cut, as they are for the last ", ".
    const std::pair<std::vector<std::wstring>, const char*> cases[] = {
        {{L"MediaLibrary", L"Recorder"}, "Kiv - MediaLibrary, Recorder"},
        {{L"StreamerProxy"}, "Kiv - StreamerProxy"},
        {{}, "Kiv "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostWindow::titleFor(c.first).toStdString(), c.second);
}

TEST(HostWindowTest, TheQuitButtonEndsTheEventLoop)
{
    // Must come before QApplication, which picks its platform when constructed. The 0 leaves a
    // value that is already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "kiv_host_tests";
    char* argv[] = {name, nullptr};
    // QApplication keeps a reference to argc, so argc and argv are locals that outlive it. It is
    // also declared before the window, since widgets need it for their whole life.
    QApplication app(argc, argv);
    HostWindow window;
    window.showModules({L"A", L"B"});
    EXPECT_EQ(window.widget()->windowTitle().toStdString(), "Kiv - A, B");
    EXPECT_EQ(window.widget()->size(), QSize(200, 120));
    auto* quit = window.widget()->findChild<QPushButton*>();
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text().toStdString(), "Quit");
    EXPECT_EQ(quit->geometry(), QRect(10, 40, 180, 40));

    // The click is queued to arrive inside exec; quitting before the loop runs would have no
    // effect on it.
    QTimer::singleShot(0, quit, &QPushButton::click);
    // Bounded: should the button not quit, the loop ends with another code.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(app.exec(), 0);
}

} // namespace
