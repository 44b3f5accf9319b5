// The launcher's scheduled tasks in the task table of the registry store:
// what a registration writes (read back with the sqlite3 command), the
// replacement and removal, and the two schedulers' rules for names.

#include "kiv/launcher/SystemTaskInterface.h"
#include "kiv/launcher/KivAPIException.h"

#include "kiv/foundation/AutoStartEntry.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/TaskTable.h"

#include "CiSkip.h"
#include "FileToolsTestSupport.h"
#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

using kiv::platform::TaskTable;

using filetools_test::commandOutput;

namespace {

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv", L"InstallDir", L"/opt/kiv");
    }

    /// The rows of the task table as the sqlite3 command prints them, "|" between columns.
    std::string sqlite(const std::string& sql) const
    {
        if (::access("/usr/bin/sqlite3", X_OK) != 0)
            return "no sqlite3";
        const std::string command = "/usr/bin/sqlite3 '" + m_root.path() + "/registry.db' \"" + sql + "\" 2>&1";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[1024];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
                out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }

    static std::string currentLogin() { return ::getpwuid(::geteuid())->pw_name; }

    TempRoot m_root;
    LogCapture m_log;
};

} // namespace

TEST_F(TaskTest, TheIndexingTaskIsOneRecordOfTheTaskTable)
{
    const SystemTaskInterface tasks;
    EXPECT_FALSE(tasks.isAutoIndexingTaskPresent());
    tasks.setAutoIndexingTask(true);
    tasks.setAutoIndexingTask(true); // a second registration replaces the first
    EXPECT_TRUE(tasks.isAutoIndexingTaskPresent());
    if (::access("/usr/bin/sqlite3", X_OK) == 0) {
        EXPECT_EQ(sqlite("SELECT name, kind, program, arguments, account, author, trigger_type FROM tasks"),
                  "Kiv Index when idle|2|/opt/kiv/bin/KivLauncher|--indexing|" + currentLogin() + "|Dorvane|idle\n");
        EXPECT_NE(sqlite("SELECT settings FROM tasks").find("idleWaitMinutes=180;idleDeadlineMinutes=1312"),
                  std::string::npos);
    }
    tasks.setAutoIndexingTask(false);
    EXPECT_FALSE(tasks.isAutoIndexingTaskPresent());
    if (::access("/usr/bin/sqlite3", X_OK) == 0) {
        EXPECT_EQ(sqlite("select name, program, arguments from tasks"), "");
    }
    const std::string log = m_log.text();
    EXPECT_NE(log.find("[SystemTaskInterface::setAutoIndexingTask] Adding \"KivLauncher --indexing\" as a task"),
              std::string::npos);
    EXPECT_NE(log.find("Success! Task successfully registered."), std::string::npos);
    EXPECT_NE(log.find("Deleting \"KivLauncher --indexing\" from tasks"), std::string::npos);
}

