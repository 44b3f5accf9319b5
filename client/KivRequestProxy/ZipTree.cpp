/*
 * Arranges files into a folder tree and writes them to a zip whose entry names follow the parent
 * links. Adding a file records its size and joins it to the closest existing branch, creating
 * folder nodes as needed; absolute paths that share no named folder start separate trees. A later
 * file can put a new root above earlier ones, so entry names and the overhead estimate are final
 * once the last file has been added.
 */
#include "kiv/requestproxy/ZipTree.h"

#include "kiv/foundation/SystemFolders.h"

#include <zip.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t kChunk = 131072;
// Files this large get zip64 sizes in their local header; the margin covers
// a stored or deflated entry growing a little beyond its source.
constexpr uint64_t kZip64Threshold = 0xF0000000ull;
constexpr int kUtf8NamesFlag = 0x800;
// Made on Unix (spec 4.5): readers then take the names as the UTF-8 flag
// says instead of as an MS-DOS code page, and give files the mode below.
constexpr uLong kVersionMadeBy = (3u << 8) | 45u;
// The upper 16 bits of a zip entry's external attributes carry the Unix mode, hence the shift.
constexpr uLong kRegularFileMode = (S_IFREG | 0644u) << 16;

// An absolute path yields an empty first component: "/m/a" becomes "", "m", "a". Place() depends
// on this when it counts shared components.
std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// Whole components are compared, so "/m/ab" and "/m/abc" share two ("" and "m"), not part of the
// third.
std::size_t sharedCount(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::size_t k = 0;
    while (k < a.size() && k < b.size() && a[k] == b[k])
        ++k;
    return k;
}

