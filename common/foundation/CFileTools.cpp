#include "kiv/foundation/CFileTools.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/FolderId.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <locale>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace platform = kiv::platform;

namespace {

// Paths cross between wide text and the name's bytes only through the
// lossless file-name escape, so names that are not UTF-8 survive.
std::string bytesOf(const std::wstring& path)
{
    return platform::wideToFileName(path);
}

CStdStr<wchar_t> wideOf(const std::string& path)
{
    return CStdStr<wchar_t>(platform::fileNameToWide(path));
}

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

std::wstring asciiUpper(std::wstring text)
{
    for (wchar_t& c : text)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

void readBigEndian(FileHandle handle, unsigned char* bytes, std::size_t n)
{
    // Bytes past the end of the file read as 0.
    std::memset(bytes, 0, n);
    bool failed = false;
    platform::readFile(handle, bytes, n, failed);
}

uint64_t bigEndianValue(const unsigned char* bytes, std::size_t n)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

struct SpecialToken {
    const wchar_t* token;
    int csidl; // -1: no folder number
};

// Tested in this order.
constexpr SpecialToken kSpecialTokens[] = {
    {L"COMMON_DOCUMENTS", platform::kCsidlCommonVideo},
    {L"COMMON_MUSIC", platform::kCsidlCommonMusic},
    {L"COMMON_PICTURES", platform::kCsidlCommonPictures},
    {L"COMMON_VIDEO", platform::kCsidlCommonVideo},
    {L"MYDOCUMENTS", platform::kCsidlPersonal},
    {L"MYMUSIC", platform::kCsidlMyMusic},
    {L"MYPICTURES", platform::kCsidlMyPictures},
    {L"MYVIDEO", platform::kCsidlMyVideo},
    {L"DESKTOP", platform::kCsidlDesktop},
    {L"COMMON_APPDATA", platform::kCsidlCommonAppData},
    {L"DRIVES", platform::kCsidlDrives},
    {L"NETWORK", platform::kCsidlNetwork},
    {L"MYCOMPUTER", -1},
};

// "CSIDL_" and a decimal number, upper case as written.
int numericToken(const std::wstring& token)
{
    const std::wstring prefix = L"CSIDL_";
    if (token.size() <= prefix.size() || token.size() > prefix.size() + 9 || !startsWith(token, prefix.c_str()))
        return -1;
    int number = 0;
    for (std::size_t i = prefix.size(); i < token.size(); ++i) {
        if (token[i] < L'0' || token[i] > L'9')
            return -1;
        number = number * 10 + static_cast<int>(token[i] - L'0');
    }
    return number;
}

} // namespace

bool kivPathIsDirectory(const std::wstring& path)
{
    return platform::isFolderPath(bytesOf(path));
}

CFileTools::CFileTools(const CStdStr<wchar_t>& path) : m_path(path) {}

CFileTools::CFileTools(const CStdStr<wchar_t>& path, const CStdStr<wchar_t>& name) : m_path(path), m_name(name) {}

CFileTools::~CFileTools()
{
    close();
}

FileHandle CFileTools::getFileHandle()
{
    if (m_fileHandle == kInvalidFileHandle) {
        int fd = platform::openForReading(bytesOf(m_path));
        // A folder opens here, unlike on the design's platform; it still gets
        // no read handle, so its handle-based times stay the current time.
        platform::FileInfo info;
        if (fd >= 0 && (!platform::fileInfo(fd, info) || info.folder)) {
            platform::closeFile(fd);
            fd = kInvalidFileHandle;
        }
        m_fileHandle = fd;
    }
    return m_fileHandle;
}

void CFileTools::close()
{
    if (m_fileHandle != kInvalidFileHandle) {
        platform::closeFile(m_fileHandle);
        m_fileHandle = kInvalidFileHandle;
    }
}

bool CFileTools::exists() const
{
    std::error_code ec;
    const bool there = fs::exists(fs::path(bytesOf(m_path)), ec);
    return !ec && there;
}

uint64_t CFileTools::getFileSize() const
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(fs::path(bytesOf(m_path)), ec);
    return ec ? 0 : static_cast<uint64_t>(size);
}

