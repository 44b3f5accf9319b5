#include "kiv/platform/Registry.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using kiv::platform::Hive;
using kiv::platform::Registry;

TEST(RegistryStore, CreatedOwnerOnlyWithAllKeyLevels)
{
    TempRoot root;
    Registry store;
    ASSERT_TRUE(store.setValue("Software\\A\\B\\C", "v", kiv::platform::kRegSz, "x"));
    struct stat st{};
    ASSERT_EQ(stat((root.path() + "/registry.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(store.keyExists("Software\\A"));
    EXPECT_TRUE(store.keyExists("software\\a\\b"));
    EXPECT_TRUE(store.keyExists("\\SOFTWARE\\A\\B\\C\\"));
    EXPECT_FALSE(store.keyExists("Software\\A\\B\\C\\D"));
}

TEST(RegistryStore, NamesWithoutCaseHivesApart)
{
    TempRoot root;
    Registry machine(Hive::LocalMachine), user(Hive::CurrentUser);
    ASSERT_TRUE(machine.setValue("Software\\Kiv", "LogLevel", kiv::platform::kRegDword, std::string("\x04\0\0\0", 4)));
    uint32_t type = 0;
    std::string data = "unchanged";
    EXPECT_FALSE(user.getValue("Software\\Kiv", "LogLevel", type, data));
    EXPECT_EQ(data, "unchanged");
    ASSERT_TRUE(machine.getValue("SOFTWARE\\KIV", "loglevel", type, data));
    EXPECT_EQ(type, kiv::platform::kRegDword);
    EXPECT_EQ(data, std::string("\x04\0\0\0", 4));
    // Setting under another case replaces the one value.
    ASSERT_TRUE(machine.setValue("software\\kiv", "LOGLEVEL", kiv::platform::kRegDword, std::string("\x02\0\0\0", 4)));
    std::vector<Registry::Value> values;
    ASSERT_TRUE(machine.listValues("Software\\Kiv", values));
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].data[0], '\x02');
}

TEST(RegistryStore, ReadsOfAMissingStoreCreateNothing)
{
    TempRoot root;
    Registry store;
    uint32_t type;
    std::string data;
    EXPECT_FALSE(store.getValue("Software\\Kiv", "x", type, data));
    std::vector<Registry::Value> values;
    EXPECT_FALSE(store.listValues("Software\\Kiv", values));
    EXPECT_FALSE(store.deleteKey("Software\\Kiv"));
    struct stat st{};
    EXPECT_NE(stat((root.path() + "/registry.db").c_str(), &st), 0);
}

TEST(RegistryStore, DeleteKeyTakesItsSubKeysOnly)
{
    TempRoot root;
    Registry store;
    ASSERT_TRUE(store.setValue("Software\\Kiv\\Config", "a", 1, "1"));
    ASSERT_TRUE(store.setValue("Software\\Kiv\\Config\\Deep", "b", 1, "2"));
    ASSERT_TRUE(store.setValue("Software\\Kiv\\ConfigOther", "c", 1, "3"));
    EXPECT_TRUE(store.deleteKey("software\\kiv\\config"));
    EXPECT_FALSE(store.keyExists("Software\\Kiv\\Config\\Deep"));
    EXPECT_TRUE(store.keyExists("Software\\Kiv\\ConfigOther"));
    EXPECT_TRUE(store.keyExists("Software\\Kiv"));
    EXPECT_TRUE(store.deleteValue("Software\\Kiv\\ConfigOther", "C"));
    EXPECT_FALSE(store.deleteValue("Software\\Kiv\\ConfigOther", "C"));
}

// Two processes write and read the store at once: every value read is one
// that was written whole, and nothing fails with "database is locked".
TEST(RegistryStore, TwoProcessesAtOnce)
{
    TempRoot root;
    constexpr int kRounds = 150;
    ASSERT_TRUE(Registry().createKey("Software\\Kiv"));
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            Registry store;
            const std::string mine = "writer" + std::to_string(c);
            const std::string other = "writer" + std::to_string(1 - c);
            int failures = 0;
            for (int i = 0; i < kRounds; ++i) {
                const std::string value(64 + i, static_cast<char>('a' + i % 26));
                if (!store.setValue("Software\\Kiv", mine, kiv::platform::kRegBinary, value))
                    ++failures;
                uint32_t type;
                std::string got;
                if (store.getValue("Software\\Kiv", other, type, got)) {
                    const int j = static_cast<int>(got.size()) - 64;
                    if (j < 0 || j >= kRounds || got != std::string(got.size(), static_cast<char>('a' + j % 26)))
                        ++failures;
                }
            }
            uint32_t type;
            std::string last;
            if (!store.getValue("Software\\Kiv", mine, type, last) || last.size() != 64 + kRounds - 1)
                ++failures;
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(RegistryStore, StringsAreUtf16WithTerminator)
{
    const std::wstring text = std::wstring(L"a") + wchar_t(0x1F600);
    const std::string bytes = Registry::encodeString(text);
    EXPECT_EQ(bytes, std::string("a\0\x3D\xD8\x00\xDE\0\0", 8));
    EXPECT_EQ(Registry::decodeString(bytes), text);
    EXPECT_EQ(Registry::decodeString(std::string("a\0b", 3)), L"a"); // ends where the data ends
}

namespace {

struct CommandResult { int rc; std::string out; };

CommandResult kivreg(const std::string& args, bool withErrors = false)
{
    const std::string cmd = binDir() + "/kivreg " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
    CommandResult r{-1, {}};
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

TEST(Kivreg, GetSetListDelete)
{
    TempRoot root;
    ASSERT_FALSE(binDir().empty());
    struct Step { std::string args; int rc; std::string out; };
    const Step steps[] = {
        {"get 'Software\\Dorvane\\Kiv' LogLevel", 1, ""},
        {"set 'Software\\Dorvane\\Kiv' LogLevel --dword 4", 0, ""},
        {"set 'Software\\Dorvane\\Kiv' InstallDir --string '/opt/k\xC3\xA9v/'", 0, ""},
        {"set --user 'Software\\Dorvane\\Kiv' Blob --binary 00ff10", 0, ""},
        {"set 'Software\\Dorvane\\Kiv' Bad --dword 12x", 2, ""},
        {"set 'Software\\Dorvane\\Kiv' Bad --binary abc", 2, ""},
        {"get 'software\\dorvane\\kiv' loglevel", 0, "4\n"},
        {"set 'Software\\Dorvane\\Kiv' Minus --dword -1", 0, ""},
        {"get 'Software\\Dorvane\\Kiv' Minus", 0, "4294967295\n"},
        {"list 'Software\\Dorvane\\Kiv'", 0, "InstallDir=/opt/k\xC3\xA9v/\nLogLevel=4\nMinus=4294967295\n"},
        {"list --user 'Software\\Dorvane\\Kiv'", 0, "Blob=00ff10\n"},
        {"delete 'Software\\Dorvane\\Kiv' Minus", 0, ""},
        {"delete 'Software\\Dorvane\\Kiv' Minus", 1, ""},
        {"delete 'Software\\Dorvane'", 0, ""},
        {"list 'Software\\Dorvane\\Kiv'", 1, ""},
        {"frobnicate", 2, ""},
    };
    for (const Step& s : steps) {
        const CommandResult r = kivreg(s.args);
        EXPECT_EQ(r.rc, s.rc) << s.args;
        EXPECT_EQ(r.out, s.out) << s.args;
    }
}

namespace {

/// A store with a few keys, as a running system leaves it.
void fillStore(const Registry& store)
{
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(store.setValue("Software\\Dorvane\\Kiv\\K" + std::to_string(i), "v", kiv::platform::kRegSz,
                                   Registry::encodeString(L"some value that takes room")));
}

} // namespace

// A truncated or overwritten store must be said as such, with the file and
// SQLite's words, and never be written into, repaired or replaced.
TEST(RegistryStore, ADamagedStoreIsNamedWithSQLitesReasonAndLeftAsItIs)
{
    const struct {
        const char* damage;
        const char* reason;
    } cases[] = {{"truncated", "database disk image is malformed"}, {"overwritten", "file is not a database"}};
    for (const auto& c : cases) {
        TempRoot root;
        const Registry store;
        EXPECT_EQ(store.openError(), "") << "a missing store is made at its first write";
        fillStore(store);
        EXPECT_EQ(store.openError(), "");
        const std::string file = root.path() + "/registry.db";
        if (std::string(c.damage) == "truncated") {
            ASSERT_EQ(::truncate(file.c_str(), 8192), 0);
        } else {
            FILE* f = std::fopen(file.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            const std::string text(6000, 'x');
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        const std::string before = readFileBytes(file);

        EXPECT_EQ(store.openError(), "cannot open the settings store " + file + ": " + c.reason) << c.damage;
        uint32_t type = 0;
        std::string data;
        EXPECT_FALSE(store.getValue("Software\\Dorvane\\Kiv\\K1", "v", type, data)) << c.damage;
        EXPECT_FALSE(store.setValue("Software\\Dorvane\\Kiv", "LogLevel", kiv::platform::kRegDword,
                                    std::string("\x04\0\0\0", 4)))
            << c.damage;
        EXPECT_FALSE(store.createKey("Software\\New")) << c.damage;
        EXPECT_EQ(readFileBytes(file), before) << c.damage << ": the damaged file is left as it was";
    }
}

TEST(Kivreg, ADamagedStoreStopsEveryCommandWithItsReason)
{
    TempRoot root;
    ASSERT_FALSE(binDir().empty());
    ASSERT_EQ(kivreg("set 'Software\\Dorvane\\Kiv' LogLevel --dword 4").rc, 0);
    const std::string file = root.path() + "/registry.db";
    ASSERT_EQ(::truncate(file.c_str(), 100), 0);
    const std::string before = readFileBytes(file);
    for (const char* args : {"get 'Software\\Dorvane\\Kiv' LogLevel", "set 'Software\\Dorvane\\Kiv' LogLevel --dword 1",
                             "list 'Software\\Dorvane\\Kiv'", "delete 'Software\\Dorvane\\Kiv'"}) {
        const CommandResult r = kivreg(args, true);
        EXPECT_EQ(r.rc, Registry::kUnusableExitStatus) << args;
        EXPECT_EQ(r.out, "kivreg: cannot open the settings store " + file + ": database disk image is malformed\n") << args;
    }
    EXPECT_EQ(readFileBytes(file), before);
}

namespace {

std::wstring readText(const Registry& store, const std::string& key)
{
    uint32_t type = 0;
    std::string data;
    return store.getValue(key, "v", type, data) ? Registry::decodeString(data) : L"(none)";
}

} // namespace

// Reads share a connection kept open: whatever happens to the file after a
// read, the next one answers what the file holds then, and a kept connection
// never stands in a writer's way.
TEST(RegistryStore, AReadAnswersWhatTheFileHoldsNow)
{
    const std::string key = "Software\\Dorvane\\Kiv\\K1";
    const struct {
        const char* change;
        const wchar_t* expected;
    } cases[] = {{"written by another process", L"written"},
                 {"replaced by another file", L"replaced"},
                 {"removed", L"(none)"},
                 {"truncated", L"(none)"}};
    for (const auto& c : cases) {
        TempRoot root;
        const Registry store;
        fillStore(store);
        const std::string file = root.path() + "/registry.db";
        ASSERT_EQ(readText(store, key), L"some value that takes room") << c.change;
        const std::string change = c.change;
        if (change == "written by another process") {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                alarm(10); // a writer kept waiting for a lock fails instead of hanging
                _exit(store.setValue(key, "v", kiv::platform::kRegSz, Registry::encodeString(L"written")) ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer was held up";
        } else if (change == "replaced by another file") {
            const Registry other(Hive::LocalMachine, file + ".new");
            ASSERT_TRUE(other.setValue(key, "v", kiv::platform::kRegSz, Registry::encodeString(L"replaced")));
            ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
        } else if (change == "removed") {
            ASSERT_EQ(::unlink(file.c_str()), 0);
        } else {
            ASSERT_EQ(::truncate(file.c_str(), 8192), 0);
        }
        EXPECT_EQ(readText(store, key), c.expected) << c.change;
    }
}
