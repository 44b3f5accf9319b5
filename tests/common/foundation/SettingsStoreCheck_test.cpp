// Every program of the system, started on a damaged settings store: each
// must stop at once with the file's name and SQLite's reason, and leave the
// file as it was, rather than run on without its settings.

#include "kiv/platform/Registry.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProgramRun {
    int status{-1};
    std::string output;
};

/// program with arguments, stderr with stdout; killed after 30 s (a program
/// that runs on does not end by itself).
ProgramRun runProgram(const std::string& commandLine)
{
    ProgramRun run;
    const std::string command = "QT_QPA_PLATFORM=offscreen timeout -s KILL 30 " + commandLine + " </dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

TEST(SettingsStoreCheck, EveryProgramStopsOnADamagedStoreAndSaysWhy)
{
    ASSERT_FALSE(binDir().empty()) << "KIV_BIN_DIR is not set";
    const struct {
        const char* damage;
        const char* reason;
    } damages[] = {{"truncated", "database disk image is malformed"}, {"overwritten", "file is not a database"}};
    // Each with arguments that would make it do its work on a sound store.
    const char* const programs[] = {
        "KivLauncher /background", "Kiv", "Kiv KivMedia.so anna -password -", "ZumletManager",
        "KivStreamerClient", "KivSetupWizard", "KivControlPanel", "KivMediaService -start Kiv",
        "KivCrashReporter /nonexistent.dmp Kiv Kiv 1.0 -noKivRestart", "vekcall KivMediaV2 IsReady", "vekdirectory",
    };
    for (const auto& d : damages) {
        TempRoot root;
        const std::string file = root.path() + "/registry.db";
        const kiv::platform::Registry store;
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(store.setValue("Software\\Dorvane\\Kiv\\K" + std::to_string(i), "v", kiv::platform::kRegSz,
                                       kiv::platform::Registry::encodeString(L"a value that takes some room")));
        if (std::string(d.damage) == "truncated") {
            ASSERT_EQ(::truncate(file.c_str(), 8192), 0);
        } else {
            FILE* f = std::fopen(file.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            std::fputs(std::string(5000, 'x').c_str(), f);
            std::fclose(f);
        }
        const std::string before = readFileBytes(file);
        const std::string said = "cannot open the settings store " + file + ": " + d.reason;
        for (const char* program : programs) {
            const ProgramRun run = runProgram(binDir() + "/" + program);
            const std::string name = std::string(program).substr(0, std::string(program).find(' '));
            EXPECT_EQ(run.status, kiv::platform::Registry::kUnusableExitStatus) << program << " on a " << d.damage
                                                                                 << " store: " << run.output;
            EXPECT_NE(run.output.find(name + ": " + said), std::string::npos) << program << ": " << run.output;
            EXPECT_EQ(readFileBytes(file), before) << program << " changed the " << d.damage << " store";
        }
        // The programs that log keep it in their logs too.
        const std::string logs = root.path() + "/ProgramData/Dorvane/Logs/";
        EXPECT_NE(readFileBytes(logs + "KivLauncher.log").find("[FATAL] - KivLauncher - " + said), std::string::npos);
        EXPECT_NE(readFileBytes(logs + "Kiv.log").find(said), std::string::npos);
    }
}
