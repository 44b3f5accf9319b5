#pragma once
// A temporary installation (InstallDir with a stand-in launcher that records
// how it was started) and a unit folder, for the service program's tests.

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/// What a program printed and how it ended.
struct ProgramRun {
    std::string output;
    int status{-1}; ///< exit code, or -1 when it did not exit by itself in time
};

/// Runs argv with input on its standard input; bounded by timeoutMs.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::string& input = std::string(),
                      int timeoutMs = 20000);

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { m_root.reset(); }

    /// Runs KivMediaService with args.
    ProgramRun service(const std::vector<std::string>& args, const std::string& input = std::string());
    std::string unitPath(const std::string& name = "kiv") const { return m_units + "/" + name + ".service"; }
    /// A string value under "Software\Dorvane\Kiv"; "<missing>" when absent.
    std::string stored(const std::string& name) const;

    std::unique_ptr<TempRoot> m_root;
    std::string m_install;  ///< InstallDir
    std::string m_units;    ///< the unit folder
    std::string m_launches; ///< the stand-in launcher's record
};