int64_t CFileTools::getLastWriteTime() const
{
    platform::FileInfo info;
    return platform::pathInfo(bytesOf(m_path), info) ? info.modified : now();
}

int64_t CFileTools::getCreationTime()
{
    platform::FileInfo info;
    return platform::fileInfo(getFileHandle(), info) ? info.created : now();
}

int64_t CFileTools::getLastAccessTime()
{
    platform::FileInfo info;
    return platform::fileInfo(getFileHandle(), info) ? info.accessed : now();
}

void CFileTools::readBytes(void* buffer, uint64_t& length, int64_t offset, int origin) const
{
    const uint64_t wanted = length;
    length = 0;
    const int fd = platform::openForReading(bytesOf(m_path));
    if (fd < 0)
        return;
    // Origins other than 1 and 2 seek from the beginning.
    const int whence = origin == 1 || origin == 2 ? origin : 0;
    if ((offset != 0 || origin != 0) && !platform::seekFile(fd, offset, whence)) {
        platform::closeFile(fd);
        return;
    }
    bool failed = false;
    length = platform::readFile(fd, buffer, wanted, failed);
    platform::closeFile(fd);
}

std::unique_ptr<unsigned char[]> CFileTools::readWholeFile(uint64_t& size) const
{
    size = 0;
    if (!exists())
        return nullptr;
    uint64_t length = getFileSize();
    if (length == 0)
        return nullptr;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<std::size_t>(length)]);
    readBytes(buffer.get(), length, 0, 0);
    size = length;
    return buffer;
}

int CFileTools::loadFile(void*& buffer, uint32_t& size) const
{
    if (!exists())
        return kLoadFileMissing;
    const int fd = platform::openForReading(bytesOf(m_path));
    if (fd < 0)
        return errno == ENOENT ? kLoadFileMissing : kLoadFileUnreadable;
    platform::FileInfo info;
    if (!platform::fileInfo(fd, info) || info.folder) {
        platform::closeFile(fd);
        return kLoadFileUnreadable;
    }
    // The size goes out as a 32-bit count: a larger file is refused, not cut.
    if (info.size > UINT32_MAX) {
        platform::closeFile(fd);
        return kLoadFileTooLarge;
    }
    void* block = std::malloc(info.size ? static_cast<std::size_t>(info.size) : 1);
    if (!block) {
        platform::closeFile(fd);
        throw std::bad_alloc();
    }
    bool failed = false;
    const uint64_t got = platform::readFile(fd, block, info.size, failed);
    platform::closeFile(fd);
    if (failed) {
        std::free(block);
        return kLoadFileUnreadable;
    }
    if (got < info.size)
        std::memset(static_cast<unsigned char*>(block) + got, 0, static_cast<std::size_t>(info.size - got));
    buffer = block;
    size = static_cast<uint32_t>(info.size);
    return 0;
}

CStdStr<wchar_t> CFileTools::readTextFile() const
{
    uint64_t size = 0;
    const std::unique_ptr<unsigned char[]> bytes = readWholeFile(size);
    if (!bytes || size == 0)
        return CStdStr<wchar_t>();
    return CStdStr<wchar_t>(platform::utf8ToWide(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(size)));
}

bool CFileTools::writeBytes(const void* data, uint64_t length) const
{
    return platform::writeWholeFile(bytesOf(m_path), data, length);
}

bool CFileTools::writeText(const CStdStr<wchar_t>& text) const
{
    // There is no text mode here: every line feed is written as CR LF.
    const std::string utf8 = platform::wideToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 16);
    for (const char c : utf8) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return platform::writeWholeFile(bytesOf(m_path), out.data(), out.size());
}

bool CFileTools::isShortcut() const
{
    if (m_path.size() < 4)
        return false;
    return asciiUpper(m_path.substr(m_path.size() - 4)) == L".LNK";
}

