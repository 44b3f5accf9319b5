#include "kiv/foundation/CFileTools.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Places.h"
#include "kiv/platform/Text.h"
#include "kiv/platform/UserFolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Paths cross between wide text and the name's bytes only through the
// lossless file-name escape, so names that are not UTF-8 survive.
std::string bytesOf(const std::wstring& path)
{
    return kiv::platform::wideToFileName(path);
}

CStdStr<wchar_t> wideOf(const std::string& path)
{
    return CStdStr<wchar_t>(kiv::platform::fileNameToWide(path));
}

int64_t now()
{
    return static_cast<int64_t>(std::time(nullptr));
}

// Opened without blocking so that a FIFO of that name cannot hang the caller,
// then switched back to blocking reads.
int openForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// Reads until n bytes, the end of the file or an error; the count delivered.
uint64_t readFully(int fd, void* buffer, uint64_t n, bool& failed)
{
    constexpr uint64_t kChunk = uint64_t{1} << 30; // read() moves at most about 2 GiB at once
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    failed = false;
    while (done < n) {
        const uint64_t want = (n - done) < kChunk ? (n - done) : kChunk;
        const ssize_t got = ::read(fd, out + done, static_cast<std::size_t>(want));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failed = true;
            break;
        }
        if (got == 0)
            break;
        done += static_cast<uint64_t>(got);
    }
    return done;
}

bool writeFully(int fd, const void* data, uint64_t n)
{
    constexpr uint64_t kChunk = uint64_t{1} << 30;
    const auto* in = static_cast<const unsigned char*>(data);
    uint64_t done = 0;
    while (done < n) {
        const uint64_t want = (n - done) < kChunk ? (n - done) : kChunk;
        const ssize_t put = ::write(fd, in + done, static_cast<std::size_t>(want));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<uint64_t>(put);
    }
    return true;
}

bool writeWholeFile(const std::string& path, const void* data, uint64_t length)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return false;
    const bool written = writeFully(fd, data, length);
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

// A folder that only this user can reach: what another user cannot pre-create,
// replace by a link or write into.
bool isPrivateFolder(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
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
    readFully(handle, bytes, n, failed);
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
    {L"COMMON_DOCUMENTS", kiv::platform::kCsidlCommonVideo},
    {L"COMMON_MUSIC", kiv::platform::kCsidlCommonMusic},
    {L"COMMON_PICTURES", kiv::platform::kCsidlCommonPictures},
    {L"COMMON_VIDEO", kiv::platform::kCsidlCommonVideo},
    {L"MYDOCUMENTS", kiv::platform::kCsidlPersonal},
    {L"MYMUSIC", kiv::platform::kCsidlMyMusic},
    {L"MYPICTURES", kiv::platform::kCsidlMyPictures},
    {L"MYVIDEO", kiv::platform::kCsidlMyVideo},
    {L"DESKTOP", kiv::platform::kCsidlDesktop},
    {L"COMMON_APPDATA", kiv::platform::kCsidlCommonAppData},
    {L"DRIVES", kiv::platform::kCsidlDrives},
    {L"NETWORK", kiv::platform::kCsidlNetwork},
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
    struct stat st{};
    return ::stat(bytesOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
        int fd = openForReading(bytesOf(m_path));
        // A folder opens here, unlike on the design's platform; it still has
        // no read handle, so its handle-based times stay the current time.
        struct stat st{};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            ::close(fd);
            fd = kInvalidFileHandle;
        }
        m_fileHandle = fd;
    }
    return m_fileHandle;
}

void CFileTools::close()
{
    if (m_fileHandle != kInvalidFileHandle) {
        ::close(m_fileHandle);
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
    struct stat st{};
    if (::stat(bytesOf(m_path).c_str(), &st) != 0)
        return now();
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

int64_t CFileTools::getCreationTime()
{
    const FileHandle fd = getFileHandle();
    if (fd == kInvalidFileHandle)
        return now();
    struct statx stx{};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME, &stx) != 0)
        return now();
    // Never the change time: a file system without birth times gives the
    // modification time instead.
    if (stx.stx_mask & STATX_BTIME)
        return static_cast<int64_t>(stx.stx_btime.tv_sec);
    return static_cast<int64_t>(stx.stx_mtime.tv_sec);
}

