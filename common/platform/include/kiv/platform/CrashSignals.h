#pragma once
// Fatal signals, where Windows has structured exceptions and a minidump
// writer. The handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT run on
// an alternate stack (installed for the calling thread; other threads run the
// handler on their own stack) and call one process-wide callback. Everything
// that callback may use from here is async-signal-safe: the dump is a text
// file (signal, registers, stack trace, memory map) written with write(2),
// the child is started with vfork/execve, and text is built in fixed buffers.

#include <cstddef>
#include <cstdint>

namespace kiv::platform {

/// What the handler knows of a fatal signal; signal 0 for a dump on request.
struct CrashEvent {
    int signal{0};
    int code{0};
    const void* address{nullptr};
    /// The interrupted thread's ucontext_t, or null.
    const void* context{nullptr};
};

/// Called once, on the crashing thread, inside the signal handler. When it
/// returns, the signal's default action ends the process.
using CrashCallback = void (*)(const CrashEvent& event, void* user);

/// Installs the handlers (replacing an earlier installation). Calls backtrace()
/// once, so that the handler later loads no library. False when sigaction fails.
bool installCrashSignals(CrashCallback callback, void* user);
/// Restores the actions that were in force before installCrashSignals.
void uninstallCrashSignals();

/// Writes the dump text of event to fd: signal, code, address, registers,
/// stack trace of the calling thread and /proc/self/maps. Async-signal-safe.
void writeCrashDump(int fd, const CrashEvent& event, const char* applicationName);

/// Starts path with argv (null-terminated) and the process's environment,
/// without waiting for it; the child gets an empty signal mask. No shell, no
/// fork handlers, no allocation. Async-signal-safe. False when it cannot start.
bool spawnFromCrash(const char* path, char* const argv[]);

/// Appends text to buffer (capacity size, filled up to pos); returns the new
/// position, never beyond size - 1, and keeps the buffer zero-terminated.
std::size_t safeAppend(char* buffer, std::size_t size, std::size_t pos, const char* text);
/// Appends value in base 10 or 16, padded with zeros to at least digits.
std::size_t safeAppendNumber(char* buffer, std::size_t size, std::size_t pos, uint64_t value, unsigned base = 10,
                             unsigned digits = 1);

/// The local time now as "YYYY/MM/DD HH:MM:SS.mmm" (24 bytes with its 0),
/// with a UTC offset learnt beforehand. Async-signal-safe.
void formatCrashTime(char out[24], long utcOffsetSeconds);
/// The local UTC offset in seconds now (not async-signal-safe; call it early).
long localUtcOffset();

} // namespace kiv::platform
