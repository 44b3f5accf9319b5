// NullGuideFetcher.so as the TV-guide module loads it: its fixed answers, the
// "empty" lineup of Configure within the caller's buffer, the channel map of
// setChannelList, no log file, and exactly its thirteen exports.
#include "kiv/guide/GuideFetcherExports.h"

#include "TempRoot.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace {

// KIV_TVXML_BIN_DIR is fixed when the tests are built. The slash in the result makes dlopen open
// exactly this file instead of searching the library path.
const std::string kModule = std::string(KIV_TVXML_BIN_DIR) + "/NullGuideFetcher.so";

/// The library loaded for one test (its object lives until the unload).
class NullGrabberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW makes a missing function symbol fail here instead of in the middle of a test.
        // RTLD_LOCAL keeps the exports out of the global scope, so they are reached through this
        // handle.
        m_module = ::dlopen(kModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << ::dlerror();
    }
    void TearDown() override
    {
        // gtest runs TearDown even after a fatal failure in SetUp, so the handle can still be null
        // here.
        if (m_module)
            ::dlclose(m_module);
    }
    // The unnamed first argument only supplies its type: F comes from the declaration in the
    // exports header, so each call is checked against that signature.
    template <typename F>
    F* fn(F*, const char* name)
    {
        return reinterpret_cast<F*>(::dlsym(m_module, name));
    }
    std::string lineupFolder(const std::string& type) const
    {
        return m_root.path() + "/ProgramData/Dorvane/KivTV/Data/" + type;
    }

    // Being a member, it is built before SetUp loads the library and destroyed after TearDown
    // unloads it.
    TempRoot m_root;
    void* m_module{nullptr};
};

} // namespace

