#include "ServiceControl.h"

#include "ChildProcess.h"

#include <sys/stat.h>
#include <unistd.h>

ServiceControl::ServiceControl(std::string unitFolder, bool systemdRuns)
    : m_unitFolder(std::move(unitFolder)), m_systemdRuns(systemdRuns)
{
}

bool ServiceControl::systemdRunning()
{
    struct stat st{};
    return ::stat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ServiceControl::unitPath(const std::string& name) const { return m_unitFolder + "/" + name + ".service"; }

bool ServiceControl::hasUnit(const std::string& name) const
{
    struct stat st{};
    return !m_unitFolder.empty() && ::lstat(unitPath(name).c_str(), &st) == 0;
}

bool ServiceControl::systemctl(const char* verb, const std::string& name) const
{
    std::vector<std::string> words{"systemctl", "--quiet", verb};
    if (!name.empty())
        words.push_back(name + ".service");
    return ChildProcess::run(words) == 0;
}

bool ServiceControl::stopService(const std::string& name) const
{
    if (!m_systemdRuns || !hasUnit(name))
        return false;
    const bool stopped = systemctl("stop", name);
    systemctl("disable", name);
    return stopped;
}

bool ServiceControl::deleteService(const std::string& name) const
{
    if (!hasUnit(name))
        return false;
    if (m_systemdRuns)
        systemctl("disable", name);
    // unlink removes a planted link itself, never what it points at.
    const bool removed = ::unlink(unitPath(name).c_str()) == 0;
    if (m_systemdRuns)
        systemctl("daemon-reload", "");
    return removed;
}
