#pragma once
// The media library's scoped holder of a pooled connection. Each holder
// equips its connection with what the library's queries and triggers call:
// the collations "compareInt" and "compareRecursive", the function "myAtoi",
// the "invalidate_<property>" functions of the sort-table triggers, and the
// commit hook that hands the changed sorted properties to the search cache.
//
// The invalidate functions OR their bits into one process-wide mask; the
// commit hook takes the whole mask (an exchange with 0) after every
// successful COMMIT, so no bit is lost between two commits. Bits set inside
// a transaction that is rolled back stay for the next commit.

#include "kiv/sqlite/AutoReleaseConnection.h"

#include <cstdint>
#include <memory>
#include <string>

class CKivMediaApp;
class CKivMediaDBManager;
class DBConnection;

class MediaAutoReleaseConnection : public AutoReleaseConnection {
public:
    /// Holds connection (null: a pool that shuts down; do not use the holder
    /// then) and equips it; the application is the module's current manager's.
    explicit MediaAutoReleaseConnection(DBConnection* connection);
    /// Holds a connection that manager gave and keeps manager alive with it,
    /// so that a manager replaced meanwhile closes its pool only after this
    /// connection is back; the application is manager's.
    MediaAutoReleaseConnection(std::shared_ptr<CKivMediaDBManager> manager, DBConnection* connection);
    /// Gives the connection back to its pool, then lets the manager go.
    ~MediaAutoReleaseConnection() override;

    /// A connection of the login's pool from the module's current manager;
    /// null when there is no manager or its pool shuts down.
    static std::unique_ptr<MediaAutoReleaseConnection> forLogin(const std::wstring& login);

    /// The application told about changes at commit (null: none).
    CKivMediaApp* getApp() const { return m_app; }

    /// "compareInt": the leading decimal numbers of a and b compared (read as
    /// _wtoi reads them: blanks, a sign, digits, saturated to 32 bits).
    static int compareInt(const std::wstring& a, const std::wstring& b);
    /// "compareRecursive": two '/'-separated paths compared segment by segment
    /// without ASCII case; at the first differing level the deeper path comes
    /// first, and an ancestor comes before what lies below it. A sort order
    /// only: it is not transitive, so it is never used in an index.
    static int compareRecursive(const std::wstring& a, const std::wstring& b);
    /// The bits of the SQL function "invalidate_<property>" ("all": every bit); 0 for another name.
    static uint32_t invalidationBits(const std::wstring& property);

private:
    std::shared_ptr<CKivMediaDBManager> m_manager;
    CKivMediaApp* m_app{nullptr};
};