bool CFileTools::createDirectory(const CStdStr<wchar_t>& path)
{
    const std::string folder = bytesOf(path);
    try {
        return fs::create_directory(fs::path(folder));
    } catch (const std::exception& e) {
        std::printf("std::exception in CreateDirectory %s: %s\n", folder.c_str(), e.what());
        std::fflush(stdout);
        return false;
    }
}

bool CFileTools::renamePath(const CStdStr<wchar_t>& from, const CStdStr<wchar_t>& to)
{
    return platform::renameNoReplace(bytesOf(from), bytesOf(to));
}

bool CFileTools::copyPath(const CStdStr<wchar_t>& from, const CStdStr<wchar_t>& to)
{
    return platform::copyFileNoReplace(bytesOf(from), bytesOf(to));
}

bool CFileTools::removePath(const CStdStr<wchar_t>& path)
{
    std::error_code ec;
    fs::remove(fs::path(bytesOf(path)), ec);
    return !ec;
}

CStdStr<wchar_t> CFileTools::createTempFileName()
{
    // Not in the shared temporary folder itself, where another user could
    // take the name between its removal and the caller's use.
    const CStdStr<wchar_t> folder = getTempSubFolder(CStdStr<wchar_t>(L"tmp"));
    if (folder.empty())
        return CStdStr<wchar_t>();
    const std::string name = platform::uniqueFileName(bytesOf(folder), "tmp");
    return name.empty() ? CStdStr<wchar_t>() : wideOf(name);
}

CStdStr<wchar_t> CFileTools::getDataFolder()
{
    const std::string appData = platform::commonAppDataFolder();
    if (appData.empty() || !platform::makeFolders(appData, 0700))
        throw std::logic_error("Couldn't get App Data folder");
    const CStdStr<wchar_t> folder = wideOf(platform::dataFolder());
    // Owner-only: it holds the login databases. A file of that name is no
    // data folder either.
    if (!folder.IsDirectory())
        platform::makeFolders(platform::dataFolder(), 0700);
    if (!folder.IsDirectory())
        throw std::logic_error("Failed to create Kiv data folder");
    return folder;
}

CStdStr<wchar_t> CFileTools::getDataSubFolder(const CStdStr<wchar_t>& name)
{
    CStdStr<wchar_t> folder = getDataFolder();
    folder.CombinePath(name.c_str());
    while (folder.size() > 1 && folder.back() == L'/')
        folder.pop_back();
    const fs::path path(bytesOf(folder));
    // An error of the test itself passes on as the library's exception.
    if (!fs::is_directory(path)) {
        try {
            fs::create_directory(path);
            // Owner-only like the data folder: the modules keep their
            // databases here.
            fs::permissions(path, fs::perms::owner_all);
        } catch (const fs::filesystem_error& e) {
            throw std::logic_error("Failed to create Kiv data subfolder: " + e.code().message() + "\n\t" + path.native());
        }
    }
    return folder;
}

CStdStr<wchar_t> CFileTools::getLogFolder()
{
    CStdStr<wchar_t> folder = getDataFolder();
    folder += L"/Logs";
    return folder;
}

void CFileTools::tightenPrivateModes()
{
    // The store and everything in the data folder (the root itself may be a
    // folder the user chose); links are left as they are and not followed.
    // An older start made its folders and logs readable to all: each path is
    // said, up to a few, then a count.
    std::vector<std::string> paths{platform::Registry::defaultFile(), platform::commonAppDataFolder()};
    const std::string data = platform::dataFolder();
    // A folder this user may not look into (another user's root) is no
    // error here: what the program needs of it fails later with its own words.
    std::error_code unreadable;
    if (!data.empty() && fs::is_directory(fs::symlink_status(fs::path(data), unreadable))) {
        paths.push_back(data);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(data, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            paths.push_back(it->path().native());
    }
    constexpr int kSaid = 5;
    int tightened = 0;
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        const int old = platform::tightenToOwner(path);
        if (old > 0 && ++tightened <= kSaid)
            logWarn(L"[CFileTools::tightenPrivateModes] %ls was open to others (mode %o): now owner-only",
                    wideOf(path).c_str(), static_cast<unsigned>(old));
        else if (old < 0)
            logWarn(L"[CFileTools::tightenPrivateModes] %ls is open to others and cannot be made owner-only",
                    wideOf(path).c_str());
    }
    if (tightened > kSaid)
        logWarn(L"[CFileTools::tightenPrivateModes] %d more paths were open to others: now owner-only",
                tightened - kSaid);
}

