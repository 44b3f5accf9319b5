#include "Waits.h"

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
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S')
        return false;
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    syscallFile >> number;
    return syscallFile && number == SYS_futex;
}

bool waitUntilThreadWaits(pid_t tid, std::chrono::milliseconds cap, std::chrono::milliseconds settle)
{
    const auto end = std::chrono::steady_clock::now() + cap;
    while (std::chrono::steady_clock::now() < end) {
        if (threadWaitsInFutex(tid)) {
            std::this_thread::sleep_for(settle);
            if (threadWaitsInFutex(tid))
                return true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return false;
}

} // namespace test
} // namespace kiv
