#include "kiv/launcher/ServiceControl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Spawn.h"
#include "kiv/platform/Text.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

bool ServiceControl::managerRunning()
{
    struct stat info {};
    return ::stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode);
}

bool ServiceControl::systemctl(const char* verb) const
{
    const std::vector<std::string> words{"systemctl", "--quiet", verb, m_name + ".service"};
    kiv::platform::SpawnOptions options;
    options.input = -1;
    options.searchPath = true;
    const pid_t pid = kiv::platform::spawnProgram("systemctl", words, options);
    if (pid < 0)
        return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ServiceControl::start() const
{
    if (!managerRunning()) {
        logWarn(L"[ServiceControl::start] no service manager here: %ls not started", kiv::platform::utf8ToWide(m_name).c_str());
        return false;
    }
    return systemctl("start");
}

bool ServiceControl::stop() const
{
    if (!managerRunning()) {
        logWarn(L"[ServiceControl::stop] no service manager here: %ls not stopped", kiv::platform::utf8ToWide(m_name).c_str());
        return false;
    }
    // Stopped means no longer active, whatever the stop request said.
    return systemctl("stop") && !systemctl("is-active");
}
