#include "StreamerTestSupport.h"

#include "TempRoot.h"

#include "kiv/streamer/PluginRegistry.h"

#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <dlfcn.h>
#include <sys/stat.h>

using namespace kiv::streamer;
using kiv::streamer::test::isMapped;
using kiv::streamer::test::LibraryLog;
using kiv::streamer::test::makePluginFolder;

namespace {

std::wstring wide(const std::string& text) { return kiv::platform::fileNameToWide(text); }

std::string pluginXml(const std::string& type, const std::string& name, const std::string& file)
{
    return "<plugins><plugin type=\"" + type + "\" name=\"" + name + "\" file=\"" + file + "\"/></plugins>";
}

/// The one record of folder's description.
std::unique_ptr<PluginLibrary> onlyRecord(const std::string& folder)
{
    PluginLibraryList list = loadPluginDescription(wide(folder));
    if (list.size() != 1) {
        for (PluginLibrary* record : list)
            delete record;
        return nullptr;
    }
    return std::unique_ptr<PluginLibrary>(list.front());
}

int liveInstances(PluginModule module)
{
    auto count = reinterpret_cast<int (*)()>(dlsym(module, "TestPluginLiveInstances"));
    return count ? count() : -1;
}

class PluginLoading : public ::testing::Test {
protected:
    TempRoot root;
};

} // namespace

TEST_F(PluginLoading, CreatesEachKindAndCountsItsModule)
{
    const std::string folder = root.path() + "/Good";
    makePluginFolder(folder,
                     "<p><a type=\"Input\" name=\"In\" file=\"good\"/><b type=\"Transcoder\" name=\"Tr\" file=\"good\"/>"
                     "<c type=\"Output\" name=\"Out\" file=\"good\"/></p>",
                     "good", "good");
    PluginLibraryList list = loadPluginDescription(wide(folder));
    ASSERT_EQ(list.size(), 3u);
    auto* input = dynamic_cast<InputPluginLibrary*>(list.front());
    auto* coder = dynamic_cast<TranscoderPluginLibrary*>(*std::next(list.begin()));
    auto* output = dynamic_cast<OutputPluginLibrary*>(list.back());
    ASSERT_TRUE(input && coder && output);

    ASSERT_EQ(input->create(), kPluginCreated);
    ASSERT_EQ(coder->create(), kPluginCreated);
    ASSERT_EQ(output->create(), kPluginCreated);
    PluginModule module = input->module;
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(coder->module, module);
    EXPECT_EQ(pluginModuleCount(module), 3);
    EXPECT_EQ(liveInstances(module), 3);
    uint64_t position = 0;
    EXPECT_EQ(input->getPlugin()->getPosition(position), PLUGIN_OK);
    EXPECT_EQ(position, 1234u);
    EXPECT_EQ(output->getPlugin()->getPort(), 8123);
    EXPECT_TRUE(isMapped(folder + "/good.so"));

    // A packet's share of the instance keeps it alive past its record.
    std::shared_ptr<InputPluginInterface> share = input->getPlugin();
    delete input;
    EXPECT_EQ(pluginModuleCount(module), 2);
    EXPECT_EQ(liveInstances(module), 3);
    share.reset();
    EXPECT_EQ(liveInstances(module), 2);
    delete coder;
    delete output;
    // Every record gone: the entry goes, the module stays loaded.
    EXPECT_EQ(pluginModuleCount(module), 0);
    EXPECT_EQ(liveInstances(module), 0);
    EXPECT_TRUE(isMapped(folder + "/good.so"));
}

