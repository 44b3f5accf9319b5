#pragma once
// Waiting for the event a test is about instead of sleeping for a while:
// a condition polled with an overall cap, and the state of one thread of
// this process as the kernel shows it in /proc/self/task.

#include <chrono>
#include <functional>
#include <set>

#include <sys/types.h>

namespace kiv {
namespace test {

/// Polls condition every step until it holds or cap has passed; its last
/// answer. The cap is an upper bound for a fault, not the expected time.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds cap,
             std::chrono::milliseconds step = std::chrono::milliseconds(5));

/// The calling thread's kernel id, for threadWaitsInFutex from another thread.
pid_t currentThreadId();

/// Whether thread tid of this process sleeps in a futex wait (a mutex or a
/// condition variable): state 'S' in its stat and the futex call in its
/// syscall file.
bool threadWaitsInFutex(pid_t tid);

/// Waits (at most cap) until thread tid is seen waiting in a futex on two
/// looks apart by settle, so that a thread just passing through one is not
/// taken for a waiting one.
bool waitUntilThreadWaits(pid_t tid, std::chrono::milliseconds cap,
                          std::chrono::milliseconds settle = std::chrono::milliseconds(20));

/// The kernel ids of this process's threads.
std::set<pid_t> threadsOfThisProcess();
/// The threads of this process that were not among before.
std::set<pid_t> threadsStartedSince(const std::set<pid_t>& before);

/// How often threads of this process woke while action ran, as their
/// voluntary context switches (each wait that ended): a thread that sleeps
/// on its event wakes 0 times, one that polls a flag every few ms wakes at
/// each look. Forced switches are left out: a busy machine preempts a thread
/// that woke once many times, and that is not the thread's doing.
long wakeupsDuring(const std::set<pid_t>& threads, const std::function<void()>& action);

} // namespace test
} // namespace kiv