CStdStr<wchar_t> CFileTools::getInstallBinFolder()
{
    CStdStr<wchar_t> folder;
    std::wstring installDir;
    if (CRegistry::getInstance()->getString(L"Software\\Dorvane\\Kiv", L"InstallDir", installDir))
        folder = installDir;
    folder.CombinePath(L"bin");
    return folder;
}

CStdStr<wchar_t> CFileTools::getTempPath()
{
    return wideOf(platform::temporaryFolder());
}

CStdStr<wchar_t> CFileTools::getTempSubFolder(const CStdStr<wchar_t>& name)
{
    const std::string folder = platform::privateTemporarySubFolder(bytesOf(name));
    return folder.empty() ? CStdStr<wchar_t>() : wideOf(folder);
}

CStdStr<wchar_t> CFileTools::expandSpecialFolder(const CStdStr<wchar_t>& text)
{
    const std::size_t first = text.find(L'%');
    if (first == std::wstring::npos)
        return text;
    const std::size_t second = text.find(L'%', first + 1);
    if (second == std::wstring::npos)
        return text;
    const std::wstring written = text.substr(first + 1, second - first - 1);
    const std::wstring token = asciiUpper(written);

    int csidl = -1;
    bool commonDocuments = false;
    bool known = false;
    for (const SpecialToken& entry : kSpecialTokens) {
        if (token == entry.token) {
            csidl = entry.csidl;
            commonDocuments = token == L"COMMON_DOCUMENTS";
            known = true;
            break;
        }
    }
    // The numeric form only at the start of the text, in upper case as written.
    if (!known && first == 0)
        csidl = numericToken(written);
    if (csidl == -1) {
        if (token == L"MYCOMPUTER")
            return wideOf(platform::kDrivesFolderText);
        return text;
    }

    CStdStr<wchar_t> folder = getSpecialFolderPath(csidl);
    if (commonDocuments) {
        // The folder that holds the common video folder.
        const std::size_t slash = folder.rfind(L'/');
        folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
    }
    // A number without a folder leaves the text as it was rather than
    // turning "%CSIDL_n%/x" into the absolute "/x".
    if (folder.empty())
        return text;
    return CStdStr<wchar_t>(text.substr(0, first) + folder + text.substr(second + 1));
}

CStdStr<wchar_t> CFileTools::getSpecialFolderPath(int csidl)
{
    return wideOf(platform::shellFolderPath(csidl));
}

CStdStr<wchar_t> CFileTools::resolveShortcut(const CStdStr<wchar_t>& path)
{
    const std::string target = platform::symbolicLinkTarget(bytesOf(path));
    return target.empty() ? path : wideOf(target);
}

CStdStr<wchar_t> CFileTools::getShellDisplayName(const CStdStr<wchar_t>& path)
{
    CStdStr<wchar_t> blank(path);
    if (blank.Trim().empty())
        return CStdStr<wchar_t>(L"Desktop");
    if (startsWith(path, L"::{")) {
        if (path == wideOf(platform::kDrivesFolderText))
            return CStdStr<wchar_t>(L"Computer");
        if (path == wideOf(platform::kNetworkFolderText))
            return CStdStr<wchar_t>(L"Network");
        return CStdStr<wchar_t>();
    }
    std::string item = bytesOf(path);
    while (item.size() > 1 && item.back() == '/')
        item.pop_back();
    if (!platform::pathEntryExists(item))
        return CStdStr<wchar_t>();
    if (item == "/")
        return wideOf(item);
    const std::size_t slash = item.rfind('/');
    return wideOf(slash == std::string::npos ? item : item.substr(slash + 1));
}

