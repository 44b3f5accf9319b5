// The reporter's tests need one application object with widgets; they run
// on the offscreen platform.
#include "CiSkip.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kiv::test::finishRun(RUN_ALL_TESTS());
}
