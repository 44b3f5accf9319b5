#include "kiv/tvcontrolsource/StreamBufferFiles.h"

#include "kiv/foundation/CFileTools.h"
#include "kiv/platform/Text.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/// Sets the entry's times (not a link's target) hours ago.
void ageHours(const std::string& path, int hours)
{
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= hours * 3600;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

} // namespace

TEST(StreamBufferFiles, CleaningDeletesOnlyOldTmpFilesOfThePrivateFolder)
{
    TempRoot root;
    const std::string runtime = root.path() + "/run";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string folder = kiv::platform::wideToUtf8(CFileTools::getTempSubFolder(CStdStr<wchar_t>(L"TempSBE")));
    ASSERT_EQ(folder.rfind(runtime, 0), 0u) << folder;
    // A file outside, old, that a link in the folder points at.
    const std::string outside = root.path() + "/precious.tmp";
    std::ofstream(outside) << "keep";
    ageHours(outside, 100);
    const struct {
        const char* name;
        int hours;
        bool kept;
    } cases[] = {
        {"old.tmp", 49, false}, {"young.tmp", 47, true}, {"old.dat", 49, true}, {"dir.tmp", 49, true},
        {"link.tmp", 49, false}, // the link goes, its target stays
    };
    for (const auto& c : cases) {
        const std::string path = folder + "/" + c.name;
        if (std::string(c.name) == "dir.tmp")
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else if (std::string(c.name) == "link.tmp")
            ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
        else
            std::ofstream(path) << "x";
        ageHours(path, c.hours);
    }
    EXPECT_EQ(CleanStreamBufferTempFolder(), 0);
    for (const auto& c : cases)
        EXPECT_EQ(exists(folder + "/" + c.name), c.kept) << c.name;
    EXPECT_TRUE(exists(outside));
    // A folder that is itself a link is not listed.
    const std::string linked = root.path() + "/linked";
    ASSERT_EQ(symlink(folder.c_str(), linked.c_str()), 0);
    std::ofstream(folder + "/again.tmp") << "x";
    ageHours(folder + "/again.tmp", 49);
    EXPECT_EQ(DeleteOldFiles(kiv::platform::utf8ToWide(linked), L"*.tmp", kStreamBufferFileMaxAge), 0);
    EXPECT_TRUE(exists(folder + "/again.tmp"));
    unsetenv("XDG_RUNTIME_DIR");
}
