#include "kiv/platform/Places.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace kiv::platform {

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string stripTrailingSlash(std::string p)
{
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

} // namespace

std::string kivRootFrom(const std::function<std::string(const char*)>& lookup)
{
    std::string root = lookup("KIV_ROOT");
    if (!root.empty())
        return stripTrailingSlash(root);
    std::string xdg = lookup("XDG_DATA_HOME");
    if (!xdg.empty())
        return stripTrailingSlash(xdg) + "/kiv";
    std::string home = lookup("HOME");
    if (!home.empty())
        return stripTrailingSlash(home) + "/.local/share/kiv";
    return std::string();
}

std::string kivRoot() { return kivRootFrom(env); }

std::string commonAppDataFolder()
{
    const std::string root = kivRoot();
    return root.empty() ? root : root + "/ProgramData";
}

std::string dataFolder()
{
    const std::string base = commonAppDataFolder();
    return base.empty() ? base : base + "/Dorvane";
}

std::string logFolder()
{
    const std::string base = dataFolder();
    return base.empty() ? base : base + "/Logs";
}

bool makeFolders(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        makeFolders(path.substr(0, slash), mode);
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 || errno == EEXIST)
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return false;
}

} // namespace kiv::platform
