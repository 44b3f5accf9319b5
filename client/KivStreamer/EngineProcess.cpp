#include "kiv/kivstreamer/EngineProcess.h"

#include "kiv/foundation/ScopedLocks.h"
#include "kiv/platform/Spawn.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

// The header of glibc 2.36 declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace {
// waitid's selector for a pidfd (Linux 5.4).
constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);
} // namespace

EngineProcess::~EngineProcess() { stop(); }

pid_t EngineProcess::launch(const std::string& program, const std::string& folder)
{
    PScopedLock lock(m_lock);
    // One child at a time: an earlier one is not left running unwatched.
    stopLocked(2000);
    kiv::platform::SpawnOptions options;
    options.folder = folder;
    const pid_t pid = kiv::platform::spawnProgram(program, {program}, options);
    if (pid <= 0) return -1;
    const int fd = pidfd_open(pid, 0);
    if (fd < 0) {
        // Without a handle the child cannot be stopped safely: end it now.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    closeLocked();
    m_pid = pid;
    m_pidfd = fd;
    return pid;
}

bool EngineProcess::owns(pid_t pid)
{
    PScopedLock lock(m_lock);
    return pid > 0 && pid == m_pid && m_pidfd >= 0;
}

bool EngineProcess::waitExitLocked(int ms)
{
    if (m_pidfd < 0) return true;
    pollfd p{m_pidfd, POLLIN, 0};
    const int ready = ::poll(&p, 1, ms);
    if (ready <= 0) return false;
    siginfo_t info{};
    if (::waitid(kByPidfd, static_cast<id_t>(m_pidfd), &info, WEXITED | WNOHANG) != 0 && errno != ECHILD)
        return false;
    closeLocked();
    return true;
}

bool EngineProcess::reapIfExited()
{
    PScopedLock lock(m_lock);
    return waitExitLocked(0);
}

void EngineProcess::stop(int graceMs)
{
    PScopedLock lock(m_lock);
    stopLocked(graceMs);
}

void EngineProcess::stopLocked(int graceMs)
{
    if (m_pidfd < 0) return;
    if (waitExitLocked(0)) return;
    pidfd_send_signal(m_pidfd, SIGTERM, nullptr, 0);
    if (waitExitLocked(graceMs)) return;
    pidfd_send_signal(m_pidfd, SIGKILL, nullptr, 0);
    waitExitLocked(5000);
}

void EngineProcess::closeLocked()
{
    if (m_pidfd >= 0) ::close(m_pidfd);
    m_pidfd = -1;
    m_pid = 0;
}
