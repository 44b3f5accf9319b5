#include "CiSkip.h"

#include "kiv/controlpanel/ControlPanelResources.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    // A peer that closes its socket must not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    // Widgets without a display unless a test run asks for one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    kiv::controlpanel::initResources();
    app.setStyleSheet(kiv::controlpanel::applicationStyleSheet());
    return kiv::test::finishRun(RUN_ALL_TESTS());
}
