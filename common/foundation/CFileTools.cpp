#include "kiv/foundation/CFileTools.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Registry.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>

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
    const std::string store = platform::Registry::defaultFile();
    for (const std::string& path : {store, platform::dataFolder()}) {
        if (path.empty())
            continue;
        const int old = platform::tightenToOwner(path);
        if (old > 0)
            logWarn(L"[CFileTools::tightenPrivateModes] %ls was open to others (mode %o): now owner-only",
                    wideOf(path).c_str(), static_cast<unsigned>(old));
        else if (old < 0)
            logWarn(L"[CFileTools::tightenPrivateModes] %ls is open to others and cannot be made owner-only",
                    wideOf(path).c_str());
    }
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
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
    if (folder.back() != '/')
        folder.push_back('/');
    return wideOf(folder);
}

CStdStr<wchar_t> CFileTools::getTempSubFolder(const CStdStr<wchar_t>& name)
{
    CStdStr<wchar_t> sub(name);
    sub.TrimChar(L'/');
    if (sub.empty())
        return CStdStr<wchar_t>(); // the base itself is nobody's sub-folder
    // Each user has a base of its own, so two users never meet in one folder:
    // the session's runtime folder when it is ours alone, else <temp>/kiv-<uid>.
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && platform::isPrivateFolder(runtime))
        base = runtime;
    else {
        base = bytesOf(getTempPath()) + "kiv-" + std::to_string(platform::currentUserId());
        platform::makePrivateFolder(base);
        if (!platform::isPrivateFolder(base))
            return CStdStr<wchar_t>();
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string root = base + "/", relative = bytesOf(sub);
    // One level is created; with a missing parent that fails and the checks
    // below refuse it.
    platform::makePrivateFolder(root + relative);
    // Every level must be ours alone, or another user could have put a link
    // or a folder of theirs there.
    for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
        if (!platform::isPrivateFolder(root + relative.substr(0, end)))
            return CStdStr<wchar_t>();
        if (end == std::string::npos)
            break;
    }
    return wideOf(root + relative + "/");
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
