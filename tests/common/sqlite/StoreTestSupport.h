#pragma once
// Shared pieces of the store tests: a fresh root folder per test, database
// paths in it, bounded waits for threads, and the open descriptors of a file.

#include "TempRoot.h"

#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

class StoreTest : public ::testing::Test {
protected:
    /// A file path inside the test's root folder.
    std::string path(const std::string& name) const { return m_root.path() + "/" + name; }
    std::wstring widePath(const std::string& name) const { return kiv::platform::utf8ToWide(path(name)); }

private:
    TempRoot m_root;
};

/// Runs fn on a thread and waits at most ms for it. A thread that does not
/// finish in time is a hang: the test run ends at once instead of blocking.
inline void runBounded(const std::function<void()>& fn, int ms, const char* what)
{
    auto task = std::make_shared<std::packaged_task<void()>>(fn);
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
        std::fprintf(stderr, "hang: %s did not finish within %d ms\n", what, ms);
        std::fflush(stderr);
        std::_Exit(3);
    }
    done.get();
}

/// Polls cond every 5 ms for at most ms; true when it became true.
inline bool waitUntil(const std::function<bool()>& cond, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Milliseconds since start.
inline long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

/// Number of this process's descriptors open on file.
inline int openDescriptors(const std::string& file)
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (dirent* entry = readdir(dir)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == file)
            ++count;
    }
    closedir(dir);
    return count;
}
