#include "kiv/store/CKivMediaDBManager.h"

#include "kiv/sqlite/AutoReleaseConnection.h"
#include "kiv/sqlite/DBConnection.h"
#include "kiv/sqlite/DBManager.h"

#include "kiv/vek/VekErrorKinds.h"
#include "kiv/vek/VekException.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <cerrno>
#include <climits>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

/// The pool of one library file, whose connections keep a bounded cache.
class LibraryFilePool : public DBManager {
public:
    using DBManager::DBManager;
    DBConnection* createConnection() override
    {
        DBConnection* connection = DBManager::createConnection();
        CKivMediaDBManager::boundCache(connection);
        return connection;
    }
};

// The owner's manager, not a share of it: the registration never keeps a
// replaced manager alive.
std::mutex g_managerLock;
std::weak_ptr<CKivMediaDBManager> g_manager;

constexpr std::size_t kMaxLineBytes = 511;
constexpr std::size_t kMaxLoginBytes = 255;
constexpr mode_t kSecretFileMode = 0600;
constexpr mode_t kSecretFolderMode = 0700;

/// One line of the mapping: its bytes as read, its number and its login.
struct MappingLine {
    std::string raw;
    std::wstring number;
    std::wstring login;
};

struct Mapping {
    std::vector<MappingLine> lines;
    /// The file has bytes and its last byte is no line feed.
    bool needsLineEnd{false};
    /// Something is there that cannot be read as the mapping file.
    bool unreadable{false};
};

std::string fileName(const std::wstring& path) { return kiv::platform::wideToFileName(path); }

std::wstring mappingPath(const std::wstring& folder) { return folder + L"/userMapping"; }

/// Reads the lines up to the first empty one; a line over the byte limit is
/// cut there and is the last one read. A missing file has no lines: no
/// account was made yet.
Mapping readMapping(const std::wstring& folder)
{
    Mapping mapping;
    const std::string path = fileName(mappingPath(folder));
    if (kiv::platform::isFolderPath(path)) {
        mapping.unreadable = true;
        return mapping;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        mapping.unreadable = kiv::platform::pathEntryExists(path);
        return mapping;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    mapping.needsLineEnd = !bytes.empty() && bytes.back() != '\n';
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t lineFeed = bytes.find('\n', pos);
        const std::size_t end = lineFeed == std::string::npos ? bytes.size() : lineFeed;
        std::string line = bytes.substr(pos, end - pos);
        pos = lineFeed == std::string::npos ? bytes.size() : lineFeed + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const bool cut = line.size() > kMaxLineBytes;
        if (cut)
            line.resize(kMaxLineBytes);
        if (line.empty())
            break;
        MappingLine entry;
        const std::wstring text = kiv::platform::utf8ToWide(line);
        const std::size_t blank = text.find(L' ');
        // A line without a blank is its own number and login.
        entry.number = blank == std::wstring::npos ? text : text.substr(0, blank);
        entry.login = blank == std::wstring::npos ? text : text.substr(blank + 1);
        entry.raw = std::move(line);
        mapping.lines.push_back(std::move(entry));
        if (cut)
            break;
    }
    return mapping;
}

/// The number as _wtoi reads it: leading blanks, a sign, digits, saturated.
int64_t readNumber(const std::wstring& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || (text[i] >= L'\t' && text[i] <= L'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        if ((value = value * 10 + (text[i] - L'0')) > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
    return negative ? -value : value;
}

/// The login for a log line: control characters shown as '?', so that no
/// login can write lines of its own into the log.
std::wstring printable(const std::wstring& login)
{
    std::wstring out(login);
    for (wchar_t& c : out)
        if (c < 0x20 || c == 0x7F)
            c = L'?';
    return out;
}

bool writeAll(int fd, const std::string& bytes) { return kiv::platform::writeAll(fd, bytes.data(), bytes.size()); }

/// Creates an empty owner-only file; false when something is there already or it cannot be made.
bool createSecretFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSecretFileMode);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

/// Copies the template to a new owner-only file; the target is removed again when the copy fails.
bool copyTemplate(const std::string& from, const std::string& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSecretFileMode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!writeAll(out, std::string(buffer, static_cast<std::size_t>(n)))) {
            ok = false;
            break;
        }
    }
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(to.c_str());
    return ok;
}

/// Writes bytes to a new owner-only file at path, flushed to the disk.
bool writeSecretFile(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kSecretFileMode);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, kSecretFileMode) == 0;
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

void syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

[[noreturn]] void throwLoginNotFound(const std::wstring& login)
{
    // A caller's unknown login (a typo, a wrong client) is no fault of the
    // library's: a warning, not a line in the shared error log.
    logWarn(L"[CKivMediaDBManager::getConnection] Can't open DB Connection. Login '%ls' not found",
            printable(login).c_str());
    CStdStr<wchar_t> message;
    message.Format(L"Login '%ls' not found", printable(login).c_str());
    throw VekNotFoundException(message.c_str());
}

} // namespace