TEST_F(TaskTest, TheStartupTaskStartsTheLauncherAtLogOn)
{
    const SystemTaskInterface tasks;
    EXPECT_FALSE(tasks.isVistaStartupEnabled());
    tasks.enableVistaStartup(true);
    tasks.enableVistaStartup(true);
    EXPECT_TRUE(tasks.isVistaStartupEnabled());
    std::vector<TaskTable::Task> rows;
    ASSERT_TRUE(TaskTable().list(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Kiv auto start");
    EXPECT_EQ(rows[0].kind, 1);
    EXPECT_EQ(rows[0].program, "/opt/kiv/bin/KivLauncher");
    EXPECT_EQ(rows[0].arguments, "/background");
    EXPECT_EQ(rows[0].account, "");
    EXPECT_EQ(rows[0].trigger, "logon");
    EXPECT_NE(rows[0].settings.find("triggerId=Kiv Logon Trigger;delay=PT30S;"), std::string::npos);
    EXPECT_NE(rows[0].settings.find("executionTimeLimit=PT0S"), std::string::npos);
    tasks.enableVistaStartup(false);
    EXPECT_FALSE(tasks.isVistaStartupEnabled());
    const std::string log = m_log.text();
    EXPECT_NE(log.find("Deleting \"KivLauncher\" from tasks"), std::string::npos);
    EXPECT_NE(log.find("No Tasks are currently running"), std::string::npos);
    EXPECT_NE(log.find("Task Found Name: Kiv auto start"), std::string::npos);
}

TEST_F(TaskTest, NamesCountWithoutCaseOnlyForTheNewerScheduler)
{
    TaskTable::Task other;
    other.name = "kiv index when idle";
    other.kind = 2;
    ASSERT_TRUE(TaskTable().put(other));
    other.name = "KIV AUTO START";
    other.kind = 1;
    ASSERT_TRUE(TaskTable().put(other));

    const SystemTaskInterface tasks;
    EXPECT_FALSE(tasks.isAutoIndexingTaskPresent()); // the older scheduler's exact names
    EXPECT_TRUE(tasks.isVistaStartupEnabled());
    tasks.setAutoIndexingTask(false); // leaves the other spelling alone
    tasks.enableVistaStartup(false);  // removes it
    std::vector<TaskTable::Task> rows;
    ASSERT_TRUE(TaskTable().list(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "kiv index when idle");

    // An edition that has the newer scheduler: the indexing task follows its rules.
    CRegistry::getInstance()->setString(L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName", L"Windows 7");
    EXPECT_TRUE(tasks.isAutoIndexingTaskPresent());
    tasks.setAutoIndexingTask(true);
    ASSERT_TRUE(TaskTable().list(rows));
    ASSERT_EQ(rows.size(), 1u); // replaced whatever its spelling
    EXPECT_EQ(rows[0].name, "Kiv Index when idle");
    EXPECT_EQ(rows[0].account, "");
    EXPECT_NE(rows[0].settings.find("idleDuration=PT3H;idleWaitTimeout=PT0S;stopOnIdleEnd=1;restartOnIdle=1"),
              std::string::npos);
}

TEST_F(TaskTest, ARegistrationThatFailsThrowsAndTheOlderSchedulersOnlyLogs)
{
    const SystemTaskInterface tasks;
    // A table whose every new record is refused: the old one is removed, the new one not saved.
    tasks.enableVistaStartup(true);
    ASSERT_EQ(sqlite("CREATE TRIGGER refuse BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END;"), "");
    try {
        tasks.enableVistaStartup(true);
        ADD_FAILURE() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), 403);
        EXPECT_STREQ(e.getMessage(), L"");
    }
    EXPECT_FALSE(tasks.isVistaStartupEnabled());
    tasks.setAutoIndexingTask(true); // the older scheduler reports nothing
    EXPECT_FALSE(tasks.isAutoIndexingTaskPresent());

    // A store that cannot be opened at all.
    const std::string store = m_root.path() + "/registry.db";
    std::filesystem::remove(store);
    std::filesystem::create_directories(store);
    try {
        tasks.enableVistaStartup(true);
        ADD_FAILURE() << "no exception";
    } catch (const KivAPIException& e) {
        EXPECT_EQ(e.getCode(), -1);
    }
    tasks.setAutoIndexingTask(true);
    EXPECT_FALSE(tasks.isAutoIndexingTaskPresent());
    EXPECT_FALSE(tasks.isVistaStartupEnabled());
    tasks.enableVistaStartup(false);
    const std::string log = m_log.text();
    EXPECT_EQ(m_log.count("Success!"), 1); // the first registration only
    EXPECT_NE(log.find("Error saving the Task : 80004005"), std::string::npos);
    EXPECT_NE(log.find("Cannot get Root Folder pointer: 80004005"), std::string::npos);
    EXPECT_NE(log.find("[XPSystemTaskInterface::addTask] Failed to save the task"), std::string::npos);
}

TEST_F(TaskTest, TheStartupTaskComesAndGoesWithAValidAutostartEntry)
{
    if (::access("/usr/bin/desktop-file-validate", X_OK) != 0)
        KIV_SKIP_OR_FAIL("desktop-file-validate (package desktop-file-utils) is not installed");
    const std::string entry = AutoStartEntry::path();
    ASSERT_EQ(entry.rfind(m_root.path(), 0), 0u) << entry;
    const SystemTaskInterface tasks;
    tasks.enableVistaStartup(true);
    const std::string desktop = readFileBytes(entry);
    EXPECT_NE(desktop.find("\nExec=\"/opt/kiv/bin/KivLauncher\" /background\n"), std::string::npos) << desktop;
    EXPECT_EQ(commandOutput("/usr/bin/desktop-file-validate '" + entry + "' 2>&1; echo rc=$?"), "rc=0");
    tasks.enableVistaStartup(false);
    EXPECT_FALSE(tasks.isVistaStartupEnabled());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(TaskTest, TheAccountIsTheCurrentUserWithoutDomain)
{
    std::wstring domain = L"x", login;
    ASSERT_TRUE(VistaSystemTaskInterface().getDomainAndLogin(domain, login));
    EXPECT_EQ(domain, L"");
    EXPECT_EQ(std::string(login.begin(), login.end()), currentLogin());
}
