// The image service tests run inside a QGuiApplication (fonts for text
// images), off screen unless a platform is chosen.
#include "CiSkip.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kiv::test::finishRun(RUN_ALL_TESTS());
}
