/*
 * Decides whether a resolved file lies below one of a list of folders, and whether a name is a
 * single path component.
 */
#include "kiv/foundation/FileAccessGuard.h"

#include <climits>
#include <cstdlib>
#include <memory>

std::string FileAccessGuard::realPath(const std::string& path)
{
    // The C call would stop at an embedded NUL and resolve a shorter path than the one given.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::string();
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// Only the folders are resolved here; realFile must already come from realPath(), or links and
// ".." in it would defeat the comparison.
bool FileAccessGuard::isInside(const std::string& realFile, const std::vector<std::string>& folders)
{
    if (realFile.empty())
        return false;
    for (const std::string& folder : folders) {
        // A relative folder would be read against whatever the working folder is.
        if (folder.empty() || folder[0] != '/')
            continue;
        std::string real = realPath(folder);
        if (real.empty())
            continue;
        // The closing slash keeps "/data/ab" from counting as inside "/data/a".
        if (real.back() != '/')
            real += '/';
        if (realFile.size() > real.size() && realFile.compare(0, real.size(), real) == 0)
            return true;
    }
    return false;
}

bool FileAccessGuard::isBareName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
