/*
 * Catches fatal signals, hands the first one to a registered callback and then lets the default
 * action end the process. The handler fills a CrashEvent, which the callback can pass on to the
 * dump writer. The text helpers build lines in fixed buffers and the dump goes straight to a
 * descriptor, because the heap and stdio may be broken or locked during a crash. The state is
 * process-wide, so one callback is registered at a time.
 */
#include "kiv/platform/CrashSignals.h"
#include "kiv/platform/Files.h"
#include "kiv/platform/Spawn.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

extern char** environ;

namespace kiv::platform {

namespace {

// The index into this list is also the index into g_previous, so install, rollback and uninstall
// must walk it in the same order.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Large enough for a handler that writes a dump and a stack trace after a
// stack overflow of the main thread.
constexpr std::size_t kAltStackBytes = 64 * 1024;

CrashCallback g_callback{nullptr};
void* g_user{nullptr};
struct sigaction g_previous[kSignalCount];
bool g_installed{false};
// The first crashing thread handles the crash; any other one waits for the end.
std::atomic<int> g_entered{0};
// The thread that handles the crash, so that a fault inside the handler ends
// the process at once instead of waiting for itself.
std::atomic<long> g_handlingThread{0};
alignas(16) char g_altStack[kAltStackBytes];

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case 0: return "none (dump on request)";
    default: return "other";
    }
}

void onSignal(int signal, siginfo_t* info, void* context)
{
    const long self = syscall(SYS_gettid);
    // fetch_add gives the count before the increment, so exactly one thread sees 0 and goes on. A
    // fault in the handling thread exits with 128 + signal, which is 139 for SIGSEGV (11). Other
    // threads stay in the loop, because pause() returns after each handled signal.
    if (g_entered.fetch_add(1) != 0) {
        // A second fatal signal in the handling thread: the handler itself
        // failed, so end as a crash without trying again.
        if (g_handlingThread.load() == self)
            _exit(128 + signal);
        // Another thread is already reporting; it ends the process.
        for (;;)
            pause();
    }
    g_handlingThread.store(self);
    CrashEvent event;
    event.signal = signal;
    event.code = info ? info->si_code : 0;
    event.address = info ? info->si_addr : nullptr;
    event.context = context;
    if (g_callback)
        g_callback(event, g_user);

    // The callback came back: let the default action end the process (a
    // returning fault handler re-runs the faulting instruction).
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    // A fault from the CPU has a positive si_code, such as 1 for an unmapped address, and comes
    // back when the instruction runs again. A signal that was sent, with 0 from kill() or a
    // negative code from tgkill(), would not, so it is raised here. SA_NODEFER leaves it
    // unblocked.
    if (signal == SIGABRT || info == nullptr || info->si_code <= 0)
        raise(signal);
}

std::size_t appendRegister(char* line, std::size_t size, std::size_t pos, const char* name, uint64_t value)
{
    pos = safeAppend(line, size, pos, name);
    pos = safeAppend(line, size, pos, " 0x");
    return safeAppendNumber(line, size, pos, value, 16, 16);
}

