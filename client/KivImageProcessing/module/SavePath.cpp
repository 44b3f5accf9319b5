/*
 * Decides whether a requested path may be written, and writes files in one visible step. allowed
 * resolves the folder first and compares it with the permitted roots afterwards, so the test is
 * made on resolved paths. writeAtomically makes no such test itself: it needs the string that
 * allowed returned, not the one the request carried.
 */
#include "kiv/imagemodule/SavePath.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kiv::imagemodule {

namespace {

/// The canonical folder of text, or empty when it does not exist.
fs::path canonicalFolder(const std::wstring& text)
{
    if (text.empty()) return {};
    std::error_code error;
    fs::path folder = fs::canonical(fs::path(kiv::platform::wideToUtf8(text)), error);
    return error ? fs::path() : folder;
}

bool isBelow(const fs::path& path, const fs::path& folder)
{
    // An empty folder stands for a root that could not be resolved; without this test the loop
    // would not run and every path would pass.
    if (folder.empty()) return false;
    auto p = path.begin();
    // Compares whole components, not characters: /tmp/a/x is below /tmp/a, but /tmp/ab is not, and
    // /tmp/a itself fails the final test because no component is left.
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;
        if (p == path.end() || *p != *f) return false;
    }
    return p != path.end();
}

} // namespace

std::wstring SavePath::allowed(const std::wstring& path)
{
    // The C calls end a path at the first NUL, so the name checked would differ from the name
    // opened.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return {};
    const fs::path requested(kiv::platform::wideToUtf8(path));
    if (!requested.is_absolute() || !requested.has_filename()) return {};
    // The folder must exist; the name itself may not (yet).
    std::error_code error;
    const fs::path parent = fs::canonical(requested.parent_path(), error);
    if (error) return {};
    const fs::path name = requested.filename();
    if (name == "." || name == "..") return {};
    fs::path target = parent / name;
    // An existing link is followed to where it really writes.
    if (fs::is_symlink(fs::symlink_status(target, error))) {
        target = fs::weakly_canonical(target, error);
        if (error) return {};
    }
    std::vector<fs::path> roots;
    roots.push_back(canonicalFolder(CFileTools::getTempPath()));
    roots.push_back(canonicalFolder(CFileTools::getTempSubFolder(L"")));
    try {
        roots.push_back(canonicalFolder(CFileTools::getDataFolder()));
    } catch (const std::exception&) {
    }
    for (const fs::path& root : roots)
        if (isBelow(target, root)) return kiv::platform::utf8ToWide(target.string());
    return {};
}

bool SavePath::writeAtomically(const std::wstring& path, const unsigned char* bytes, std::size_t count)
{
    const std::string target = kiv::platform::wideToUtf8(path);
    // The temporary sits beside the target because rename cannot cross file systems.
    std::string temporary = target + ".partXXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    temporary.assign(name.data());
    std::size_t done = 0;
    bool ok = true;
    // write may take fewer bytes than asked, so each round goes on from done.
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::fchmod(fd, 0644);
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

} // namespace kiv::imagemodule