// The slash test keeps "/m/ab" from counting as below "/m/a". A folder is not below itself, which
// is what ends the climb in LinkUnder().
bool isBelow(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Anything but a readable regular file counts as 0 bytes, and Build() then writes an empty entry
// without opening it.
uint64_t sizeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

void ZipTree::AddFile(const std::string& path)
{
    m_files.push_back(std::make_unique<ZipNode>(path, sizeOf(path)));
    Place(m_files.back().get());
}

uint64_t ZipTree::EstimatedOverhead() const
{
    uint64_t overhead = 22;
    // A zip holds each name twice, in the local header and in the central directory. The entry
    // "m/a.mp3" adds 2 * 7 + 102 = 116 bytes.
    for (const auto& file : m_files)
        overhead += 2 * file->EntryName().size() + 102;
    return overhead;
}

uint64_t ZipTree::TotalSize() const
{
    uint64_t total = 0;
    for (const auto& file : m_files)
        total += file->size();
    return total;
}

ZipNode* ZipTree::findFolder(const std::string& path) const
{
    for (const auto& folder : m_folders)
        if (folder->path() == path)
            return folder.get();
    return nullptr;
}

// With "/m/a/x.mp3" present, its folder is "/m/a" and the entry is "a/x.mp3". Adding "/m/b/y.mp3"
// shares "" and "m" with that folder, so "/m" is created as the common root and both branches are
// linked to it; the entries become "m/a/x.mp3" and "m/b/y.mp3".
void ZipTree::Place(ZipNode* node)
{
    const std::vector<std::string> parts = components(node->path());
    ZipNode* best = nullptr;
    std::size_t k = 0;
    for (const auto& folder : m_folders) {
        // A new root is already in m_folders when it is placed and would otherwise match itself.
        if (folder.get() == node)
            continue;
        const std::size_t shared = sharedCount(components(folder->path()), parts);
        if (shared > k) {
            best = folder.get();
            k = shared;
        }
    }
    // One shared component is just the empty one before the leading slash, so such paths have no
    // folder in common.
    if (!best || k <= 1) {
        AttachToParentFolder(node);
        return;
    }
    const std::size_t slash = node->path().rfind('/');
    if (slash != std::string::npos) {
        if (ZipNode* parent = findFolder(node->path().substr(0, slash))) {
            node->parent = parent;
            return;
        }
    }
    const std::vector<std::string> bestParts = components(best->path());
    std::string common = bestParts[0];
    for (std::size_t i = 1; i < k; ++i)
        common += "/" + bestParts[i];
    ZipNode* root = findFolder(common);
    if (!root) {
        // The root must be in m_folders before Place() runs on it: the nested call can then find
        // it by path instead of creating it again without end. Nodes are held by unique_ptr, so
        // best and node survive the vector growing.
        m_folders.push_back(std::make_unique<ZipNode>(common));
        root = m_folders.back().get();
        Place(root);
    }
    LinkUnder(root, best);
    LinkUnder(root, node);
}

ZipNode* ZipTree::AttachToParentFolder(ZipNode* node)
{
    const std::size_t slash = node->path().rfind('/');
    if (slash == std::string::npos || slash == 0)
        return nullptr;
    const std::string parentPath = node->path().substr(0, slash);
    ZipNode* folder = findFolder(parentPath);
    if (!folder) {
        m_folders.push_back(std::make_unique<ZipNode>(parentPath));
        folder = m_folders.back().get();
    }
    node->parent = folder;
    return folder;
}

// Climbs from node towards ancestor, creating absent parents on the way and keeping links that
// exist.
void ZipTree::LinkUnder(const ZipNode* ancestor, ZipNode* node)
{
    while (node && isBelow(node->path(), ancestor->path())) {
        if (!node->parent)
            AttachToParentFolder(node);
        node = node->parent;
    }
}

// On failure a partial file stays at zipPath for the caller to remove; ZipJob::run() does so.
bool ZipTree::Build(const std::string& zipPath, bool stored, const std::atomic<bool>& cancel, std::string& error) const
{
    zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
    if (!zip) {
        error = errnoText("cannot create the zip");
        return false;
    }
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (const auto& file : m_files) {
        if (cancel) {
            error = "cancelled";
            ok = false;
            break;
        }
        const std::string name = file->EntryName();
        zip_fileinfo info{}; // no date
        info.external_fa = kRegularFileMode;
        // Negative window bits select raw deflate, the form zip entries use, without a zlib
        // header.
        if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
                                    stored ? 0 : 9, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                    kVersionMadeBy, kUtf8NamesFlag, file->size() >= kZip64Threshold ? 1 : 0) != ZIP_OK) {
            error = errnoText("cannot add an entry");
            ok = false;
            break;
        }
        // A file that cannot be read becomes an empty entry, and so does one
        // whose path leads into the system since it was checked.
        FileCloser source{file->size() > 0 ? ::open(file->path().c_str(), O_RDONLY | O_CLOEXEC) : -1};
        if (source.fd >= 0 && SystemFolders::refusesOpenFile(source.fd, file->path())) {
            ::close(source.fd);
            // Cleared so that FileCloser does not close the same descriptor a second time.
            source.fd = -1;
        }
        // The size recorded by AddFile() limits the read, so a file that has grown is cut there
        // and the zip64 choice still fits. A file that has shrunk ends early at got <= 0.
        uint64_t left = source.fd >= 0 ? file->size() : 0;
        while (ok && left > 0) {
            if (cancel) {
                error = "cancelled";
                ok = false;
                break;
            }
            const ssize_t got = ::read(source.fd, buffer.data(), static_cast<std::size_t>(std::min<uint64_t>(left, kChunk)));
            if (got <= 0)
                break;
            if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(got)) != ZIP_OK) {
                error = errnoText("cannot write the zip");
                ok = false;
            }
            left -= static_cast<uint64_t>(got);
        }
        // The entry is closed even after a failure or cancellation; testing ok keeps the first
        // error text from being overwritten.
        if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
            error = errnoText("cannot write the zip");
            ok = false;
        }
        if (!ok)
            break;
    }
    // Every exit from the loop leads here, so the zip handle is released after errors too.
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        error = errnoText("cannot finish the zip");
        ok = false;
    }
    return ok;
}
