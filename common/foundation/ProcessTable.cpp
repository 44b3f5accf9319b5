#include "kiv/foundation/ProcessTable.h"

#include "kiv/platform/Places.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string procPath(int64_t pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

} // namespace

bool ProcessTable::ownProcesses(std::vector<int64_t>& pids)
{
    pids.clear();
    DIR* dir = opendir("/proc");
    if (!dir)
        return false;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (*name < '1' || *name > '9' || std::strspn(name, "0123456789") != std::strlen(name))
            continue;
        const int64_t pid = std::strtoll(name, nullptr, 10);
        if (ownedByCaller(pid) && isAlive(pid))
            pids.push_back(pid);
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());
    return true;
}

std::string ProcessTable::programOf(int64_t pid)
{
    if (pid <= 0)
        return std::string();
    char buffer[PATH_MAX + 16];
    const ssize_t n = readlink(procPath(pid, "exe").c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return std::string();
    std::string path(buffer, static_cast<std::size_t>(n));
    // A program replaced on disk (an update) is still the same task.
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string ProcessTable::dataRootOf(int64_t pid)
{
    if (pid <= 0)
        return std::string();
    std::ifstream file(procPath(pid, "environ"), std::ios::binary);
    if (!file)
        return std::string();
    std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (block.empty())
        return std::string(); // a zombie, or another user's process
    const auto lookup = [&block](const char* name) {
        const std::string prefix = std::string(name) + "=";
        for (std::size_t at = 0; at < block.size();) {
            const std::size_t end = std::min(block.find('\0', at), block.size());
            if (block.compare(at, prefix.size(), prefix) == 0)
                return block.substr(at + prefix.size(), end - at - prefix.size());
            at = end + 1;
        }
        return std::string();
    };
    return kiv::platform::kivRootFrom(lookup);
}

bool ProcessTable::ownedByCaller(int64_t pid)
{
    if (pid <= 0)
        return false;
    struct stat info;
    return stat(procPath(pid, "").c_str(), &info) == 0 && info.st_uid == geteuid();
}

bool ProcessTable::isAlive(int64_t pid)
{
    if (pid <= 0 || pid > INT_MAX)
        return false;
    std::ifstream in(procPath(pid, "stat"));
    std::string line;
    if (!std::getline(in, line))
        return false;
    // The state follows the command name in parentheses, which may itself hold ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

std::string ProcessTable::resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer))
        return path;
    return buffer;
}