// Shows the registers saved at the moment of the signal, not the handler's own. Without a context,
// or on a processor other than these two, nothing is written.
void writeRegisters(int fd, const void* context)
{
    if (!context)
        return;
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    static const struct {
        const char* name;
        int index;
    } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                 {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                 {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                 {"r14", REG_R14}, {"r15", REG_R15}, {"efl", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO}};
    writeAll(fd, "registers:\n", 11);
    for (const auto& reg : kRegs) {
        char line[64] = {0};
        std::size_t pos = safeAppend(line, sizeof line, 0, "  ");
        pos = appendRegister(line, sizeof line, pos, reg.name,
                             static_cast<uint64_t>(uc->uc_mcontext.gregs[reg.index]));
        pos = safeAppend(line, sizeof line, pos, "\n");
        writeAll(fd, line, pos);
    }
#elif defined(__aarch64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    writeAll(fd, "registers:\n", 11);
    for (int i = 0; i < 31; ++i) {
        char line[64] = {0};
        char name[8] = {0};
        std::size_t n = safeAppend(name, sizeof name, 0, "x");
        safeAppendNumber(name, sizeof name, n, static_cast<uint64_t>(i));
        std::size_t pos = safeAppend(line, sizeof line, 0, "  ");
        pos = appendRegister(line, sizeof line, pos, name, uc->uc_mcontext.regs[i]);
        pos = safeAppend(line, sizeof line, pos, "\n");
        writeAll(fd, line, pos);
    }
    char line[64] = {0};
    std::size_t pos = appendRegister(line, sizeof line, 0, "  pc", uc->uc_mcontext.pc);
    pos = appendRegister(line, sizeof line, safeAppend(line, sizeof line, pos, "\n"), "  sp", uc->uc_mcontext.sp);
    pos = safeAppend(line, sizeof line, pos, "\n");
    writeAll(fd, line, pos);
#endif
}

void copyFile(int fd, const char* path)
{
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(fd, buffer, static_cast<std::size_t>(n));
    }
    close(in);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long z, long& year, unsigned& month, unsigned& day)
{
    // Moves day 0 to 1 March of year 0, so that a leap day ends its counting year. For 1970-01-01,
    // z = 0 becomes 719468: era 4, doe 135080, yoe 369, doy 306 and mp 10, which give day 1, month
    // 1 and year 369 + 1600 + 1 = 1970.
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here. March to July and August to December have 153 days each, which
    // lets one division find the month without a table.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

bool installCrashSignals(CrashCallback callback, void* user)
{
    // backtrace() loads libgcc_s on its first call; do that here, not in the handler.
    void* frames[4];
    backtrace(frames, 4);

    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    // An alternate stack belongs to the thread that registers it, so a stack overflow is covered
    // for the thread that calls this function.
    sigaltstack(&stack, nullptr);

    // Putting the old handlers back first keeps g_previous from recording onSignal itself as the
    // previous handler. It also clears the callback, so the new one must be stored afterwards, yet
    // before the first sigaction, since a signal may arrive right after that.
    if (g_installed)
        uninstallCrashSignals();
    g_callback = callback;
    g_user = user;
    g_entered.store(0);
    g_handlingThread.store(0);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    // Not deferred and no fatal signal masked: a fault inside the handler
    // comes back into it (and ends there) instead of being held or killing
    // the process with a core.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, &g_previous[i]) != 0) {
            for (int j = 0; j < i; ++j)
                sigaction(kSignals[j], &g_previous[j], nullptr);
            g_callback = nullptr;
            return false;
        }
    }
    g_installed = true;
    return true;
}