namespace {

enum class SortKey { Name, Extension, Size, CreationTime, LastWriteTime, LastAccessTime };

// What one entry is sorted by, read once.
struct ListingKey {
    bool folder{false};
    std::wstring text; // names and extensions, already in lower case
    uint64_t size{0};
    int64_t time{0};
};

std::wstring classicLower(const std::wstring& text)
{
    const std::locale& classic = std::locale::classic();
    std::wstring out(text);
    for (wchar_t& c : out)
        c = std::tolower(c, classic);
    return out;
}

ListingKey readKey(CFileTools* item, SortKey key)
{
    ListingKey k;
    k.folder = item->isFolder();
    switch (key) {
    case SortKey::Name: k.text = classicLower(item->getName()); break;
    case SortKey::Extension: k.text = classicLower(item->getExtension()); break;
    case SortKey::Size: k.size = item->getFileSize(); break;
    case SortKey::CreationTime: k.time = item->getCreationTime(); break;
    case SortKey::LastWriteTime: k.time = item->getLastWriteTime(); break;
    case SortKey::LastAccessTime: k.time = item->getLastAccessTime(); break;
    }
    return k;
}

bool goesBefore(const ListingKey& a, const ListingKey& b, SortKey key, bool descending)
{
    if (a.folder != b.folder)
        return a.folder; // folders first in both directions
    int difference = 0;
    switch (key) {
    case SortKey::Name:
    case SortKey::Extension: difference = a.text.compare(b.text); break;
    case SortKey::Size: difference = a.size < b.size ? -1 : a.size > b.size ? 1 : 0; break;
    default: difference = a.time < b.time ? -1 : a.time > b.time ? 1 : 0; break;
    }
    return descending ? difference > 0 : difference < 0;
}

bool compareItems(CFileTools* a, CFileTools* b, SortKey key, bool descending)
{
    return goesBefore(readKey(a, key), readKey(b, key), key, descending);
}

struct SortText {
    const wchar_t* text;
    SortKey key;
    bool descending;
};

constexpr SortText kSortTexts[] = {
    {L"title:asc", SortKey::Name, false},
    {L"path:asc", SortKey::Name, false},
    {L"title:desc", SortKey::Name, true},
    {L"path:desc", SortKey::Name, true},
    {L"path.extension:asc", SortKey::Extension, false},
    {L"path.extension:desc", SortKey::Extension, true},
    {L"size:asc", SortKey::Size, false},
    {L"size:desc", SortKey::Size, true},
    {L"creationDate:asc", SortKey::CreationTime, false},
    {L"creationDate:desc", SortKey::CreationTime, true},
    {L"lastModified:asc", SortKey::LastWriteTime, false},
    {L"lastModified:desc", SortKey::LastWriteTime, true},
    {L"lastAccessTime:asc", SortKey::LastAccessTime, false},
    {L"lastAccessTime:desc", SortKey::LastAccessTime, true},
};

CStdStr<wchar_t> formatNumber(const wchar_t* format, long long value)
{
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], format, value);
    return CStdStr<wchar_t>(text);
}

bool localTime(int64_t when, std::tm& out)
{
    const std::time_t t = static_cast<std::time_t>(when);
    return localtime_r(&t, &out) != nullptr;
}

CStdStr<wchar_t> formatTime(int64_t when)
{
    std::tm tm{};
    if (!localTime(when, tm))
        return CStdStr<wchar_t>();
    wchar_t text[64];
    std::swprintf(text, sizeof text / sizeof text[0], L"%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return CStdStr<wchar_t>(text);
}

} // namespace

std::map<std::wstring, std::wstring> CFileTools::mediaTypes;

bool CFileTools::isFolder() const
{
    if (startsWith(m_path, L"::{"))
        return true;
    // The folder flag does not count for a link: its target decides.
    if (isShortcut())
        return kivPathIsDirectory(resolveShortcut(m_path));
    if (m_folder)
        return true;
    return m_path == L"/" || kivPathIsDirectory(m_path);
}

