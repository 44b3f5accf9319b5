#include "StreamerTestSupport.h"

#include "TempRoot.h"

#include "kiv/streamer/PluginRegistry.h"

#include "kiv/foundation/CRegistry.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

using namespace kiv::streamer;
using kiv::streamer::test::LibraryLog;
using kiv::streamer::test::makePluginFolder;
using kiv::streamer::test::writeTextFile;

namespace {

/// Owns the records of a list for a test.
struct Records {
    explicit Records(PluginLibraryList list) : list(std::move(list)) {}
    ~Records()
    {
        for (PluginLibrary* record : list)
            delete record;
    }
    std::vector<std::wstring> names() const
    {
        std::vector<std::wstring> out;
        for (PluginLibrary* record : list)
            out.push_back(record->name);
        return out;
    }
    PluginLibraryList list;
};

std::wstring wide(const std::string& text) { return kiv::platform::fileNameToWide(text); }

int kivreg(const std::string& args)
{
    const std::string command = binDir() + "/kivreg " + args + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

const char* const kTwoKinds = R"(<?xml version="1.0" encoding="UTF-8"?>
<plugins>
  <plugin type="input" name="Reader" file="reader" version="1.2">
    <inputCapabilities>
      <Protocols><p>file://</p><p>HTTP://</p></Protocols>
      <formats><f>avi</f></formats>
      <formats><f>mkv</f><f></f><f>mp4</f></formats>
      <AUDIOCODECS><c>*</c></AUDIOCODECS>
      <codecs><c>ignored</c></codecs>
    </inputCapabilities>
    <InputCapabilities><formats><f>wrong case, ignored</f></formats></InputCapabilities>
    <extraCapabilities><e>demuxer</e><e/><e>Recording</e></extraCapabilities>
    <notes><extraCapabilities><e>nested, ignored</e></extraCapabilities></notes>
  </plugin>
  <plugin type="Transcoder" name="Coder" file="coder">
    <outputCapabilities><videoCodecs><c>h264</c></videoCodecs></outputCapabilities>
  </plugin>
</plugins>
)";

} // namespace

TEST(PluginDescription, ReadsEveryPluginElementWithItsLists)
{
    TempRoot root;
    const std::string folder = makePluginFolder(root.path() + "/Reader", kTwoKinds);
    Records records(loadPluginDescription(wide(folder)));
    ASSERT_EQ(records.list.size(), 2u);
    PluginLibrary* input = records.list.front();
    PluginLibrary* coder = records.list.back();

    EXPECT_EQ(input->type, PLUGIN_TYPE_INPUT);
    EXPECT_NE(dynamic_cast<InputPluginLibrary*>(input), nullptr);
    EXPECT_EQ(input->name, L"Reader");
    EXPECT_EQ(input->folder, wide(folder));
    EXPECT_EQ(input->libraryPath, wide(folder + "/reader"));
    EXPECT_EQ(input->version, L"1.2");
    using L = std::list<std::wstring>;
    EXPECT_EQ(input->inputCapabilities.protocols, (L{L"file://", L"HTTP://"}));
    EXPECT_EQ(input->inputCapabilities.formats, (L{L"mkv", L"mp4"})); // the second list replaced the first
    EXPECT_EQ(input->inputCapabilities.audioCodecs, (L{L"*"}));
    EXPECT_TRUE(input->inputCapabilities.videoCodecs.empty());
    EXPECT_TRUE(input->outputCapabilities.formats.empty());
    EXPECT_EQ(input->extraCapabilities, (L{L"demuxer", L"Recording"}));

    EXPECT_EQ(coder->type, PLUGIN_TYPE_TRANSCODER);
    EXPECT_NE(dynamic_cast<TranscoderPluginLibrary*>(coder), nullptr);
    EXPECT_EQ(coder->outputCapabilities.videoCodecs, (L{L"h264"}));
    EXPECT_TRUE(coder->version.empty()); // a missing attribute leaves the field empty
}

TEST(PluginDescription, BadFilesGiveNoPluginsAndBadTypesAreSkipped)
{
    TempRoot root;
    LibraryLog log;
    std::string huge = "<plugins>";
    while (huge.size() <= kMaxPluginDescriptionBytes)
        huge += R"(<plugin type="Input" name="Big" file="big"/>)";
    huge += "</plugins>";
    std::string deep;
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    struct Case {
        const char* what;
        std::string xml;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {"malformed", "<plugins><plugin type=\"Input\" name=\"A\"></plugins>", {}},
        {"empty", "", {}},
        {"no root element", "<?xml version=\"1.0\"?><!-- nothing -->", {}},
        {"larger than the limit", huge, {}},
        {"nested deeper than any description", deep, {}},
        {"wrong and missing types", R"(<p><x type="Filter" name="A"/><x name="B"/><x type="OUTPUT" name="C"/></p>)",
         {L"C"}},
        // Lead bytes without their continuation at the end: the reader must
        // not step past the text.
        {"cut multi-byte sequences", "<p><x type=\"Input\" name=\"A<?xml versi\xce\xceo\xcen\xce", {}},
    };
    int folder = 0;
    for (const Case& c : cases) {
        const std::string path = makePluginFolder(root.path() + "/p" + std::to_string(folder++), c.xml);
        Records records(loadPluginDescription(wide(path)));
        EXPECT_EQ(records.names(), c.names) << c.what;
    }
    Records none(loadPluginDescription(wide(root.path() + "/missing")));
    EXPECT_TRUE(none.list.empty());

    const std::string text = log.text();
    EXPECT_NE(text.find("Invalid plugin type Filter"), std::string::npos);
    // The missing type is named as an empty text.
    EXPECT_NE(text.find("Invalid plugin type \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Big"), std::string::npos);
}