int64_t CFileTools::getLastAccessTime()
{
    const FileHandle fd = getFileHandle();
    struct stat st{};
    if (fd == kInvalidFileHandle || ::fstat(fd, &st) != 0)
        return now();
    return static_cast<int64_t>(st.st_atim.tv_sec);
}

void CFileTools::readBytes(void* buffer, uint64_t& length, int64_t offset, int origin) const
{
    const uint64_t wanted = length;
    length = 0;
    const int fd = openForReading(bytesOf(m_path));
    if (fd < 0)
        return;
    if (offset != 0 || origin != 0) {
        const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
        if (::lseek(fd, static_cast<off_t>(offset), whence) == static_cast<off_t>(-1)) {
            ::close(fd);
            return;
        }
    }
    bool failed = false;
    length = readFully(fd, buffer, wanted, failed);
    ::close(fd);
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
    const int fd = openForReading(bytesOf(m_path));
    if (fd < 0)
        return errno == ENOENT ? kLoadFileMissing : kLoadFileUnreadable;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return kLoadFileUnreadable;
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (length > UINT32_MAX) {
        ::close(fd);
        return kLoadFileTooLarge;
    }
    void* block = std::malloc(length ? static_cast<std::size_t>(length) : 1);
    if (!block) {
        ::close(fd);
        throw std::bad_alloc();
    }
    bool failed = false;
    const uint64_t got = readFully(fd, block, length, failed);
    ::close(fd);
    if (failed) {
        std::free(block);
        return kLoadFileUnreadable;
    }
    if (got < length)
        std::memset(static_cast<unsigned char*>(block) + got, 0, static_cast<std::size_t>(length - got));
    buffer = block;
    size = static_cast<uint32_t>(length);
    return 0;
}

CStdStr<wchar_t> CFileTools::readTextFile() const
{
    uint64_t size = 0;
    const std::unique_ptr<unsigned char[]> bytes = readWholeFile(size);
    if (!bytes || size == 0)
        return CStdStr<wchar_t>();
    return CStdStr<wchar_t>(kiv::platform::utf8ToWide(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(size)));
}

bool CFileTools::writeBytes(const void* data, uint64_t length) const
{
    return writeWholeFile(bytesOf(m_path), data, length);
}

bool CFileTools::writeText(const CStdStr<wchar_t>& text) const
{
    // There is no text mode here: every line feed is written as CR LF.
    const std::string utf8 = kiv::platform::wideToUtf8(text);
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 16);
    for (const char c : utf8) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return writeWholeFile(bytesOf(m_path), out.data(), out.size());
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
    const std::string source = bytesOf(from), target = bytesOf(to);
    // A plain rename() would replace an existing target.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // A file system without no-replace renames: a hard link fails on an
    // existing target.
    if (::link(source.c_str(), target.c_str()) == 0) {
        if (::unlink(source.c_str()) == 0)
            return true;
        ::unlink(target.c_str());
        return false;
    }
    if (errno != EPERM)
        return false;
    // Folders cannot be linked; the test and the rename are two steps there.
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0 || errno != ENOENT)
        return false;
    return ::rename(source.c_str(), target.c_str()) == 0;
}

bool CFileTools::copyPath(const CStdStr<wchar_t>& from, const CStdStr<wchar_t>& to)
{
    const std::string source = bytesOf(from), target = bytesOf(to);
    const int in = openForReading(source);
    if (in < 0)
        return false;
    struct stat st{};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // O_EXCL: an existing target (or a link of that name) is never written.
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<unsigned char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        bool failed = false;
        const uint64_t got = readFully(in, buffer.data(), buffer.size(), failed);
        if (failed || (got > 0 && !writeFully(out, buffer.data(), got))) {
            ok = false;
            break;
        }
        if (got < buffer.size())
            break;
    }
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    if (!ok)
        ::unlink(target.c_str()); // the half-written copy is ours: O_EXCL made it
    return ok;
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
    // take the name back between our unlink and the caller's create.
    const CStdStr<wchar_t> folder = getTempSubFolder(CStdStr<wchar_t>(L"kiv-" + std::to_wstring(::geteuid())));
    if (folder.empty())
        return CStdStr<wchar_t>();
    std::string name = bytesOf(folder) + "tmpXXXXXX";
    const int fd = ::mkstemp(&name[0]);
    if (fd < 0)
        return CStdStr<wchar_t>();
    ::close(fd);
    const CStdStr<wchar_t> result = wideOf(name);
    removePath(result);
    return result;
}