CStdStr<wchar_t> CFileTools::getName()
{
    if (m_name.empty()) {
        const std::size_t slash = m_path.rfind(L'/');
        m_name = slash != std::wstring::npos && slash != 0 ? CStdStr<wchar_t>(m_path.substr(slash + 1)) : m_path;
    }
    return m_name;
}

CStdStr<wchar_t> CFileTools::getExtension() const
{
    const std::size_t slash = m_path.rfind(L'/');
    const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    const std::size_t dot = m_path.rfind(L'.');
    if (dot == std::wstring::npos || dot < start)
        return CStdStr<wchar_t>();
    return CStdStr<wchar_t>(m_path.substr(dot + 1));
}

CStdStr<wchar_t> CFileTools::getDirectory() const
{
    if (startsWith(m_path, L"::{"))
        return CStdStr<wchar_t>();
    std::wstring item = m_path;
    while (item.size() > 1 && item.back() == L'/')
        item.pop_back();
    const std::size_t slash = item.rfind(L'/');
    if (slash == std::wstring::npos || item == L"/")
        return CStdStr<wchar_t>();
    return CStdStr<wchar_t>(slash == 0 ? std::wstring(L"/") : item.substr(0, slash));
}

CStdStr<wchar_t> CFileTools::getMediumId()
{
    if (m_mediumId.empty())
        m_mediumId = pathToMediumId(m_path);
    return m_mediumId;
}

CStdStr<wchar_t> CFileTools::getPropertyText(const CStdStr<wchar_t>& property)
{
    if (property == L"title" || property == L"path.filename")
        return getName();
    if (property == L"mediumId" || property == L"kivMediumId")
        return getMediumId();
    if (property == L"path")
        return !m_path.empty() && m_path[0] == L'/' ? m_path : CStdStr<wchar_t>(L"/" + m_path);
    if (property == L"path.extension")
        return getExtension();
    if (property == L"path.directory")
        return getDirectory();
    if (property == L"type")
        return CStdStr<wchar_t>(isFolder() ? L"folder" : L"file");
    if (property == L"mediaType") {
        const auto type = mediaTypes.find(L"." + classicLower(getExtension()));
        if (type == mediaTypes.end() || type->second.empty())
            return CStdStr<wchar_t>(L"file");
        return CStdStr<wchar_t>(type->second + L".file");
    }

    const bool details = property == L"size" || property == L"dateModified" || property == L"lastModified" ||
                         property == L"lastAccessTime" || property == L"creationDate" ||
                         property == L"creationDate.year" || property == L"creationDate.month";
    if (!details || m_noDetails)
        return CStdStr<wchar_t>();
    if (property == L"size")
        return formatNumber(L"%lld", static_cast<long long>(getFileSize()));
    if (property == L"dateModified" || property == L"lastModified")
        return formatTime(getLastWriteTime());
    if (property == L"lastAccessTime")
        return formatTime(getLastAccessTime());
    if (property == L"creationDate")
        return formatTime(getCreationTime());
    std::tm tm{};
    if (!localTime(getCreationTime(), tm))
        return CStdStr<wchar_t>();
    return formatNumber(L"%04lld", property == L"creationDate.year" ? tm.tm_year + 1900LL : tm.tm_mon + 1LL);
}

CStdStr<wchar_t> CFileTools::pathToMediumId(const CStdStr<wchar_t>& path)
{
    return ::pathToMediumId(path);
}

bool CFileTools::mediumIdToPath(const CStdStr<wchar_t>& id, CStdStr<wchar_t>& path)
{
    return ::mediumIdToPath(id, path);
}

bool CFileTools::SortFiles(std::vector<CFileTools*>& files, const CStdStr<wchar_t>& sortText)
{
    std::wstring text = sortText;
    const std::size_t comma = text.find(L',');
    if (comma != std::wstring::npos && comma != 0)
        text.resize(comma);
    SortKey key = SortKey::Name;
    bool descending = false;
    bool known = false;
    for (const SortText& entry : kSortTexts) {
        if (text == entry.text) {
            key = entry.key;
            descending = entry.descending;
            known = true;
            break;
        }
    }
    // A comparison that read the file system anew each time could see a file
    // change between two reads and stop being a strict weak order.
    std::vector<std::pair<ListingKey, CFileTools*>> keyed;
    keyed.reserve(files.size());
    for (CFileTools* item : files)
        keyed.emplace_back(readKey(item, key), item);
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return goesBefore(a.first, b.first, key, descending);
    });
    for (std::size_t i = 0; i < files.size(); ++i)
        files[i] = keyed[i].second;
    return known;
}

