#pragma once
// Scoped holder of a pooled connection: gives it back when the scope ends.

class DBConnection;

class AutoReleaseConnection {
public:
    /// Holds connection (may be null).
    explicit AutoReleaseConnection(DBConnection* connection) : connection(connection) {}
    /// Gives the connection back to its pool (DBConnection::ReleaseToPool).
    virtual ~AutoReleaseConnection();
    AutoReleaseConnection(const AutoReleaseConnection&) = delete;
    AutoReleaseConnection& operator=(const AutoReleaseConnection&) = delete;

    /// The held connection; callers reach it directly.
    DBConnection* connection{nullptr};
};
