#include "CiSkip.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    // A peer that closes its socket must not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return kiv::test::finishRun(RUN_ALL_TESTS());
}