bool CFileTools::lessByName(CFileTools* a, CFileTools* b) { return compareItems(a, b, SortKey::Name, false); }
bool CFileTools::greaterByName(CFileTools* a, CFileTools* b) { return compareItems(a, b, SortKey::Name, true); }
bool CFileTools::lessByExtension(CFileTools* a, CFileTools* b) { return compareItems(a, b, SortKey::Extension, false); }
bool CFileTools::greaterByExtension(CFileTools* a, CFileTools* b) { return compareItems(a, b, SortKey::Extension, true); }
bool CFileTools::lessBySize(CFileTools* a, CFileTools* b) { return compareItems(a, b, SortKey::Size, false); }
bool CFileTools::greaterBySize(CFileTools* a, CFileTools* b) { return compareItems(a, b, SortKey::Size, true); }
bool CFileTools::lessByCreationTime(CFileTools* a, CFileTools* b)
{
    return compareItems(a, b, SortKey::CreationTime, false);
}
bool CFileTools::greaterByCreationTime(CFileTools* a, CFileTools* b)
{
    return compareItems(a, b, SortKey::CreationTime, true);
}
bool CFileTools::lessByLastWriteTime(CFileTools* a, CFileTools* b)
{
    return compareItems(a, b, SortKey::LastWriteTime, false);
}
bool CFileTools::greaterByLastWriteTime(CFileTools* a, CFileTools* b)
{
    return compareItems(a, b, SortKey::LastWriteTime, true);
}
bool CFileTools::lessByLastAccessTime(CFileTools* a, CFileTools* b)
{
    return compareItems(a, b, SortKey::LastAccessTime, false);
}
bool CFileTools::greaterByLastAccessTime(CFileTools* a, CFileTools* b)
{
    return compareItems(a, b, SortKey::LastAccessTime, true);
}

uint8_t readUInt8(FileHandle handle)
{
    unsigned char b[1];
    readBigEndian(handle, b, sizeof b);
    return static_cast<uint8_t>(bigEndianValue(b, sizeof b));
}

uint16_t readUInt16BE(FileHandle handle)
{
    unsigned char b[2];
    readBigEndian(handle, b, sizeof b);
    return static_cast<uint16_t>(bigEndianValue(b, sizeof b));
}

uint32_t readUInt24BE(FileHandle handle)
{
    unsigned char b[3];
    readBigEndian(handle, b, sizeof b);
    return static_cast<uint32_t>(bigEndianValue(b, sizeof b));
}

uint32_t readUInt32BE(FileHandle handle)
{
    unsigned char b[4];
    readBigEndian(handle, b, sizeof b);
    return static_cast<uint32_t>(bigEndianValue(b, sizeof b));
}

uint64_t readUInt64BE(FileHandle handle)
{
    unsigned char b[8];
    readBigEndian(handle, b, sizeof b);
    return bigEndianValue(b, sizeof b);
}

bool seekFromStart(FileHandle handle, uint32_t low, uint32_t high)
{
    // Both halves are unsigned: low alone reaches up to 4 GiB - 1.
    const uint64_t position = (static_cast<uint64_t>(high) << 32) | low;
    if (position > static_cast<uint64_t>(INT64_MAX))
        return false;
    return platform::seekFile(handle, static_cast<int64_t>(position), 0);
}

int64_t fileTimeToTime64(uint64_t fileTime, int64_t& out)
{
    constexpr int64_t kEpochDifference = 116444736000000000LL; // 1601 to 1970 in 100 ns units
    out = (static_cast<int64_t>(fileTime) - kEpochDifference) / 10000000;
    return out;
}
