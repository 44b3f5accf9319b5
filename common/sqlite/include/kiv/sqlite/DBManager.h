#pragma once
// The pool of connections and the transaction gate of one database file.
// Shared by every thread that uses the file. The pool lock and the gate's
// mutex are never held together.

#include <memory>
#include <string>

class DBConnection;
class DBPoolState;

class DBManager {
public:
    /// A pool on path; no connection is opened yet.
    explicit DBManager(const std::wstring& path);
    /// Refuses new work, waits up to 10 s for held connections, closes the
    /// free ones. A connection still held after that is closed when its
    /// holder gives it back.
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
    /// True once the destructor has begun.
    bool isShuttingDown() const;

private:
    friend class DBConnection;

    std::shared_ptr<DBPoolState> m_state;
    std::wstring m_dbPath;
};