CStdStr<wchar_t> CFileTools::getDataFolder()
{
    const std::string appData = kiv::platform::commonAppDataFolder();
    if (appData.empty() || !kiv::platform::makeFolders(appData))
        throw std::logic_error("Couldn't get App Data folder");
    const CStdStr<wchar_t> folder = wideOf(kiv::platform::dataFolder());
    if (!folder.IsDirectory())
        createDirectory(folder);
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
    CStdStr<wchar_t> base = getTempPath();
    if (base.empty())
        return CStdStr<wchar_t>();
    if (base.back() != L'/')
        base += L'/';
    CStdStr<wchar_t> sub(name);
    sub.TrimChar(L'/');
    if (sub.empty())
        return CStdStr<wchar_t>(); // the shared folder itself is not private

    const std::string root = bytesOf(base), relative = bytesOf(sub);
    const std::string folder = root + relative;
    ::mkdir(folder.c_str(), 0700); // one level; a missing parent fails below

    // The temporary folder is shared: every level below it must be ours alone,
    // or another user could have put a link or a folder of theirs there.
    for (std::size_t end = relative.find('/');; end = relative.find('/', end + 1)) {
        if (!isPrivateFolder(root + relative.substr(0, end)))
            return CStdStr<wchar_t>();
        if (end == std::string::npos)
            break;
    }
    return wideOf(folder + "/");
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
            commonDocuments = entry.csidl == kiv::platform::kCsidlCommonVideo && token == L"COMMON_DOCUMENTS";
            known = true;
            break;
        }
    }
    // The numeric form only at the start of the text, in upper case as written.
    if (!known && first == 0)
        csidl = numericToken(written);
    if (csidl == -1) {
        if (token == L"MYCOMPUTER")
            return wideOf(kiv::platform::kDrivesFolderText);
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
    return wideOf(kiv::platform::shellFolderPath(csidl));
}

CStdStr<wchar_t> CFileTools::resolveShortcut(const CStdStr<wchar_t>& path)
{
    const std::string link = bytesOf(path);
    struct stat st{};
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* target = ::realpath(link.c_str(), nullptr);
    if (!target)
        return path; // dangling
    const std::string resolved(target);
    std::free(target);
    return wideOf(resolved);
}

CStdStr<wchar_t> CFileTools::getShellDisplayName(const CStdStr<wchar_t>& path)
{
    CStdStr<wchar_t> blank(path);
    if (blank.Trim().empty())
        return CStdStr<wchar_t>(L"Desktop");
    if (startsWith(path, L"::{")) {
        if (path == wideOf(kiv::platform::kDrivesFolderText))
            return CStdStr<wchar_t>(L"Computer");
        if (path == wideOf(kiv::platform::kNetworkFolderText))
            return CStdStr<wchar_t>(L"Network");
        return CStdStr<wchar_t>();
    }
    std::string item = bytesOf(path);
    while (item.size() > 1 && item.back() == '/')
        item.pop_back();
    struct stat st{};
    if (::lstat(item.c_str(), &st) != 0)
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
    const uint64_t position = (static_cast<uint64_t>(high) << 32) | low;
    if (position > static_cast<uint64_t>(INT64_MAX))
        return false;
    return ::lseek(handle, static_cast<off_t>(position), SEEK_SET) != static_cast<off_t>(-1);
}

int64_t fileTimeToTime64(uint64_t fileTime, int64_t& out)
{
    constexpr int64_t kEpochDifference = 116444736000000000LL; // 1601 to 1970 in 100 ns units
    out = (static_cast<int64_t>(fileTime) - kEpochDifference) / 10000000;
    return out;
}
