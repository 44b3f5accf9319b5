// The control panel's program facade: the infra-red configuration, whose
// program does not exist here, starts nothing and answers 0.

#include "kiv/launcher/KivManager.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

TEST(KivManager, TheInfraRedConfigurationStartsNothingAndAnswersZero)
{
    TempRoot root;
    LogCapture log;
    // A module host that would leave a mark if it were started.
    const std::string bin = root.path() + "/bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/Kiv") << "#!/bin/sh\ntouch \"$KIV_ROOT/started\"\n";
    std::filesystem::permissions(bin + "/Kiv", std::filesystem::perms(0755));
    const KivManager manager(nullptr, bin);
    EXPECT_EQ(manager.launchIRConfig(true), 0);
    EXPECT_EQ(manager.launchIRConfig(false), 0);
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/started"));
    EXPECT_EQ(log.count("[KivManager::launchIRConfig] no infra-red program on this system"), 2);
}
