#pragma once
// Folders of fixture modules, the host's log, and child processes for the
// tests of the module host.

#include "TempRoot.h"

#include "kiv/foundation/CBBLog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

/// The folder of the built fixture modules, the host copy and the stand-in reporter.
std::string fixtureDir();

/// A fresh folder with copies of chosen fixtures (and, when asked, of the host
/// and the stand-in reporter), as an installation's program folder.
class ModuleFolder {
public:
    ModuleFolder(const std::string& root, const std::vector<std::string>& fixtures, bool withHost = false);
    /// Copies one more fixture in, under name (default: its own name).
    void add(const std::string& fixture, const std::string& name = std::string());
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

/// A started program with its standard input on a pipe.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& input = std::string());
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// Waits up to timeoutMs; true when it ended. Kills it when it did not.
    bool waitFor(int timeoutMs);
    void signal(int number);
    /// The wait status, after waitFor returned true.
    int status() const { return m_status; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid{-1};
    int m_status{0};
    bool m_done{false};
};

/// Polls until file holds text, up to timeoutMs.
bool waitForText(const std::string& file, const std::string& text, int timeoutMs);
/// How often text occurs in haystack.
int countOf(const std::string& haystack, const std::string& text);
/// The lines of a file.
std::vector<std::string> fileLines(const std::string& path);

/// A temporary root with the host's logger ("Kiv.log", every level) as the
/// module logger, and a trace file for the fixtures.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// Ends the logger (writing every queued line) and returns Kiv.log.
    std::string finishLog();
    /// The fixtures' trace so far.
    std::string trace() const;
    std::string logPath() const;

    std::unique_ptr<TempRoot> m_root;
    std::shared_ptr<CBBLog> m_log;
    std::string m_trace;
};