void setKivMediaDBManager(const std::shared_ptr<CKivMediaDBManager>& manager)
{
    std::lock_guard<std::mutex> lock(g_managerLock);
    g_manager = manager;
}

std::shared_ptr<CKivMediaDBManager> getKivMediaDBManager()
{
    std::lock_guard<std::mutex> lock(g_managerLock);
    return g_manager.lock();
}

CKivMediaDBManager::CKivMediaDBManager(CKivMediaApp* app, const std::wstring& dataFolder)
    : CKivMediaDBManager(app, dataFolder, DBManager::Waits{})
{
}

CKivMediaDBManager::CKivMediaDBManager(CKivMediaApp* app, const std::wstring& dataFolder, DBManager::Waits poolWaits)
    : m_app(app), m_dataFolder(dataFolder), m_poolWaits(poolWaits)
{
}

CKivMediaDBManager::~CKivMediaDBManager() { closeAll(); }

void CKivMediaDBManager::boundCache(DBConnection* connection)
{
    if (connection)
        connection->Execute(L"PRAGMA cache_size = -" + std::to_wstring(kConnectionCacheKiB) + L";");
}

void CKivMediaDBManager::closeAll()
{
    PScopedLock lock(m_lock);
    m_managers.clear();
}

void CKivMediaDBManager::closeDB(const std::wstring& login)
{
    PScopedLock lock(m_lock);
    m_managers.erase(login);
}

std::wstring CKivMediaDBManager::getDBPath(const std::wstring& number) const
{
    return m_dataFolder + L"/KivMedia" + number + L".db";
}

bool CKivMediaDBManager::isValidLogin(const std::wstring& login)
{
    if (login.empty())
        return false;
    for (wchar_t c : login) {
        const auto u = static_cast<uint32_t>(c);
        if (u < 0x20 || u == 0x7F || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF)
            return false;
    }
    return kiv::platform::wideToUtf8(login).size() <= kMaxLoginBytes;
}

bool CKivMediaDBManager::prepareDataFolder(const std::wstring& folder)
{
    const std::string path = fileName(folder);
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent, error);
    if (::mkdir(path.c_str(), kSecretFolderMode) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid())
        ::chmod(path.c_str(), kSecretFolderMode);
    return true;
}

DBManager* CKivMediaDBManager::findOrCreatePool(const std::wstring& login)
{
    auto it = m_managers.find(login);
    if (it != m_managers.end())
        return it->second.get();
    // A login that no mapping line can hold is not in the mapping.
    if (!isValidLogin(login))
        throwLoginNotFound(login);
    const Mapping mapping = readMapping(m_dataFolder);
    for (const MappingLine& line : mapping.lines) {
        if (line.login != login)
            continue;
        const std::wstring path = getDBPath(line.number);
        // SQLite would create a missing file readable by all.
        createSecretFile(fileName(path));
        return m_managers.emplace(login, std::make_unique<LibraryFilePool>(path, m_poolWaits)).first->second.get();
    }
    throwLoginNotFound(login);
}

DBConnection* CKivMediaDBManager::getConnection(const std::wstring& login)
{
    PScopedLock lock(m_lock);
    if (login.empty()) {
        const wchar_t* text = L"[CKivMediaDBManager::getConnection] Can't open DB Connection. Login is empty";
        logWarn(L"%ls", text);
        throw VekNotFoundException(text);
    }
    return findOrCreatePool(login)->acquireConnection();
}

