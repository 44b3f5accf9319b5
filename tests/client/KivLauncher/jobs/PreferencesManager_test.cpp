// The preferences facade: where the start at log-on lands on each kind of
// edition (the Run value with the autostart entry, or the "Kiv auto start"
// task), and the debug log level.

#include "kiv/launcher/PreferencesManager.h"

#include "kiv/foundation/AutoStartEntry.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/TaskTable.h"

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const wchar_t* const kProduct = L"Software\\Dorvane\\Kiv";

std::wstring runValue()
{
    std::wstring value = L"<missing>";
    CRegistry::getInstance()->getString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"Kiv", value);
    return value;
}

std::vector<std::string> taskNames()
{
    std::vector<kiv::platform::TaskTable::Task> tasks;
    kiv::platform::TaskTable().list(tasks);
    std::vector<std::string> names;
    for (const auto& task : tasks)
        names.push_back(task.name);
    return names;
}

} // namespace

TEST(PreferencesManager, TheStartAtLogOnLandsWhereTheEditionLooksForIt)
{
    struct Case {
        const wchar_t* productName; ///< nullptr: none, as on Linux
        bool byTask;
    };
    const Case cases[] = {
        {nullptr, false}, {L"Microsoft Windows XP", false}, {L"Windows 7 Home Premium", true}, {L"Windows Vista (TM) Ultimate", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productName ? std::string(c.productName, c.productName + wcslen(c.productName)) : "none");
        TempRoot root;
        CRegistry::getInstance()->setString(kProduct, L"InstallDir", L"/opt/kiv");
        if (c.productName)
            CRegistry::getInstance()->setString(L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName", c.productName);
        const PreferencesManager preferences;
        EXPECT_FALSE(preferences.isAutoStartEnabled());
        preferences.enableAutoStart(true);
        EXPECT_TRUE(preferences.isAutoStartEnabled());
        EXPECT_TRUE(std::filesystem::exists(AutoStartEntry::path()));
        EXPECT_EQ(runValue(), c.byTask ? L"<missing>" : L"\"/opt/kiv/bin/KivLauncher\" /background");
        EXPECT_EQ(taskNames(), c.byTask ? std::vector<std::string>{"Kiv auto start"} : std::vector<std::string>{});
        preferences.enableAutoStart(false);
        EXPECT_FALSE(preferences.isAutoStartEnabled());
        EXPECT_FALSE(std::filesystem::exists(AutoStartEntry::path()));
        EXPECT_TRUE(taskNames().empty());
    }
}

TEST(PreferencesManager, DebugIsLogLevelFourAndAnUnsetLevelIsNot)
{
    TempRoot root;
    LogCapture log;
    const PreferencesManager preferences;
    EXPECT_FALSE(preferences.isDebugLogLevel()); // unset reads as 0
    preferences.setDebugLogLevel(true);
    EXPECT_TRUE(preferences.isDebugLogLevel());
    EXPECT_EQ(RegistryInterface().getLogLevel(), 4);
    preferences.setDebugLogLevel(false);
    EXPECT_FALSE(preferences.isDebugLogLevel());
    EXPECT_EQ(RegistryInterface().getLogLevel(), 3);
    RegistryInterface().setLogLevel(5);
    EXPECT_FALSE(preferences.isDebugLogLevel());
}
