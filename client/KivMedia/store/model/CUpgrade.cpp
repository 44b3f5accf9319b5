/*
 * Brings user databases up to version 3.0 by reading the stored version of each login, clearing
 * out old virtual media where needed and recording the new version. upgradeUsers drives this:
 * getDBVersion decides whether a login is due, formatDatabase30 does the work and updateVersion
 * writes the mark that makes later runs skip the login. formatDatabase30 goes through all users
 * itself, and the app object's claims keep a database from being formatted again for the next
 * login. Changes to a database run in a transaction that is rolled back on an exception.
 */
#include "kiv/store/CUpgrade.h"

#include "kiv/store/CKivMediaApp.h"
#include "kiv/store/CKivMediaDBManager.h"
#include "kiv/store/CMedium.h"
#include "kiv/store/CUser.h"
#include "kiv/process/ProcessManager.h"
#include "kiv/store/MediaAutoReleaseConnection.h"

#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBStatement.h"
#include "kiv/sqlite/SQLException.h"

#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"

#include <ctime>
#include <map>
#include <vector>

namespace {

constexpr int32_t kCurrentMajor = 3;
constexpr int32_t kCurrentMinor = 0;

// Reads an integer the way atoi does: leading white space, an optional sign, then digits up to the
// first other character. Text such as 12b gives 12, and text without digits gives 0. Values out of
// range are clamped instead of overflowing.
int32_t leadingInt(const std::wstring& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    int64_t value = 0;
    // Stops as soon as the value passes INT32_MAX, so the 64-bit sum cannot overflow however long
    // the text is. For 2147483648 the last digit takes it past the limit and the result is
    // 2147483647; with a minus sign it is -2147483648.
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9' && value <= INT32_MAX; ++i)
        value = value * 10 + (text[i] - L'0');
    if (value > INT32_MAX)
        value = negative ? -static_cast<int64_t>(INT32_MAX) - 1 : INT32_MAX;
    else if (negative)
        value = -value;
    return static_cast<int32_t>(value);
}

} // namespace

CUpgrade::CUpgrade(CKivMediaApp* app) : m_app(app) {}

CUpgrade::~CUpgrade() = default;

void CUpgrade::upgradeUsers()
{
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager)
        return;
    for (const std::wstring& login : manager->getUsers()) {
        if (isAborted())
            return;
        // A login without a version row reads as -1 and is therefore upgraded. Any stored major
        // version from 1 up is left alone.
        if (getDBVersion(login) >= 1)
            continue;
        if (!formatDatabase30()) {
            logError(L"- - - -    failed to update database to version 3.0    - - - -");
            return;
        }
        updateVersion(login);
    }
}

bool CUpgrade::formatDatabase30()
{
    logInfo(L"- - - -    Formatting database to version 3.0   - - - -");
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager)
        return true;
    for (const std::wstring& login : manager->getUsers()) {
        // Every old login calls this; each file is formatted once per start.
        if (isAborted() || (m_app && !m_app->claimFormatting(login)))
            continue;
        try {
            MediaAutoReleaseConnection holder(manager, manager->getConnection(login));
            if (!holder.connection)
                continue;
            CUser user(login, L"", L"", L"", L"");
            // Only users with at least one of these two settings at true are formatted. The others
            // are passed over before a transaction is opened.
            if (user.getSettingValue(L"app.iTunes.enabled") != L"true" &&
                user.getSettingValue(L"app.iPhoto.enabled") != L"true")
                continue;
            if (!holder.connection->BeginTransaction(false))
                continue;
            // Taken once, so all media removed from this database carry the same deletion time.
            const int64_t now = static_cast<int64_t>(std::time(nullptr));
            try {
                // The result maps a path to its entries by modification date, and each entry holds
                // a medium id. Without an app object the map is empty and nothing is removed.
                const auto media = m_app ? m_app->getMediaFromSourceOpt(L"virtual", login, false, false)
                                         : std::map<std::wstring, std::map<std::wstring, std::wstring>>();
                for (const auto& [path, byDate] : media) {
                    if (path.empty())
                        continue;
                    // As a local deletion: hidden with its time stamp, then gone.
                    for (const auto& [lastModified, id] : byDate)
                        CMedium(&holder, id).removeFromDB(L"local", now);
                }
            } catch (...) {
                // Undoes the removals of this database as a whole, then rethrows so that the
                // handlers below can log the error. Those know SQLException and VekException;
                // another type leaves the method.
                holder.connection->RollbackTransaction();
                throw;
            }
            // Committed before the indexing task starts, so that a separate process can see the
            // removals. With an app object the task starts only if claimIndexingPanel grants it.
            holder.connection->CommitTransaction();
            if (!m_app || m_app->claimIndexingPanel())
                ProcessManager::getInstance()->startDetachedTask(L"KivControlPanel", L"--indexing");
        } catch (const SQLException& e) {
            logError(L"[CUpgrade::formatDatabase30] statement threw exception %ls", e.getMessage().c_str());
        } catch (const VekException& e) {
            logError(L"[CUpgrade::formatDatabase30] statement threw exception %ls", e.getMessage());
        }
    }
    return true;
}

