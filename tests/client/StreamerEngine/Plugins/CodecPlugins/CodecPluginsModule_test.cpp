// The built codec plug-in module as the registry loads it: its two
// factories, its exported symbols and its description file.
#include "kiv/streamer/InputPluginInterface.h"
#include "kiv/streamer/PluginLibrary.h"
#include "kiv/streamer/PluginRegistry.h"
#include "kiv/streamer/TranscoderPluginInterface.h"

#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>

using kiv::streamer::InputPluginInterface;
using kiv::streamer::TranscoderPluginInterface;

namespace {

// Folder of the built module and its description file, passed in by the build.
const std::string kFolder = KIV_CODECPLUGINS_FOLDER;

// Owns the library handle for one test. Objects made by the factories run code from the library,
// so they must be destroyed before this is; the tests declare it first for that reason.
class Module {
public:
    // RTLD_NOW resolves the functions at load time, so an undefined one makes loaded() false
    // instead of failing at a later call.
    Module() : m_handle(dlopen((kFolder + "/CodecPlugins.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~Module()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    bool loaded() const { return m_handle != nullptr; }
    InputPluginInterface* input(const char* name)
    {
        // A missing factory gives null here, just as a refused name does, and the caller owns what
        // is returned.
        auto f = reinterpret_cast<InputPluginInterface* (*)(const char*)>(dlsym(m_handle, "InputPluginFactory"));
        return f ? f(name) : nullptr;
    }
    TranscoderPluginInterface* transcoder(const char* name)
    {
        auto f = reinterpret_cast<TranscoderPluginInterface* (*)(const char*)>(dlsym(m_handle, "TranscoderPluginFactory"));
        return f ? f(name) : nullptr;
    }

private:
    void* m_handle;
};

} // namespace

TEST(CodecPluginsModule, TranscoderNamesAreExact)
{
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    // The refused names differ from good ones by case, a leading or trailing space or an extra
    // letter, so a loose or prefix comparison would show up. The input's name is refused here too.
    const struct {
        const char* name;
        bool made;
    } cases[] = {
        {"FFMpegDecoder", true},         {"FFMpegDemuxer", true},   {"FFMpegEncoder", true},
        {"FFMpegAudioResampler", true},  {"ffmpegdecoder", false},  {"FFMpegDecoder ", false},
        {" FFMpegDecoder", false},       {"FFMPEGENCODER", false},  {"FFMpegInput", false},
        {"", false},                     {"FFMpegEncoderX", false},
    };
    for (const auto& c : cases) {
        // The first object is still alive when the second is made, so different addresses prove
        // that the factory shares no instance.
        std::unique_ptr<TranscoderPluginInterface> a(module.transcoder(c.name));
        EXPECT_EQ(a != nullptr, c.made) << '"' << c.name << '"';
        if (c.made) {
            std::unique_ptr<TranscoderPluginInterface> b(module.transcoder(c.name));
            EXPECT_NE(a.get(), b.get()) << c.name;
        }
    }
}

TEST(CodecPluginsModule, AnyInputNameGivesANewInput)
{
    Module module;
    ASSERT_TRUE(module.loaded()) << dlerror();
    // The objects are kept until the end, because a freed address could be handed out again and
    // look like a repeat. The name that occurs twice must also give two inputs.
    std::set<InputPluginInterface*> made;
    for (const char* name : {"FFMpegInput", "", "anything", "FFMpegInput"}) {
        InputPluginInterface* p = module.input(name);
        ASSERT_NE(p, nullptr) << '"' << name << '"';
        EXPECT_TRUE(made.insert(p).second);
    }
    for (InputPluginInterface* p : made)
        delete p;
}

TEST(CodecPluginsModule, ExportsOnlyTheTwoFactories)
{
    int status = 0;
    const std::string out = codectest::runCommand("nm -D --defined-only '" + kFolder + "/CodecPlugins.so'", &status);
    ASSERT_EQ(status, 0) << out;
    std::set<std::string> names;
    std::istringstream lines(out);
    std::string address, type, name;
    // Each line has three columns. Leaving out undefined symbols matters here, as they have no
    // address and would shift the columns.
    while (lines >> address >> type >> name)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"InputPluginFactory", "TranscoderPluginFactory"}));
}

TEST(CodecPluginsModule, DescriptionListsThePluginsAndTheirRoles)
{
    // Widens the path character by character, which is right for an ASCII folder name.
    kiv::streamer::PluginLibraryList records = kiv::streamer::loadPluginDescription(
        std::wstring(kFolder.begin(), kFolder.end()));
    std::map<std::wstring, std::pair<int, std::list<std::wstring>>> byName;
    for (kiv::streamer::PluginLibrary* r : records) {
        byName[r->name] = {r->type, r->extraCapabilities};
        // The records belong to the caller, so each is deleted once its type and capabilities are
        // copied.
        delete r;
    }
    // One input and four transcoders. The size is checked before the lookups because operator[]
    // adds an empty entry for a missing name.
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName[L"FFMpegInput"].first, kiv::streamer::PLUGIN_TYPE_INPUT);
    const std::map<std::wstring, std::list<std::wstring>> roles = {
        {L"FFMpegDemuxer", {L"demuxer"}},
        {L"FFMpegDecoder", {L"decoder", L"rescale"}},
        {L"FFMpegAudioResampler", {L"audioResampler"}},
        {L"FFMpegEncoder", {}},
    };
    // Capabilities are compared as lists, so their order counts: "decoder" before "rescale". The
    // encoder must have none.
    for (const auto& [name, expected] : roles) {
        EXPECT_EQ(byName[name].first, kiv::streamer::PLUGIN_TYPE_TRANSCODER) << std::string(name.begin(), name.end());
        EXPECT_EQ(byName[name].second, expected) << std::string(name.begin(), name.end());
    }
}
