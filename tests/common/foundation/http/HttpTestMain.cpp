#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>

// Qt's network classes expect an application object in the process.
int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