DBConnection* CKivMediaDBManager::getNewDBConnection(const std::wstring& login)
{
    PScopedLock lock(m_lock);
    // The login becomes a line of its own: a line end, a NUL or an overlong
    // login would add, hide or cut lines of the mapping.
    if (!isValidLogin(login)) {
        logError(L"[CKivMediaDBManager::getNewDBConnection] Invalid login '%ls'", printable(login).c_str());
        throw VekInvalidParameterException(L"Invalid login");
    }
    const Mapping mapping = readMapping(m_dataFolder);
    for (const MappingLine& line : mapping.lines)
        if (line.login == login)
            return getConnection(login);

    const int64_t last = mapping.lines.empty() ? 0 : readNumber(mapping.lines.back().number);
    CStdStr<wchar_t> number;
    number.Format(L"%lld", static_cast<long long>(last + 1));
    if (!prepareDataFolder(m_dataFolder))
        logError(L"[CKivMediaDBManager::getNewDBConnection] Cannot create folder %ls", m_dataFolder.c_str());

    const std::string entry =
        std::string(mapping.needsLineEnd ? "\n" : "") + kiv::platform::wideToUtf8(number + L" " + login);
    const std::string mappingFile = fileName(mappingPath(m_dataFolder));
    const int fd = ::open(mappingFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kSecretFileMode);
    if (fd < 0 || !writeAll(fd, entry))
        logError(L"[CKivMediaDBManager::getNewDBConnection] Cannot write %ls", mappingPath(m_dataFolder).c_str());
    if (fd >= 0)
        ::close(fd);

    const std::wstring target = getDBPath(number);
    if (kiv::platform::pathEntryExists(fileName(target))) {
        logWarn(L"[CKivMediaDBManager::getNewDBConnection] DB File already exist");
    } else {
        const std::wstring templatePath = m_dataFolder + L"/KivMedia.db";
        if (!copyTemplate(fileName(templatePath), fileName(target))) {
            logWarn(L"[CKivMediaDBManager::getNewDBConnection] Unable to proceed to the copy of %ls to %ls",
                    templatePath.c_str(), target.c_str());
            // An empty file is an empty database; made here so that it is owner-only.
            createSecretFile(fileName(target));
        }
    }
    return getConnection(login);
}

std::vector<std::wstring> CKivMediaDBManager::getUsers(bool* failed)
{
    std::vector<std::wstring> users;
    if (failed)
        *failed = true;
    if (!kiv::platform::isFolderPath(fileName(m_dataFolder))) {
        logFatal(L"[CKivMediaDBManager::getUsers] path \"%ls\" does not exist", m_dataFolder.c_str());
        return users;
    }
    const Mapping mapping = readMapping(m_dataFolder);
    if (mapping.unreadable) {
        logError(L"[CKivMediaDBManager::getUsers] cannot read %ls", mappingPath(m_dataFolder).c_str());
        return users;
    }
    if (failed)
        *failed = false;
    for (const MappingLine& line : mapping.lines)
        if (!line.login.empty())
            users.push_back(line.login);
    // No account yet is the normal state of a fresh library, asked often.
    if (users.empty())
        logDebug(L"[CKivMediaDBManager::getUsers] No user found");
    return users;
}

std::wstring CKivMediaDBManager::getUser(AutoReleaseConnection& holder)
{
    try {
        CStdStr<wchar_t> path(holder.connection ? holder.connection->getPath() : std::wstring());
        path.ReplaceChar(L'\\', L'/');
        std::wstring number;
        const int at = path.ReverseFindString(L"KivMedia");
        const int start = at + 8;
        if (at >= 0 && start < static_cast<int>(path.size())) {
            const int dot = path.ReverseFind(L'.');
            number = dot > start ? path.Mid(start, dot - start) : path.Mid(start);
        }
        for (const MappingLine& line : readMapping(m_dataFolder).lines)
            if (line.number == number)
                return line.login;
        logError(L"[CKivMediaDBManager::getUser] User with DB number '%ls' not found", number.c_str());
    } catch (const std::exception&) {
    }
    return std::wstring();
}

HRESULT CKivMediaDBManager::deleteDB(const std::wstring& login)
{
    PScopedLock lock(m_lock);
    const Mapping mapping = readMapping(m_dataFolder);
    std::string kept;
    const MappingLine* match = nullptr;
    for (const MappingLine& line : mapping.lines) {
        if (line.login == login) {
            match = &line;
            continue;
        }
        if (!kept.empty())
            kept += '\n';
        kept += line.raw;
    }
    // Written aside and renamed over the mapping: a crash leaves the old or
    // the new mapping, and readers without the lock always find one.
    const std::string mappingFile = fileName(mappingPath(m_dataFolder));
    const std::string temporary = mappingFile + "tmp";
    if (!writeSecretFile(temporary, kept) || ::rename(temporary.c_str(), mappingFile.c_str()) != 0) {
        ::unlink(temporary.c_str());
        logError(L"[CKivMediaDBManager::deleteDB] Cannot rewrite %ls", mappingPath(m_dataFolder).c_str());
        return E_FAIL;
    }
    syncFolder(fileName(m_dataFolder));
    if (!match) {
        logWarn(L"[CKivMediaDBManager::deleteDB] Can't delete DB Connection. Login '%ls' not found",
                printable(login).c_str());
        return E_FAIL;
    }
    const std::wstring file = getDBPath(match->number);
    if (!kiv::platform::pathEntryExists(fileName(file))) {
        logWarn(L"[CKivMediaDBManager::deleteDB] Can't find DB to delete. Login '%ls' not found",
                printable(login).c_str());
        return E_FAIL;
    }
    closeAll();
    CFileTools::removePath(file);
    CFileTools::removePath(file + L"-journal");
    return S_OK;
}
