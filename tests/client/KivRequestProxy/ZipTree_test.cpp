// The zip tree's entry names, its estimate, and the zips it writes (read
// back with minizip's reader), including a failing disk and a cancelled
// build.
#include "kiv/requestproxy/ZipJob.h"
#include "kiv/requestproxy/ZipTree.h"

#include "TempRoot.h"

#include <unzip.h>

#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct NameCase {
    std::vector<std::string> paths;
    std::vector<std::string> names;
};

std::vector<std::string> entryNames(const std::vector<std::string>& paths)
{
    ZipTree tree;
    for (const std::string& path : paths)
        tree.AddFile(path);
    std::vector<std::string> names;
    for (const auto& file : tree.files())
        names.push_back(file->EntryName());
    return names;
}

TEST(ZipTree, EntriesAreNamedFromTheTopmostSharedFolder)
{
    const NameCase cases[] = {
        {{"/m/Music/A/1.mp3"}, {"A/1.mp3"}},
        {{"/m/Music/A/1.mp3", "/m/Music/A/2.mp3"}, {"A/1.mp3", "A/2.mp3"}},
        {{"/m/Music/A/1.mp3", "/m/Music/B/2.mp3"}, {"Music/A/1.mp3", "Music/B/2.mp3"}},
        {{"/m/Music/A/x/1.mp3", "/m/Music/B/2.mp3"}, {"Music/A/x/1.mp3", "Music/B/2.mp3"}},
        {{"/m/Music/A/1.mp3", "/m/Music/B/2.mp3", "/m/Music/A/3.mp3"},
         {"Music/A/1.mp3", "Music/B/2.mp3", "Music/A/3.mp3"}},
        // One shared component (the root) is not enough to share a folder.
        {{"/A/1.mp3", "/B/2.mp3"}, {"A/1.mp3", "B/2.mp3"}},
        {{"/m/Music/A/1.mp3", "/srv/Video/2.avi"}, {"A/1.mp3", "Video/2.avi"}},
        // Components are compared whole and exactly.
        {{"/m/Music/A/1.mp3", "/m/Musicx/B/2.mp3"}, {"m/Music/A/1.mp3", "m/Musicx/B/2.mp3"}},
        {{"/m/Music/A/1.mp3", "/m/music/A/2.mp3"}, {"m/Music/A/1.mp3", "m/music/A/2.mp3"}},
        {{"/1.mp3"}, {"1.mp3"}},
        {{"1.mp3"}, {"noname"}},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(entryNames(c.paths), c.names) << c.paths.front() << " (" << c.paths.size() << " files)";
}

TEST(ZipTree, EstimateCountsEntryNames)
{
    ZipTree one;
    one.AddFile("/m/Music/A/1.mp3"); // "A/1.mp3": 7 bytes
    EXPECT_EQ(one.EstimatedOverhead(), 138u);
    ZipTree two;
    two.AddFile("/m/Music/A/1.mp3");
    two.AddFile("/m/Music/B/2.mp3"); // 13 bytes each
    EXPECT_EQ(two.EstimatedOverhead(), 22u + 2 * (2 * 13 + 102));
}

class ZipFiles : public ::testing::Test {
protected:
    std::string write(const std::string& relative, const std::string& bytes)
    {
        const fs::path path = fs::path(root.path()) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    struct Entry {
        std::string bytes;
        uint16_t method{0};
        unsigned long flag{0};
    };
    static std::map<std::string, Entry> readZip(const std::string& path)
    {
        std::map<std::string, Entry> entries;
        unzFile zip = unzOpen64(path.c_str());
        if (!zip)
            return entries;
        for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
            unz_file_info64 info{};
            char name[512] = {};
            unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
            Entry entry;
            entry.method = static_cast<uint16_t>(info.compression_method);
            entry.flag = info.flag;
            if (unzOpenCurrentFile(zip) == UNZ_OK) {
                char buffer[4096];
                for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;)
                    entry.bytes.append(buffer, static_cast<std::size_t>(n));
                EXPECT_EQ(unzCloseCurrentFile(zip), UNZ_OK) << name << ": CRC";
            }
            entries[name] = entry;
        }
        unzClose(zip);
        return entries;
    }

    TempRoot root;
    std::atomic<bool> noCancel{false};
};

