#include "kiv/foundation/PathFunctions.h"

#include "kiv/platform/Text.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using kiv::platform::fileNameToWide;
using kiv::platform::wideToFileName;

namespace kiv::foundation {

namespace {

/// The resolved path of an existing name, or empty.
std::string realPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::string();
    return buffer;
}

/// True when inner equals root or continues with "/" after it (byte for byte).
bool inside(const std::string& root, const std::string& inner)
{
    if (root == "/") return !inner.empty() && inner[0] == '/';
    return inner.compare(0, root.size(), root) == 0 && (inner.size() == root.size() || inner[root.size()] == '/');
}

} // namespace

bool pathFileExists(const std::wstring& path)
{
    std::error_code error;
    return !path.empty() && fs::exists(wideToFileName(path), error);
}

bool pathIsDirectory(const std::wstring& path)
{
    std::error_code error;
    return !path.empty() && fs::is_directory(wideToFileName(path), error);
}

bool pathIsRoot(const std::wstring& path) { return path == L"/"; }

std::wstring pathCanonicalize(const std::wstring& path)
{
    if (path.empty()) return path;
    std::string normal = fs::path(wideToFileName(path)).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return fileNameToWide(normal);
}

std::wstring pathMakePretty(const std::wstring& path) { return path; }

std::wstring pathRemoveFileSpec(const std::wstring& path)
{
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind(L'/');
    if (slash == std::wstring::npos) return std::wstring();
    return slash == 0 ? std::wstring(L"/") : trimmed.substr(0, slash);
}

std::wstring confinedJoin(const std::wstring& root, const std::wstring& rest)
{
    if (root.empty() || root.find(L'\0') != std::wstring::npos || rest.find(L'\0') != std::wstring::npos)
        return std::wstring();
    const std::string base = realPath(wideToFileName(root));
    if (base.empty()) return std::wstring();

    std::vector<std::string> parts;
    const std::string text = wideToFileName(rest);
    std::size_t start = 0;
    while (!text.empty() && start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        // A trailing "/" is tolerated; any other empty, "." or ".." part is refused.
        if (part.empty() && end == text.size() && !parts.empty()) break;
        if (part.empty() || part == "." || part == "..") return std::wstring();
        parts.push_back(part);
        start = end + 1;
    }

    std::string joined = base;
    for (const std::string& part : parts) joined += (joined.back() == '/' ? "" : "/") + part;

    // The longest prefix that exists decides: a link on the way is followed
    // and must land inside the root; the missing tail cannot be a link.
    std::string probe = joined;
    for (;;) {
        const std::string resolved = realPath(probe);
        if (!resolved.empty()) {
            if (!inside(base, resolved)) return std::wstring();
            break;
        }
        // A name that is there but does not resolve is a dangling link: where
        // it points is unknown, so it is refused.
        struct stat info {};
        if (::lstat(probe.c_str(), &info) == 0) return std::wstring();
        if (probe.size() <= base.size()) return std::wstring();
        probe = fs::path(probe).parent_path().string();
    }
    return fileNameToWide(joined);
}

} // namespace kiv::foundation
