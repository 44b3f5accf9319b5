/*
 * Builds the label of a root folder, its mount point in brackets followed by its name. The mount
 * point comes from resolving the path and searching the process's Linux mount table for the
 * deepest mount that contains it.
 */
#include "kiv/search/RootFolderDisplay.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Text.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

/// A mountinfo field with its octal escapes (\040 for a blank...) undone.
std::string unescapeField(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash counts as an escape only with three octal digits after it. When nothing but
        // digits follows, the search returns npos, which is also at least i + 4.
        const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                           field.find_first_not_of("01234567", i + 1) >= i + 4;
        if (octal) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool holds(const std::string& mountPoint, const std::string& path)
{
    // The root needs its own case, as the general test would look for a slash at index 1. That
    // test keeps "/mnt/a" from holding "/mnt/ab".
    if (mountPoint == "/") return !path.empty() && path[0] == '/';
    return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
           (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

/// The last component of a folder path, without trailing slashes.
std::wstring lastComponent(std::wstring path)
{
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    const std::size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

} // namespace

std::string mountPointOf(const std::string& path)
{
    char resolved[PATH_MAX];
    // An empty path, or one that cannot be resolved, gives an empty mount point, and the label
    // then starts with "[]".
    if (path.empty() || !realpath(path.c_str(), resolved)) return std::string();
    const std::string real(resolved);
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    std::string best;
    while (std::getline(mounts, line)) {
        // Fields: mount id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point)) continue;
        point = unescapeField(point);
        // The longest match wins: for "/mnt/disk/music", "/mnt/disk" beats "/". Unescaping comes
        // first because the resolved path holds plain characters.
        if (holds(point, real) && point.size() > best.size()) best = point;
    }
    return best;
}

std::wstring rootFolderDisplay(const std::wstring& path)
{
    const std::string bytes = kiv::platform::wideToFileName(path);
    const std::wstring prefix = kiv::platform::fileNameToWide(mountPointOf(bytes));
    std::wstring name = CFileTools::getShellDisplayName(CStdStr<wchar_t>(path));
    if (name.empty()) name = lastComponent(path);
    CStdStr<wchar_t> out;
    out.Format(L"[%ls] %ls", prefix.c_str(), name.c_str());
    return out;
}