int32_t CUpgrade::getDBVersion(const std::wstring& login)
{
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager)
        return m_major;
    try {
        MediaAutoReleaseConnection holder(manager, manager->getConnection(login));
        if (!holder.connection)
            return m_major;
        DBStatement statement =
            holder.connection->GetStatement(L"SELECT Value FROM ConfigurationRecords WHERE Name='DatabaseVersion'");
        if (statement.Step()) {
            const std::wstring value = statement.ColumnText(0);
            const std::size_t dot = value.find(L'.');
            // Needs at least one character before the dot: 3.0 gives major 3 and minor 0, while .5
            // or a plain 3 leaves both members as they were.
            if (dot != std::wstring::npos && dot >= 1) {
                m_major = leadingInt(value.substr(0, dot));
                m_minor = leadingInt(value.substr(dot + 1));
            }
        } else {
            // No row means the database has never been given a version; -1 lies below the limit
            // upgradeUsers tests for.
            m_major = -1;
            m_minor = -1;
        }
        statement.Reset();
    } catch (const SQLException& e) {
        logError(L"[CUpgrade::getDBVersion] statement threw exception %ls", e.getMessage().c_str());
    } catch (const VekException& e) {
        logError(L"[CUpgrade::getDBVersion] statement threw exception %ls", e.getMessage());
    }
    return m_major;
}

// An empty login stands for all users. Each database has its own transaction and its own error
// handling, so a failure is logged and the loop goes on to the next.
void CUpgrade::updateVersion(const std::wstring& login)
{
    CStdStr<wchar_t> version;
    // Gives 3.0. The dot is required, since getDBVersion ignores a value without one.
    version.Format(L"%d.%d", kCurrentMajor, kCurrentMinor);
    logInfo(L"- - - -    updated database version to %ls    - - - -", version.c_str());
    const std::shared_ptr<CKivMediaDBManager> manager = getKivMediaDBManager();
    if (!manager)
        return;
    const std::vector<std::wstring> logins = login.empty() ? manager->getUsers() : std::vector<std::wstring>{login};
    for (const std::wstring& each : logins) {
        try {
            MediaAutoReleaseConnection holder(manager, manager->getConnection(each));
            if (!holder.connection || !holder.connection->BeginTransaction(false))
                continue;
            try {
                DBStatement statement = holder.connection->GetStatement(
                    L"INSERT OR REPLACE INTO ConfigurationRecords (Name, Value) VALUES ('DatabaseVersion', ?)");
                statement.BindText(1, version);
                statement.Step();
                statement.Reset();
            } catch (...) {
                holder.connection->RollbackTransaction();
                throw;
            }
            holder.connection->CommitTransaction();
        } catch (const SQLException& e) {
            logError(L"[CUpgrade::updateVersion] statement threw exception %ls", e.getMessage().c_str());
        } catch (const VekException& e) {
            logError(L"[CUpgrade::updateVersion] statement threw exception %ls", e.getMessage());
        }
    }
}
