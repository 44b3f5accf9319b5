/*
 * Lets a test wait for a state instead of a fixed time. One part polls a condition given by the
 * caller; the other reads the kernel's files under /proc/self/task to learn whether a thread
 * sleeps in a futex, which threads exist and how often they gave up the processor. Nothing is kept
 * between calls, so each answer is a snapshot that may be outdated once it is returned.
 */
#include "Waits.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace kiv {
namespace test {

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds cap, std::chrono::milliseconds step)
{
    const auto end = std::chrono::steady_clock::now() + cap;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(step);
    }
    // One last look after the cap, so a condition that came true during the final sleep still
    // counts; with a cap of 0 this is the sole look.
    return condition();
}

pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool threadWaitsInFutex(pid_t tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream statFile(task + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    // "tid (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const std::size_t close = stat.rfind(')');
    // In "12 (a) b) S 1" the last ')' is at index 8, so the state is at index 10.
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
        return false;
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    syscallFile >> number;
    // For a thread that is running the file holds a word instead of a number; the read then fails
    // and the answer is false.
    return syscallFile && number == SYS_futex;
}

bool waitUntilThreadWaits(pid_t tid, std::chrono::milliseconds cap, std::chrono::milliseconds settle)
{
    const auto end = std::chrono::steady_clock::now() + cap;
    while (std::chrono::steady_clock::now() < end) {
        if (threadWaitsInFutex(tid)) {
            // This sleep is not cut short by the cap, so the call may last about settle longer
            // than cap.
            std::this_thread::sleep_for(settle);
            if (threadWaitsInFutex(tid))
                return true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return false;
}

std::set<pid_t> threadsOfThisProcess()
{
    std::set<pid_t> threads;
    if (DIR* folder = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(folder))
            if (entry->d_name[0] != '.')
                threads.insert(static_cast<pid_t>(std::atol(entry->d_name)));
        ::closedir(folder);
    }
    return threads;
}

std::set<pid_t> threadsStartedSince(const std::set<pid_t>& before)
{
    std::set<pid_t> started;
    for (const pid_t tid : threadsOfThisProcess())
        if (!before.count(tid))
            started.insert(tid);
    return started;
}

namespace {

long switchesOf(const std::set<pid_t>& threads)
{
    long total = 0;
    for (const pid_t tid : threads) {
        std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
        std::string line;
        // Matching at the start of the line keeps out the nonvoluntary_ctxt_switches line, which
        // contains the same words.
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

} // namespace

// The threads should outlive action: one that has ended has no status file and adds 0 to the
// second sum.
long wakeupsDuring(const std::set<pid_t>& threads, const std::function<void()>& action)
{
    const long before = switchesOf(threads);
    action();
    return switchesOf(threads) - before;
}

} // namespace test
} // namespace kiv
