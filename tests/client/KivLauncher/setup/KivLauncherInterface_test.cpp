// The wizard's hand-over to the launcher and the wizard's own start, with
// stand-in programs in a temporary installation.

#include "ProcessTestSupport.h"

#include "kiv/launcher/KivAPIExceptionKinds.h"
#include "kiv/launcher/KivFirstTimeSetup.h"
#include "kiv/launcher/KivLauncherInterface.h"

#include "kiv/foundation/CRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const wchar_t* const kProduct = L"Software\\Dorvane\\Kiv";

class KivLauncherInterfaceTest : public InstallTest {
protected:
    // A missing value fails the calling test through the EXPECT and returns 0, which cannot be
    // taken for the 1 or 2 used below.
    DWORD firstTime() const
    {
        DWORD value = 0;
        EXPECT_TRUE(CRegistry::getInstance()->getDWORD(kProduct, L"FirstTime", value));
        return value;
    }
};

TEST_F(KivLauncherInterfaceTest, HandOverMarksTheSetupDoneBeforeTheLauncherStarts)
{
    install("StandInQuits", "KivLauncher");
    // Starting from 1 makes sure that the 2 read afterwards was written by the hand-over.
    ASSERT_TRUE(CRegistry::getInstance()->setDWORD(kProduct, L"FirstTime", 1));
    KivLauncherInterface().startKivInSetupWizard();
    EXPECT_EQ(firstTime(), 2u);
    EXPECT_FALSE(KivFirstTimeSetup().isFirstTime());
    // The launcher runs as a separate process and may write its trace after the call has returned,
    // hence the wait of up to 5 seconds.
    const std::string line = waitForTrace("KivLauncher ", 5000);
    EXPECT_NE(line.find("cwd=" + m_bin + " args="), std::string::npos) << line;
    // Nothing follows "args=", so the launcher was started without arguments.
    EXPECT_EQ(line.substr(line.size() - 5), "args=") << line;
    EXPECT_NE(m_log->text().find("Enter in start Kiv in SetupWizzard"), std::string::npos);
}

TEST_F(KivLauncherInterfaceTest, ALauncherThatDoesNotStartIsAReinstallError)
{
    try {
        KivLauncherInterface().startKivInSetupWizard();
        ADD_FAILURE() << "no exception without a launcher";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), 430);
        EXPECT_STREQ(e.getMessage(), L"Error while starting Kiv");
    }
    // The mark is written before the start is tried and is not taken back when the start fails.
    EXPECT_EQ(firstTime(), 2u);
}

TEST_F(KivLauncherInterfaceTest, ARefusedWriteStartsNothing)
{
    install("StandInQuits", "KivLauncher");
    // A folder where the store's file should be: every write fails.
    std::filesystem::remove(m_root->path() + "/registry.db");
    // The file has to go first, because a directory cannot be created over it.
    std::filesystem::create_directories(m_root->path() + "/registry.db");
    try {
        KivLauncherInterface().startKivInSetupWizard();
        ADD_FAILURE() << "no exception with a refused write";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
    }
    const std::string log = m_log->text();
    EXPECT_NE(log.find("[RegistryInterface::setFirstTime] Unable to set FirstTime"), std::string::npos);
    // The task runner logs this text when it starts a program, so its absence shows that the
    // failed write ended the hand-over earlier.
    EXPECT_EQ(log.find("starting detached task"), std::string::npos) << log;
}

TEST_F(KivLauncherInterfaceTest, TheWizardGetsItsArgumentsOneByOne)
{
    install("StandInQuits", "KivSetupWizard");
    // The blank inside "ann marie" must not split it: the trace brackets each argument, giving
    // [ann marie] and not [ann][marie].
    EXPECT_TRUE(KivLauncherInterface().startSetupWizard({"-tv", "ann marie", "-tuner", "T1"}));
    const std::string line = waitForTrace("KivSetupWizard ", 5000);
    EXPECT_NE(line.find("args=[-tv][ann marie][-tuner][T1]"), std::string::npos) << line;
    // With the program gone the wizard's start reports false, where the launcher's start throws.
    std::filesystem::remove(m_bin + "/KivSetupWizard");
    EXPECT_FALSE(KivLauncherInterface().startSetupWizard({"-tv", "ann"}));
}

} // namespace