TEST_F(NullGrabberTest, FixedAnswersBeforeAndAfterAnUpdate)
{
    // Starts at 7 so that the 2 must come from Scan. AskAnt must then replace that 2 with 0.
    int value = 7;
    EXPECT_EQ(fn(&Scan, "Scan")(&value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(fn(&AskAnt, "AskAnt")(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(fn(&ShowDialogs, "ShowDialogs")(0, 0), -1);
    EXPECT_EQ(fn(&setLoginInfo, "setLoginInfo")(L"ann", L"secret"), 0);
    EXPECT_EQ(fn(&cancelCurrentUpdate, "cancelCurrentUpdate")("ATSC"), 0);

    // The outputs are filled beforehand, so the -1 answers are also shown to leave the caller's
    // list and strings untouched.
    std::list<std::wstring> providers{L"kept"};
    EXPECT_EQ(fn(&getProvidersList, "getProvidersList")(L"tv.channel.atsc", L"10001", &providers), -1);
    EXPECT_EQ(providers, std::list<std::wstring>{L"kept"});
    EXPECT_EQ(fn(&setProvider, "setProvider")(L"tv.channel.atsc", L"10001", L"P1", L"cable"), -1);
    std::wstring zip = L"z", lineup = L"l", type = L"t";
    EXPECT_EQ(fn(&getProvider, "getProvider")(L"tv.channel.atsc", &zip, &lineup, &type), -1);
    EXPECT_EQ(zip + lineup + type, L"zlt");

    auto status = fn(&getChannelRetrievalStatus, "getChannelRetrievalStatus");
    auto updating = fn(&IsUpdating, "IsUpdating");
    for (const char* lineupType : {"ATSC", "Analog", "anything"}) {
        // Both start at values that differ from the expected 100 and 0. progress is reset before
        // the second query so that the first answer cannot satisfy it.
        int progress = 0, busy = 9;
        EXPECT_EQ(status(lineupType, &progress), 0);
        EXPECT_EQ(progress, 100) << lineupType;
        EXPECT_EQ(fn(&update, "update")(lineupType, 7, true), 0);
        progress = 0;
        EXPECT_EQ(status(lineupType, &progress), 0);
        EXPECT_EQ(progress, 100) << lineupType << " after update";
        EXPECT_EQ(updating(lineupType, &busy), 0);
        EXPECT_EQ(busy, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(lineupFolder("ATSC") + "/listing.xml"));
}

TEST_F(NullGrabberTest, ConfigureWritesEmptyOnlyWhenTheBufferHoldsIt)
{
    auto configure = fn(&Configure, "Configure");
    char buffer[16] = {};
    EXPECT_EQ(configure(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "empty");
    EXPECT_TRUE(std::filesystem::is_directory(lineupFolder("empty")));

    // The array really has 6 bytes while the first call announces 5, so the refusal must follow
    // from the size passed in.
    char small[6] = {};
    EXPECT_EQ(configure(small, 5), -1) << "\"empty\" and its end need 6 bytes";
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(configure(small, 6), 0);
    EXPECT_STREQ(small, "empty");

    // A buffer that already holds a type is input: it is kept as it stands, and the folder is made
    // for that type.
    char atsc[8] = "ATSC";
    EXPECT_EQ(configure(atsc, 0), 0) << "a given type needs no room";
    EXPECT_STREQ(atsc, "ATSC");
    EXPECT_TRUE(std::filesystem::is_directory(lineupFolder("ATSC")));
}

TEST_F(NullGrabberTest, ChannelMapHoldsEveryChannelWithAMediumPath)
{
    auto setList = fn(&setChannelList, "setChannelList");
    const std::string map = lineupFolder("ATSC") + "/channelmap.txt";
    // The path is what follows "/#/": "x/#//tv/7.1" gives "/tv/7.1", and "no mark" drops its
    // channel. Each kept channel takes two CRLF lines, name then path, in name order and in UTF-8.
    EXPECT_EQ(setList("ATSC", {{L"7.1 WXYZ", L"x/#//tv/7.1"}, {L"2.1 KABC", L"no mark"}, {L"4 A&B", L"/#/é"}}), 0);
    EXPECT_EQ(readFileBytes(map), "4 A&B\r\n\xc3\xa9\r\n7.1 WXYZ\r\n/tv/7.1\r\n");
    EXPECT_FALSE(std::filesystem::exists(lineupFolder("ATSC") + "/config.txt"));

    // No channel is usable here, so the map of the previous call must go. The empty list then
    // succeeds with no file left to remove.
    EXPECT_EQ(setList("ATSC", {{L"2.1 KABC", L"no mark"}}), 0);
    EXPECT_FALSE(std::filesystem::exists(map)) << "removed, none written";
    EXPECT_EQ(setList("ATSC", {}), 0);
    EXPECT_FALSE(std::filesystem::exists(map));

    // No log file anywhere below the root.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root.path()))
        EXPECT_NE(entry.path().extension(), ".log") << entry.path();
}

TEST_F(NullGrabberTest, LineupFoldersAreOwnerOnlyWhateverTheUmask)
{
    // Under this umask a folder made with the usual 0777 would end up as 0755, so 0700 needs an
    // explicit mode. The old mask is restored before the first ASSERT, which could leave the
    // function while the process-wide mask is still changed.
    const mode_t before = ::umask(022);
    char atsc[8] = "ATSC";
    const int configured = fn(&Configure, "Configure")(atsc, 0);
    ::umask(before);
    ASSERT_EQ(configured, 0);
    const std::string guide = m_root.path() + "/ProgramData/Dorvane/KivTV";
    for (const std::string& folder : {guide, guide + "/Data", lineupFolder("ATSC")}) {
        struct stat st{};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
}

TEST(NullGuideFetcherModule, ExactlyTheThirteenExports)
{
    FILE* pipe = ::popen(("nm -D --defined-only '" + kModule + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> ours;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char kind = 0;
        char name[400] = {};
        // Skips the address, then reads the kind letter and the name; 399 leaves room for the
        // terminator. Only 'T', global code symbols, is counted, so weak symbols and data do not
        // disturb the comparison.
        if (std::sscanf(line, "%*s %c %399s", &kind, name) == 2 && kind == 'T')
            ours.insert(name);
    }
    ::pclose(pipe);
    const std::set<std::string> expected{"Configure", "update", "Scan", "AskAnt", "ShowDialogs",
                                         "IsUpdating", "getProvidersList", "setProvider", "getProvider",
                                         "setLoginInfo", "setChannelList", "getChannelRetrievalStatus",
                                         "cancelCurrentUpdate"};
    EXPECT_EQ(ours, expected);
}