TEST_F(ZipFiles, OneFileIsDeflatedSeveralAreStoredWithUtf8Names)
{
    const std::string text(300000, 'x');
    const std::string one = write("Music/Ä/1.mp3", text);
    const std::string two = write("Music/B/2.mp3", "two");
    const std::string gone = write("Music/B/3.mp3", "removed after it was added");
    std::string error;

    ZipTree single;
    single.AddFile(one);
    ASSERT_TRUE(single.Build(root.path() + "/one.zip", false, noCancel, error)) << error;
    auto entries = readZip(root.path() + "/one.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries["Ä/1.mp3"].bytes, text);
    EXPECT_EQ(entries["Ä/1.mp3"].method, Z_DEFLATED);
    EXPECT_EQ(entries["Ä/1.mp3"].flag & 0x800, 0x800u);
    EXPECT_LT(fs::file_size(root.path() + "/one.zip"), 10000u);

    ZipTree several;
    for (const std::string& path : {one, two, gone})
        several.AddFile(path);
    fs::remove(gone); // unreadable by now: an empty entry
    ASSERT_TRUE(several.Build(root.path() + "/several.zip", true, noCancel, error)) << error;
    entries = readZip(root.path() + "/several.zip");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries["Music/Ä/1.mp3"].bytes, text);
    EXPECT_EQ(entries["Music/B/2.mp3"].bytes, "two");
    EXPECT_EQ(entries["Music/B/3.mp3"].bytes, "");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.second.method, 0) << entry.first;
        EXPECT_EQ(entry.second.flag & 0x800, 0x800u) << entry.first;
    }
}

// The paths were checked when the zip was asked for; a folder on the way
// that becomes a link into the system before the build reads nothing there.
TEST_F(ZipFiles, AFolderTurnedIntoALinkToTheSystemGivesAnEmptyEntry)
{
    const std::string song = write("Music/A/1.mp3", "one");
    const std::string swapped = write("Music/box/passwd", "an innocent file");
    ZipTree tree;
    tree.AddFile(song);
    tree.AddFile(swapped);
    fs::rename(root.path() + "/Music/box", root.path() + "/Music/was");
    fs::create_symlink("/etc", root.path() + "/Music/box");
    std::string error;
    ASSERT_TRUE(tree.Build(root.path() + "/swapped.zip", true, noCancel, error)) << error;
    auto entries = readZip(root.path() + "/swapped.zip");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries["Music/A/1.mp3"].bytes, "one");
    EXPECT_EQ(entries["Music/box/passwd"].bytes, "");
}

TEST_F(ZipFiles, AFailingDiskLeavesNoZip)
{
    const std::string path = write("Music/A/1.mp3", std::string(2u << 20, 'y'));
    const std::string other = write("Music/A/2.mp3", std::string(2u << 20, 'z'));
    auto tree = std::make_unique<ZipTree>();
    tree->AddFile(path);
    tree->AddFile(other);
    const std::string zip = root.path() + "/full.zip";
    // A file-size limit makes writes beyond 1 MiB fail as on a full disk.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    {
        ZipJob job(zip, std::move(tree));
        ASSERT_TRUE(job.start());
        EXPECT_TRUE(job.waitDone(60000));
        job.reap();
        EXPECT_FALSE(job.succeeded());
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_FALSE(fs::exists(zip + ".part"));
}

TEST_F(ZipFiles, ACancelledBuildStopsAndLeavesNoZip)
{
    // A sparse gigabyte deflated at level 9 takes far longer than the test.
    const std::string big = root.path() + "/big.bin";
    std::ofstream(big).close();
    fs::resize_file(big, 1ull << 30);
    auto tree = std::make_unique<ZipTree>();
    tree->AddFile(big);
    const std::string zip = root.path() + "/big.zip";
    ZipJob job(zip, std::move(tree));
    ASSERT_TRUE(job.start());
    EXPECT_FALSE(job.waitDone(300));
    EXPECT_TRUE(fs::exists(zip + ".part"));
    EXPECT_FALSE(fs::exists(zip)); // not under its name until whole
    const auto t0 = std::chrono::steady_clock::now();
    job.cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_TRUE(job.finished());
    EXPECT_FALSE(job.succeeded());
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_FALSE(fs::exists(zip + ".part"));
}

} // namespace
