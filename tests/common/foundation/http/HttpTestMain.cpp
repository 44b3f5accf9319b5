#include <QCoreApplication>

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <csignal>

// Qt's network classes expect an application object in the process.
int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kiv::test::finishRun(RUN_ALL_TESTS());
}
