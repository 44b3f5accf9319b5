// A file locked by another process: a statement retries every 500 ms and
// gives up with SQLITE_BUSY after the pool's busy limit (25 s unless the pool
// is given another), and the connection stays usable.
#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"
#include "kiv/sqlite/DBResultTable.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "StoreTestSupport.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

/// A python3 process that holds BEGIN EXCLUSIVE on a file until closed.
class LockHolder {
public:
    explicit LockHolder(const std::string& db)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(KIV_STORE_TEST_DIR) + "/hold_exclusive_lock.py";
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()), const_cast<char*>(db.c_str()), nullptr};
        if (posix_spawnp(&m_pid, "python3", &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
    }
    ~LockHolder() { finish(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    /// Waits up to ms for the "locked" line.
    bool waitLocked(int ms)
    {
        std::string got;
        const auto start = std::chrono::steady_clock::now();
        while (got.find("locked\n") == std::string::npos && msSince(start) < ms) {
            pollfd p{m_stdout, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[64];
                const ssize_t n = read(m_stdout, buf, sizeof buf);
                if (n <= 0)
                    return false;
                got.append(buf, static_cast<std::size_t>(n));
            }
        }
        return got.find("locked\n") != std::string::npos;
    }
    /// Lets the holder roll back and end; its exit status.
    int finish()
    {
        if (m_stdin >= 0)
            close(m_stdin);
        m_stdin = -1;
        int status = -1;
        if (m_pid > 0)
            waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (m_stdout >= 0)
            close(m_stdout);
        m_stdout = -1;
        return status;
    }

private:
    pid_t m_pid{-1};
    int m_stdin{-1};
    int m_stdout{-1};
};

class DBConnectionBusyTest : public StoreTest {};

TEST_F(DBConnectionBusyTest, WriteToAFileLockedByAnotherProcessFailsWithBusyAfterTheLimit)
{
    // The product's own limit, for pools and free-standing connections.
    EXPECT_EQ(DBManager(widePath("other.db")).waits().busyMs, 25000u);
    EXPECT_EQ(DBConnection().busyLimitMs(), 25000u);
    DBManager::Waits waits;
    waits.busyMs = 1000;
    DBManager manager(widePath("locked.db"), waits);
    AutoReleaseConnection c(manager.acquireConnection());
    EXPECT_EQ(c.connection->busyLimitMs(), 1000u);
    ASSERT_TRUE(c.connection->Execute(L"CREATE TABLE t(v INTEGER); INSERT INTO t VALUES(1);"));
    // Prepared before the lock, so that the wait falls on the step.
    DBStatement insert = c.connection->GetStatement(L"INSERT INTO t VALUES(?)");

    LockHolder holder(path("locked.db"));
    ASSERT_TRUE(holder.waitLocked(15000)) << "python3 did not take the lock";

    insert.BindInt(1, 2);
    const auto start = std::chrono::steady_clock::now();
    std::wstring message;
    try {
        insert.Step();
    } catch (const SQLException& e) {
        message = e.getMessage();
    }
    const long long waited = msSince(start);
    RecordProperty("waited_ms", static_cast<int>(waited));
    EXPECT_EQ(0u, message.find(L"line 212: error 5\n")) << kiv::platform::wideToUtf8(message);
    EXPECT_NE(std::wstring::npos, message.find(L"database is locked"));
    EXPECT_GE(waited, 1000);
    // One more 500 ms step at most, with slack for a busy machine.
    EXPECT_LE(waited, 3500);
    EXPECT_FALSE(c.connection->isBroken());

    const int status = holder.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Usable again, and nothing of either write was left behind.
    DBStatement again = c.connection->GetStatement(L"INSERT INTO t VALUES(?)");
    again.BindInt(1, 3);
    EXPECT_FALSE(again.Step());
    DBResultTable table;
    ASSERT_TRUE(c.connection->Execute(L"SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v);", table));
    table.first();
    EXPECT_EQ(L"1,3", table.getString(0));
}

} // namespace
