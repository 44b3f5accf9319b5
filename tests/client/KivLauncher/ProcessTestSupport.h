#pragma once
// A temporary installation for the process manager's and the application
// manager's tests: a fresh $KIV_ROOT whose "InstallDir" holds a bin folder
// of chosen stand-ins, a DEBUG log capture, and helpers for processes.

#include "LogCapture.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

/// The folder of the built stand-in programs and libraries.
std::string fixtureDir();

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override;
    /// Drops the process manager and kills whatever still runs from bin.
    void TearDown() override;

    /// Copies a fixture into bin under name (mode 0755).
    void install(const std::string& fixture, const std::string& name);
    /// The lines of $KIV_ROOT/<file>, in order.
    std::vector<std::string> traceLines(const std::string& file = "standin.trace") const;
    /// Waits up to timeoutMs for a trace line starting with prefix; its text.
    std::string waitForTrace(const std::string& prefix, int timeoutMs, const std::string& file = "standin.trace") const;
    /// The pid written in the first trace line of the program name.
    int64_t tracedPid(const std::string& name, int timeoutMs = 3000) const;

    std::unique_ptr<TempRoot> m_root;
    std::unique_ptr<LogCapture> m_log;
    std::string m_install;
    std::string m_bin;
};

/// Starts argv with posix_spawn (no shell); -1 when it fails.
pid_t spawnProgram(const std::vector<std::string>& argv);
/// Waits up to timeoutMs for a child of ours to end and reaps it; its wait
/// status goes to status when given.
bool reapWithin(pid_t pid, int timeoutMs, int* status = nullptr);
/// Waits up to timeoutMs until pid is gone or a zombie.
bool goneWithin(int64_t pid, int timeoutMs);
/// Makes sure a Qt application object exists (QProcess wants one).
void ensureQtApplication();
/// Milliseconds since t0 (steady clock).
int64_t millisSince(int64_t t0);
/// The steady clock in milliseconds.
int64_t nowMillis();
