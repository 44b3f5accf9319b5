/*
 * Keeps a process-wide, numbered record of SQLite failures and throws them as SQLException. Both
 * throwing functions note the fault first, so code that read storeFaultCount() before its work can
 * later pass that number to lastStoreFault() to learn the cause.
 */
#include "kiv/sqlite/SQLException.h"

#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Text.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<uint64_t> g_storeFaults{0};
std::mutex g_storeFaultLock;
/// The last fault's text, and the last storage-class one's with its number:
/// a failed commit after a full disk is explained by the full disk.
std::wstring g_lastStoreFault;
std::wstring g_lastStorageFault;
uint64_t g_lastStorageFaultNumber{0};

bool isStorageCode(int code)
{
    // The low byte is the primary code: the extended SQLITE_IOERR_READ, 266, becomes 10,
    // SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
        return true;
    default:
        return false;
    }
}

} // namespace

void noteStoreFault(int code, bool always)
{
    const bool storage = isStorageCode(code);
    if (!always && !storage) return;
    const std::wstring text = kiv::platform::utf8ToWide(sqlite3_errstr(code));
    std::lock_guard<std::mutex> lock(g_storeFaultLock);
    // Counted under the lock so that number and text belong together; the atomic lets
    // storeFaultCount() read without it.
    const uint64_t number = ++g_storeFaults;
    g_lastStoreFault = text;
    if (storage) {
        g_lastStorageFault = text;
        g_lastStorageFaultNumber = number;
    }
}

uint64_t storeFaultCount() { return g_storeFaults.load(); }

std::wstring lastStoreFault(uint64_t since)
{
    std::lock_guard<std::mutex> lock(g_storeFaultLock);
    // With since 4, a full disk as fault 5 and a failed commit as 6, the full disk's text is
    // returned.
    return g_lastStorageFaultNumber > since ? g_lastStorageFault : g_lastStoreFault;
}

SQLException::~SQLException() = default;

void throwSQLError(int code, int line)
{
    noteStoreFault(code);
    CStdStrW message;
    message.Format(L"line %d: error %d\n", line, code);
    throw SQLException(message);
}

void throwSQLErrorWithMessage(int code, const char* message, int line)
{
    noteStoreFault(code);
    // A null message becomes an empty text, since std::string must not be built from null.
    const std::wstring text = kiv::platform::utf8ToWide(std::string(message ? message : ""));
    CStdStrW full;
    full.Format(L"line %d: error %d\n%ls\n", line, code, text.c_str());
    throw SQLException(full);
}
