/*
 * Checks the settings text format and the per-widget settings store built on it, using real files
 * below a temporary root. The format is tested by parsing small texts and printing entries back.
 * The store is tested by writing through one manager, inspecting the raw file, then reading
 * through a second manager, so that values must come from disk rather than memory. Failed writes
 * and ids that may not name a file are covered last.
 */
#include "kiv/zumlet/ConfigFile.h"
#include "kiv/zumlet/SettingsManager.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>
#include <sys/stat.h>

using namespace kiv::zumlet;

namespace {

using Entries = std::map<std::string, std::string>;

Entries parse(const std::string& text)
{
    // Read as the settings files are: "=", "#" and the end marker.
    TempRoot root;
    const std::string name = root.path() + "/t.cfg";
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
    // file closed before ConfigFile opens it.
    std::ofstream(name) << text;
    return ConfigFile(name, "=", "#", "EndConfigFile").entries();
}

std::string settingsFolder(const TempRoot& root) { return root.path() + "/ProgramData/Dorvane/Zumlets"; }

// Permission bits only; -1 when stat fails, which equals no real mode.
int mode(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}

} // namespace

TEST(ConfigFile, ReadsAsFarAsValid)
{
    // A line without "=" continues the value above it until a blank or comment line: "one", "two",
    // " three " give "one\ntwo\n three", while "no equals" is dropped. An end marker inside a line
    // discards that whole line, and a repeated key keeps its last value.
    const struct {
        const char* text;
        Entries entries;
    } cases[] = {
        {"a = plain\n b=2 # remark\n", {{"a", "plain"}, {"b", "2"}}},
        {"a = one\ntwo\n three \n\nno equals\n", {{"a", "one\ntwo\n three"}}},
        {"a = 1\nEndConfigFile\nb = 2\n", {{"a", "1"}}},
        {"a = 1 EndConfigFile\n", {}},
        {"a = 1\na = 2\n# only = comment\nlone\n", {{"a", "2"}}},
        {"e =\r\n\tf\t=\tx = y\r\n", {{"e", ""}, {"f", "x = y"}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.text), c.entries) << c.text;
    EXPECT_THROW(ConfigFile("/nonexistent/x.cfg", "=", "#", "EndConfigFile"), ConfigFile::file_not_found);
    // Names and values are trimmed on add and printed in key order, so "m" comes first although it
    // was added second.
    ConfigFile file;
    file.add(" n ", "");
    file.add("m", " v ");
    std::ostringstream out;
    out << file;
    EXPECT_EQ(out.str(), "m = v\nn = \n");
}

// Values go out enciphered with the installation's key (both files 0600)
// and come back in a new manager; a hand-written plain value and a marked
// value that does not decipher read as they stand.
TEST(SettingsManager, StoresValuesEnciphered)
{
    TempRoot root;
    {
        SettingsManager settings("com.example.w_1");
        EXPECT_EQ(settings.read("user"), nullptr);
        settings.write("user", "alice@example.org");
        settings.write("token", "s3cret value");
        settings.write("empty", "");
        EXPECT_STREQ(settings.read("token"), "s3cret value");
    }
    const std::string cfg = settingsFolder(root) + "/com.example.w_1.cfg";
    const std::string text = readFileBytes(cfg);
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // An empty value is stored without the cipher mark.
    EXPECT_NE(text.find("empty = \n"), std::string::npos) << text;
    EXPECT_NE(text.find("token = v2:"), std::string::npos) << text;
    EXPECT_EQ(mode(cfg), 0600);
    EXPECT_EQ(mode(settingsFolder(root) + "/.key"), 0600);
    // With no match grep prints 0 and exits with 1, but test sees only the printed count.
    EXPECT_EQ(std::system(("test $(grep -c alice " + cfg + ") -eq 0").c_str()), 0);

    std::ofstream(cfg, std::ios::app) << "hand = typed # note\nbroken = v2:!!notbase64\nshort = v2:AAAA\n";
    SettingsManager again("com.example.w_1");
    EXPECT_STREQ(again.read("user"), "alice@example.org");
    EXPECT_STREQ(again.read("token"), "s3cret value");
    EXPECT_STREQ(again.read("empty"), "");
    EXPECT_STREQ(again.read("hand"), "typed");
    EXPECT_STREQ(again.read("broken"), "v2:!!notbase64");
    EXPECT_STREQ(again.read("short"), "v2:AAAA");
    // Two writes of one value give different texts (a fresh IV each).
    again.write("a", "same");
    // Taken between two writes on the same open manager, so each write must reach the file without
    // a separate save.
    const std::string first = readFileBytes(cfg);
    again.write("a", "same");
    EXPECT_NE(readFileBytes(cfg), first);
}

// A write that cannot reach the disk is reported and leaves the old file.
TEST(SettingsManager, FailedWriteKeepsTheOldFile)
{
    TempRoot root;
    SettingsManager settings("w");
    settings.write("a", "1");
    const std::string before = readFileBytes(settings.filePath());
    ASSERT_FALSE(before.empty());
    // A folder in place of the temporary file makes the write fail, even for root.
    ASSERT_EQ(::mkdir((settings.filePath() + ".tmp").c_str(), 0700), 0);
    // The new value stays in this manager's memory although the file keeps "1"; save() shows the
    // failure.
    settings.write("a", "2");
    EXPECT_FALSE(settings.save());
    EXPECT_EQ(readFileBytes(settings.filePath()), before);
    EXPECT_STREQ(settings.read("a"), "2");
    EXPECT_STREQ(SettingsManager("w").read("a"), "1");
}

TEST(SettingsManager, OnlySafeIdsNameFiles)
{
    // The longest accepted id has 64 characters; 65 are refused below.
    for (const std::string& id : {std::string("a"), std::string("A.b-c_9"), std::string(64, 'x')})
        EXPECT_TRUE(SettingsManager::isValidZumletId(id)) << id;
    for (const std::string& id : {std::string(), std::string(".hidden"), std::string("../up"), std::string("a/b"),
                                 std::string("a b"), std::string("\xC3\xA9"), std::string(65, 'x')})
        EXPECT_FALSE(SettingsManager::isValidZumletId(id)) << id;
    TempRoot root;
    // A refused id still gives a working manager, but in memory only: it has no file path and
    // cannot save.
    SettingsManager settings("../escape");
    settings.write("a", "1");
    EXPECT_STREQ(settings.read("a"), "1");
    EXPECT_EQ(settings.filePath(), "");
    EXPECT_FALSE(settings.save());
}
