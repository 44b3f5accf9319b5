#pragma once
// The process-wide crash handler of a program. On a fatal signal (or a dump
// asked for by a terminate handler) it writes a dump file into the log folder,
// starts the crash reporter with the dump path and the application name,
// writes one FATAL line into the program's log and "KivErrors.log", and ends
// the process with _exit(128 + signal), so that whoever waits for it sees a
// crash (a dump on request ends as SIGABRT would). The dump holds registers,
// stack trace and memory map only, and is created owner-only. Everything the signal path needs (paths, the
// reporter's argv, the log line's parts) is prepared at construction, so the
// handler itself makes only async-signal-safe calls.

#include "kiv/platform/CrashSignals.h"

#include <cstdint>
#include <string>
#include <vector>

class CrashHandler {
public:
    /// The behaviour flags and install options of one handler.
    struct Options {
        std::wstring applicationName;
        bool startReporter{true};
        bool logCrash{true};
        bool keepDump{true};
        /// Catch fatal signals; off for a handler that only writes dumps on request.
        bool installHandlers{true};
        /// With a product name the reporter gets the five-field command line
        /// (dump, application, product, version).
        std::wstring productName;
        std::wstring version;
    };

    /// All flags on, signals caught.
    explicit CrashHandler(const std::wstring& applicationName);
    /// All flags on, signals caught, the reporter told the product and its version.
    CrashHandler(const std::wstring& applicationName, const std::wstring& productName, const std::wstring& version);
    /// The flags and install options given, each by its name. The C
    /// runtime's invalid-parameter routine has no counterpart here, so it has no option.
    explicit CrashHandler(const Options& options);
    /// Restores the signal actions in force before this handler.
    ~CrashHandler();
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    /// Writes a dump of the running process now and acts as after a crash
    /// (reporter, FATAL line, end as SIGABRT would). Returns only when no dump could be written.
    void writeDumpNow();

    /// A temporary handler for applicationName that writes a dump at once;
    /// returns only when that failed.
    static void writeMinidumpNow(const std::wstring& applicationName, bool startReporter);

    /// The dump that the process pid wrote into this root's log folder at or
    /// after notBefore (seconds since the epoch), by the pid its head names;
    /// empty when there is none. Lets a parent name its dead child's dump.
    static std::string dumpOfProcess(int64_t pid, int64_t notBefore);

    /// The folder that receives the dumps (the log folder, else the temporary folder).
    const std::string& dumpFolder() const { return m_dumpFolder; }
    /// Full path of the dump this handler writes.
    const std::string& dumpPath() const { return m_dumpPath; }
    /// Full path of the crash reporter program.
    const std::string& reporterPath() const { return m_reporterPath; }
    /// The reporter's argv without its closing null.
    std::vector<std::string> reporterArguments() const;

private:
    /// The defaults of Options for these names.
    static Options optionsFor(const std::wstring& applicationName, const std::wstring& productName = std::wstring(),
                              const std::wstring& version = std::wstring());
    void prepare();
    static void onSignal(const kiv::platform::CrashEvent& event, void* user);
    /// Writes the dump of event, then the rest of the crash path; returns
    /// only when the dump file cannot be created.
    void handleCrash(const kiv::platform::CrashEvent& event);
    void writeFatalLine(long dumpBytes) const;

    std::string m_applicationName;
    std::string m_productName;
    std::string m_version;
    bool m_logCrash{true};
    bool m_startReporter{true};
    bool m_keepDump{true};
    bool m_installed{false};
    std::string m_dumpFolder;
    std::string m_dumpPath;
    std::string m_reporterPath;
    std::string m_mainLogPath;
    std::string m_errorLogPath;
    /// The program name of the log line's FATAL prefix, as the logger writes it.
    std::string m_programName;
    long m_utcOffset{0};
    /// argv of the reporter: its path, the dump path, the application name,
    /// then product name and version when a product name was given.
    std::vector<char*> m_reporterArgv;
};