TEST_F(PluginLoading, FailuresGive404Or2)
{
    LibraryLog log;
    struct Case {
        const char* what;
        std::string module; // test module copied in, empty: none
        std::string name;
        int result;
        const char* logged;
    };
    const Case cases[] = {
        {"missing module", "", "In", kPluginLoadFailed, "PluginLibrary::loadLibrary : load failed "},
        {"no factory", "nofactory", "In", kPluginFactoryFailed, "PluginLibrary::createInputPlugin : factory not found! "},
        {"factory returns null", "nullfactory", "In", kPluginFactoryFailed,
         "PluginLibrary::createInputPlugin : factory failed! "},
        {"factory does not know the name", "good", "unknown", kPluginFactoryFailed,
         "PluginLibrary::createInputPlugin : factory failed! "},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string folder = root.path() + "/case" + std::to_string(n++);
        makePluginFolder(folder, pluginXml("Input", c.name, "plugin"), c.module, "plugin");
        std::unique_ptr<PluginLibrary> record = onlyRecord(folder);
        ASSERT_TRUE(record) << c.what;
        auto* input = static_cast<InputPluginLibrary*>(record.get());
        EXPECT_EQ(input->create(), c.result) << c.what;
        EXPECT_FALSE(input->getPlugin()) << c.what;
        // Once loaded the module stays counted until the record goes.
        PluginModule module = record->module;
        EXPECT_EQ(module != nullptr, !c.module.empty()) << c.what;
        if (module) {
            EXPECT_EQ(pluginModuleCount(module), 1) << c.what;
        }
        record.reset();
        if (module) {
            EXPECT_EQ(pluginModuleCount(module), 0) << c.what;
        }
    }
    const std::string text = log.text();
    for (const Case& c : cases)
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.what;
    EXPECT_NE(text.find("Failed to load " + root.path() + "/case0/plugin.so: "), std::string::npos) << text;
}

TEST_F(PluginLoading, OnlyTheTvControlPluginIsUnloadedASecondAfterItsLastRecord)
{
    const std::string folder = root.path() + "/Tv";
    makePluginFolder(folder, pluginXml("Input", "tvcontrolsource", "TvControlSource"), "TvControlSource",
                     "TvControlSource");
    std::unique_ptr<PluginLibrary> first = onlyRecord(folder);
    std::unique_ptr<PluginLibrary> second = onlyRecord(folder);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(static_cast<InputPluginLibrary*>(first.get())->create(), kPluginCreated);
    ASSERT_EQ(static_cast<InputPluginLibrary*>(second.get())->create(), kPluginCreated);
    EXPECT_EQ(pluginModuleCount(first->module), 2);

    auto started = std::chrono::steady_clock::now();
    first.reset();
    EXPECT_TRUE(isMapped(folder + "/TvControlSource.so")); // a record is left
    second.reset();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
    EXPECT_FALSE(isMapped(folder + "/TvControlSource.so"));
}

// Modules run with the process's rights: one that others can change, or
// that lies in such a folder, is never mapped.
TEST_F(PluginLoading, ModulesOthersCanChangeAreSkipped)
{
    LibraryLog log;
    const std::string open = root.path() + "/Open";
    makePluginFolder(open, pluginXml("Input", "A", "good"), "good", "good");
    chmod(open.c_str(), 0770);
    const std::string writable = root.path() + "/Writable";
    makePluginFolder(writable, pluginXml("Input", "B", "good"), "good", "good");
    chmod((writable + "/good.so").c_str(), 0775);
    const std::string leading = root.path() + "/Leading";
    makePluginFolder(leading, pluginXml("Input", "C", "../Open/good"));
    const std::string linked = root.path() + "/Linked";
    makePluginFolder(linked, pluginXml("Input", "D", "good"));
    std::filesystem::create_symlink(writable + "/good.so", linked + "/good.so");

    setPluginsFolder(root.path().c_str());
    PluginLibraryList list = findPluginLibraries(PLUGIN_TYPE_INPUT);
    setPluginsFolder("");
    ASSERT_EQ(list.size(), 4u);
    for (PluginLibrary* record : list) {
        EXPECT_EQ(static_cast<InputPluginLibrary*>(record)->create(), kPluginLoadFailed) << record->libraryPath.c_str();
        EXPECT_EQ(record->module, nullptr);
        delete record;
    }
    EXPECT_FALSE(isMapped(open + "/good.so"));
    EXPECT_FALSE(isMapped(writable + "/good.so"));
    const std::string text = log.text();
    EXPECT_NE(text.find("Skipped plug-in " + open + "/good.so"), std::string::npos) << text;
    EXPECT_NE(text.find("Skipped plug-in " + writable + "/good.so"), std::string::npos) << text;
    EXPECT_NE(text.find("WARN"), std::string::npos) << text;
}
