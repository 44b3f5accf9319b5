#pragma once
// The pool of connections and the transaction gate of one database file.
// Shared by every thread that uses the file. The pool lock and the gate's
// mutex are never held together.

#include <cstdint>
#include <memory>
#include <string>

class DBConnection;
class DBPoolState;

class DBManager {
public:
    /// How long a statement of the pool waits for a file that another
    /// connection holds locked before it fails with SQLITE_BUSY.
    static constexpr uint64_t kBusyLimitMs = 25000;
    /// How long the destructor waits for held connections to come back.
    static constexpr int kShutdownWaitMs = 10000;

    /// The pool's two waits, in milliseconds.
    struct Waits {
        uint64_t busyMs{kBusyLimitMs};
        int shutdownMs{kShutdownWaitMs};
    };

    /// A pool on path; no connection is opened yet.
    explicit DBManager(const std::wstring& path);
    /// The same with other waits than kBusyLimitMs and kShutdownWaitMs (a
    /// test of a locked file then does not wait 25 s).
    DBManager(const std::wstring& path, Waits waits);
    /// Refuses new work, waits up to the shutdown wait for held connections,
    /// closes the free ones. A connection still held after that is closed
    /// when its holder gives it back.
    virtual ~DBManager();
    DBManager(const DBManager&) = delete;
    DBManager& operator=(const DBManager&) = delete;

    /// A new connection on this pool's file.
    virtual DBConnection* createConnection();

    /// A free connection (opening one when none is free); null while the
    /// pool shuts down.
    DBConnection* acquireConnection();
    /// Takes a connection back; a broken one is deleted.
    void releaseConnection(DBConnection* connection);

    /// The database file's path.
    std::wstring getDBPath() const { return m_dbPath; }
    /// The pool's waits.
    const Waits& waits() const { return m_waits; }
    /// True once the destructor has begun.
    bool isShuttingDown() const;

private:
    friend class DBConnection;

    std::shared_ptr<DBPoolState> m_state;
    std::wstring m_dbPath;
    Waits m_waits;
};
