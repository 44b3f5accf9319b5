#pragma once
// The version record of each login's file ("DatabaseVersion" in
// ConfigurationRecords, "major.minor") and the per-login upgrade loop. A
// file below version 1 gets the version-3.0 formatting: for a login with the
// iTunes or iPhoto library enabled its "virtual" media go and the control
// panel is started to index again.

#include <atomic>
#include <cstdint>
#include <string>

class CKivMediaApp;

class CUpgrade {
public:
    /// An upgrade for app (not owned): version 0.0, not aborted.
    explicit CUpgrade(CKivMediaApp* app);
    ~CUpgrade();
    CUpgrade(const CUpgrade&) = delete;
    CUpgrade& operator=(const CUpgrade&) = delete;

    /// Leaves every login not yet handled by upgradeUsers alone.
    void abort() { m_abort.store(true); }
    /// True once abort was called.
    bool isAborted() const { return m_abort.load(); }

    /// For each login of the module's database manager, unless aborted: a
    /// file below version 1 is formatted to 3.0 and its version stored; a
    /// failed formatting stops the loop.
    void upgradeUsers();
    /// The version-3.0 formatting of every listed login that this start of
    /// the application has not formatted yet; the control panel starts at
    /// most once per start. True.
    bool formatDatabase30();
    /// Reads the login's version record: a value with a '.' after its first
    /// character gives major and minor, no record gives -1.-1, any other value
    /// and a database error keep the numbers as they were. The major number.
    int32_t getDBVersion(const std::wstring& login);
    /// Stores "DatabaseVersion" = "3.0" for the login (every login when
    /// empty), each in a transaction of its own; errors are logged.
    void updateVersion(const std::wstring& login);

    /// The numbers last read.
    int32_t getMajor() const { return m_major; }
    int32_t getMinor() const { return m_minor; }

private:
    CKivMediaApp* m_app{nullptr};
    int32_t m_major{0};
    int32_t m_minor{0};
    std::atomic<bool> m_abort{false};
};
