// Building a stored zip of several files against `zip -0 -r -q` on the same
// files, side by side in the same run. Prints both times and the ratio
// ours / zip's; within 1.5 is the target.
#include "kiv/requestproxy/ZipTree.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

double seconds(const std::chrono::steady_clock::time_point& t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool runZip(const std::string& folder, const std::string& zip)
{
    // Run inside the set's parent so that zip names its entries as ours do.
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    const std::string name = std::filesystem::path(folder).filename().string();
    std::vector<std::string> args = {"/usr/bin/zip", "-0", "-r", "-q", "-X", zip, name};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, parent.c_str());
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StoredZipAgainstZipTool(benchmark::State& state)
{
    char folder[] = "/tmp/kiv-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string set = std::string(folder) + "/Music";
    std::mt19937 random(7);
    std::vector<std::string> files;
    for (const char* album : {"A", "B"}) {
        std::filesystem::create_directories(set + "/" + album);
        for (int i = 0; i < 8; ++i) {
            const std::string path = set + "/" + album + "/" + std::to_string(i) + ".mp3";
            std::vector<char> bytes(8u << 20);
            for (char& byte : bytes)
                byte = static_cast<char>(random());
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            files.push_back(path);
        }
    }
    double ours = 0, tool = 0;
    bool ok = true;
    const int rounds = 5;
    for (auto _ : state) {
        for (int i = 0; i < rounds && ok; ++i) {
            const std::string a = std::string(folder) + "/ours.zip", b = std::string(folder) + "/tool.zip";
            std::filesystem::remove(a);
            std::filesystem::remove(b);
            ZipTree tree;
            for (const std::string& file : files)
                tree.AddFile(file);
            std::atomic<bool> cancel{false};
            std::string error;
            auto t0 = std::chrono::steady_clock::now();
            ok = tree.Build(a, true, cancel, error);
            ours += seconds(t0);
            t0 = std::chrono::steady_clock::now();
            ok = runZip(set, b) && ok;
            tool += seconds(t0);
        }
    }
    std::filesystem::remove_all(folder);
    if (!ok) {
        state.SkipWithError("a zip could not be built");
        return;
    }
    state.counters["ratio"] = ours / tool;
    std::printf("ours %.1f ms, zip -0 %.1f ms per 128 MiB set: ratio %.2f\n", ours * 1000 / rounds,
                tool * 1000 / rounds, ours / tool);
}

} // namespace

BENCHMARK(BM_StoredZipAgainstZipTool)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