TEST(PluginFolders, ScanSortedNonHiddenSubFoldersOfTheKind)
{
    TempRoot root;
    const std::string plugins = root.path() + "/work/Plugins";
    makePluginFolder(plugins + "/b", kTwoKinds);
    makePluginFolder(plugins + "/a", R"(<p><x type="Input" name="First" file="first"/></p>)");
    makePluginFolder(plugins + "/.hidden", R"(<p><x type="Input" name="Hidden" file="h"/></p>)");
    makePluginFolder(plugins + "/c", "not xml");
    writeTextFile(plugins + "/plugin.xml", R"(<p><x type="Input" name="NotAFolder" file="n"/></p>)");

    setPluginsFolder("");
    // Without KSCWorkingDirectory the program's own folder is the working
    // directory; it has no plug-ins.
    const std::string program = kiv::platform::executablePath();
    EXPECT_EQ(getStreamerWorkingDirectory(), wide(program.substr(0, program.rfind('/'))));

    ASSERT_TRUE(CRegistry::getInstance()->setString(L"Software\\Dorvane\\Kiv\\KivStreamer", L"KSCWorkingDirectory",
                                                    wide(root.path() + "/work")));
    EXPECT_EQ(Records(findPluginLibraries(PLUGIN_TYPE_INPUT)).names(), (std::vector<std::wstring>{L"First", L"Reader"}));
    EXPECT_EQ(Records(findPluginLibraries(PLUGIN_TYPE_TRANSCODER)).names(), (std::vector<std::wstring>{L"Coder"}));
    EXPECT_TRUE(Records(findPluginLibraries(PLUGIN_TYPE_OUTPUT)).list.empty());

    // The override is scanned itself, without "/Plugins".
    setPluginsFolder((plugins + "/b/..").c_str());
    EXPECT_EQ(Records(findPluginLibraries(PLUGIN_TYPE_INPUT)).names().size(), 2u);
    setPluginsFolder(plugins.c_str());
    EXPECT_EQ(Records(findPluginLibraries(PLUGIN_TYPE_INPUT)).names().size(), 2u);
    // The working directory itself as override: its only sub-folder is the
    // plug-ins folder, whose own description now counts.
    setPluginsFolder((root.path() + "/work").c_str());
    EXPECT_EQ(Records(findPluginLibraries(PLUGIN_TYPE_INPUT)).names(), (std::vector<std::wstring>{L"NotAFolder"}));
    setPluginsFolder((root.path() + "/nowhere").c_str());
    EXPECT_TRUE(Records(findPluginLibraries(PLUGIN_TYPE_INPUT)).list.empty());
    setPluginsFolder("");
}

TEST(PluginRanking, RegistryRanksThenFolderOrder)
{
    TempRoot root;
    ASSERT_FALSE(binDir().empty());
    const std::string key = "'Software\\Dorvane\\Kiv\\KivStreamer\\Input'";
    struct Plugin {
        const char* name;
        const char* rank; // kivreg's value arguments; null: no value
    };
    struct Case {
        const char* what;
        std::vector<Plugin> plugins; // in folder order
        std::vector<std::wstring> order;
    };
    const Case cases[] = {
        {"duplicate, missing and 0",
         {{"A", "--dword 5"}, {"B", "--dword 2"}, {"C", nullptr}, {"D", "--dword 2"}, {"E", "--dword 0"}},
         {L"B", L"A", L"C", L"D", L"E"}},
        {"negative and non-DWORD values are unranked; gaps do not matter",
         {{"F", "--dword -1"}, {"G", "--string 12"}, {"H", "--dword 70"}, {"I", "--dword 3"}},
         {L"I", L"H", L"F", L"G"}},
    };
    for (const Case& c : cases) {
        PluginLibraryList list;
        for (const Plugin& p : c.plugins) {
            auto* record = new InputPluginLibrary(L"/x");
            record->name = wide(p.name);
            list.push_back(record);
            if (p.rank) {
                ASSERT_EQ(kivreg("set " + key + " " + p.name + " " + p.rank), 0) << p.name;
            }
        }
        Records ranked(rankPluginLibraries(list));
        EXPECT_EQ(ranked.names(), c.order) << c.what;
    }

    // A transcoder record reads its own key: the input ranks do not apply.
    auto* coder = new TranscoderPluginLibrary(L"/x");
    coder->name = L"A";
    EXPECT_EQ(coder->readRegistryRank(), -1);
    ASSERT_EQ(kivreg("set 'Software\\Dorvane\\Kiv\\KivStreamer\\Transcoder' A --dword 1"), 0);
    EXPECT_EQ(coder->readRegistryRank(), 1);

    // Groups: the wildcard group comes last whatever its ranks.
    auto* exact = new InputPluginLibrary(L"/x");
    exact->name = L"A"; // rank 5
    auto* wildcard = new InputPluginLibrary(L"/x");
    wildcard->name = L"B"; // rank 2
    auto* exact2 = new InputPluginLibrary(L"/x");
    exact2->name = L"I"; // rank 3
    Records grouped(rankPluginGroups({exact, exact2}, {wildcard}));
    EXPECT_EQ(grouped.names(), (std::vector<std::wstring>{L"I", L"A", L"B"}));
    delete coder;
}
