#include "kiv/platform/Process.h"

#include <climits>
#include <malloc.h>
#include <unistd.h>

namespace kiv::platform {

std::string executablePath()
{
    std::string buf(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", &buf[0], buf.size());
        if (n < 0)
            return std::string();
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string executableName()
{
    const std::string path = executablePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t currentProcessId() { return static_cast<uint32_t>(getpid()); }

void shareMallocArenas()
{
    constexpr int kArenas = 4;
    mallopt(M_ARENA_MAX, kArenas);
}

} // namespace kiv::platform