void uninstallCrashSignals()
{
    if (!g_installed)
        return;
    for (int i = 0; i < kSignalCount; ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed = false;
    g_callback = nullptr;
    g_user = nullptr;
}

// Returns the new end of the text, to be passed as pos to the next call. Text that doesn't fit is
// cut and the buffer stays terminated: with size 8 and pos 5, "abcd" adds a and b, puts the
// terminator at 7 and returns 7. A null text adds nothing.
std::size_t safeAppend(char* buffer, std::size_t size, std::size_t pos, const char* text)
{
    if (size == 0)
        return 0;
    while (text && *text && pos + 1 < size)
        buffer[pos++] = *text++;
    buffer[pos < size ? pos : size - 1] = '\0';
    return pos;
}

// Digits come out lowest first and are then reversed. The digits argument is a minimum width
// filled with zeros: with 2, the value 7 gives 07 and 123 stays 123. The do loop makes 0 print as
// a digit, and 24 places are enough for a 64-bit value, which needs at most 20.
std::size_t safeAppendNumber(char* buffer, std::size_t size, std::size_t pos, uint64_t value, unsigned base,
                             unsigned digits)
{
    if (base != 16)
        base = 10;
    char reversed[24];
    unsigned n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        reversed[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && n < sizeof reversed);
    while (n < digits && n < sizeof reversed)
        reversed[n++] = '0';
    char forward[25];
    for (unsigned i = 0; i < n; ++i)
        forward[i] = reversed[n - 1 - i];
    forward[n] = '\0';
    return safeAppend(buffer, size, pos, forward);
}

// Writes each part before starting the next, so the earlier ones are kept if a later one faults,
// as the stack walk may on a damaged stack.
void writeCrashDump(int fd, const CrashEvent& event, const char* applicationName)
{
    char line[256] = {0};
    std::size_t pos = safeAppend(line, sizeof line, 0, "crash dump\napplication: ");
    pos = safeAppend(line, sizeof line, pos, applicationName);
    pos = safeAppend(line, sizeof line, pos, "\npid: ");
    pos = safeAppendNumber(line, sizeof line, pos, static_cast<uint64_t>(getpid()));
    pos = safeAppend(line, sizeof line, pos, "\nthread: ");
    pos = safeAppendNumber(line, sizeof line, pos, static_cast<uint64_t>(syscall(SYS_gettid)));
    pos = safeAppend(line, sizeof line, pos, "\nsignal: ");
    pos = safeAppendNumber(line, sizeof line, pos, static_cast<uint64_t>(event.signal));
    pos = safeAppend(line, sizeof line, pos, " ");
    pos = safeAppend(line, sizeof line, pos, signalName(event.signal));
    pos = safeAppend(line, sizeof line, pos, "\ncode: ");
    if (event.code < 0) {
        pos = safeAppend(line, sizeof line, pos, "-");
        pos = safeAppendNumber(line, sizeof line, pos, static_cast<uint64_t>(-static_cast<int64_t>(event.code)));
    } else {
        pos = safeAppendNumber(line, sizeof line, pos, static_cast<uint64_t>(event.code));
    }
    pos = safeAppend(line, sizeof line, pos, "\naddress: 0x");
    pos = safeAppendNumber(line, sizeof line, pos, reinterpret_cast<uintptr_t>(event.address), 16);
    pos = safeAppend(line, sizeof line, pos, "\n");
    writeAll(fd, line, pos);

    writeRegisters(fd, event.context);

    writeAll(fd, "backtrace:\n", 11);
    void* frames[128];
    const int count = backtrace(frames, 128);
    backtrace_symbols_fd(frames, count, fd);

    writeAll(fd, "maps:\n", 6);
    copyFile(fd, "/proc/self/maps");
}

// True means that the child was created, not that the program started: a failed execve shows only
// as exit status 127. The child borrows the parent's memory while the calling thread stands still,
// so it must leave through execve or _exit and never return from here. argv must end with a null
// pointer.
bool spawnFromCrash(const char* path, char* const argv[])
{
    // vfork runs no fork handlers (glibc's fork takes the allocator's locks,
    // which the crashed thread may hold); the child only resets its mask and execs.
    const pid_t pid = vfork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        closeInheritedDescriptors();
        execve(path, argv, environ);
        _exit(127);
    }
    return pid > 0;
}

// The 24 bytes exactly hold YYYY/MM/DD HH:MM:SS.mmm, 23 characters and the terminator. The offset
// is a parameter because localtime_r may take locks, which a crash handler must avoid.
void formatCrashTime(char out[24], long utcOffsetSeconds)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + utcOffsetSeconds;
    long days = static_cast<long>(local / 86400);
    long rest = static_cast<long>(local % 86400);
    // Division rounds towards zero, so a local time before 1970 needs correcting: -1 gives days 0
    // and rest -1, which become -1 and 86399, the last second of 1969.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    long year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    std::size_t pos = safeAppendNumber(out, 24, 0, static_cast<uint64_t>(year), 10, 4);
    pos = safeAppend(out, 24, pos, "/");
    pos = safeAppendNumber(out, 24, pos, month, 10, 2);
    pos = safeAppend(out, 24, pos, "/");
    pos = safeAppendNumber(out, 24, pos, day, 10, 2);
    pos = safeAppend(out, 24, pos, " ");
    pos = safeAppendNumber(out, 24, pos, static_cast<uint64_t>(rest / 3600), 10, 2);
    pos = safeAppend(out, 24, pos, ":");
    pos = safeAppendNumber(out, 24, pos, static_cast<uint64_t>(rest / 60 % 60), 10, 2);
    pos = safeAppend(out, 24, pos, ":");
    pos = safeAppendNumber(out, 24, pos, static_cast<uint64_t>(rest % 60), 10, 2);
    pos = safeAppend(out, 24, pos, ".");
    safeAppendNumber(out, 24, pos, static_cast<uint64_t>(now.tv_nsec / 1000000), 10, 3);
}

// Seconds east of UTC at this moment, daylight saving included, in the form that formatCrashTime
// takes.
long localUtcOffset()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

} // namespace kiv::platform
