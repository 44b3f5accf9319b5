#include <QCoreApplication>

#include "CiSkip.h"

#include <gtest/gtest.h>

#include <csignal>

// The HTTP client's network classes expect an application object.
int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kiv::test::finishRun(RUN_ALL_TESTS());
}
