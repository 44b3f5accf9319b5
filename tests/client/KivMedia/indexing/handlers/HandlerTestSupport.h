#pragma once
// Media handlers over small files made for each test with ffmpeg (and
// exiftool for EXIF) in a fresh temporary folder.

#include "CiSkip.h"
#include "TempRoot.h"

#include "kiv/indexing/FileRecord.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

class HandlerTest : public ::testing::Test {
protected:
    /// tools: the programs the test makes its files with.
    void requireTools(std::initializer_list<const char*> tools)
    {
        for (const char* tool : tools)
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                KIV_SKIP_OR_FAIL(tool << " is not installed");
                return;
            }
    }
    void SetUp() override
    {
        dir = root.path() + "/media";
        std::filesystem::create_directories(dir);
        requireTools({"ffmpeg"});
    }

    /// Runs a command line of the test's own making; true on exit 0.
    static bool run(const std::string& command)
    {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    /// Makes dir/name with ffmpeg from its arguments; the file's full path.
    std::string ffmpeg(const std::string& name, const std::string& arguments)
    {
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(run("ffmpeg -nostdin -loglevel error -y " + arguments + " '" + path + "'")) << name;
        return path;
    }
    /// A file of the given bytes.
    std::string write(const std::string& name, const std::string& bytes)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string bytesOf(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    /// Runs work in a child process without root's right to write
    /// read-only files (as nobody when the test runs as root).
    template <typename Work>
    void asUnprivileged(Work work)
    {
        if (geteuid() != 0) {
            work();
            return;
        }
        chmod(root.path().c_str(), 0755);
        chmod(dir.c_str(), 0755);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            work();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    static std::wstring wide(const std::string& path) { return kiv::platform::fileNameToWide(path); }
    static FileRecord record(const std::string& path, const std::wstring& mediaType = std::wstring())
    {
        FileRecord out{wide(path), {}};
        if (!mediaType.empty()) out.properties[L"mediaType"] = mediaType;
        return out;
    }

    TempRoot root;
    std::string dir;
};
