/*
 * Writes widget folders to a temporary directory, loads them and checks which ones survive and how
 * a loaded plug-in answers. ZumletFolder and descriptor() make the input; loadZumletsFrom() turns
 * it into a map of drivers by id, and loadZumletDescriptor() handles a single folder. The drivers
 * keep the plug-in code mapped, so the tests also check that the code goes away with them.
 */
#include "kiv/zumlet/ZumletContentWriter.h"
#include "kiv/zumlet/ZumletLoader.h"
#include "kiv/zumlet/ZumletUrlImpl.h"
#include "kiv/zumlet/ZumletBinaryImpl.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"
#include "kiv/streamer/PluginLibrary.h"

#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <filesystem>
#include <fstream>

using namespace kiv::zumlet;
namespace fs = std::filesystem;

namespace {

// Lays out the "Zumlets" directory under a root that must already exist, as only one level is
// created. It removes nothing itself.
class ZumletFolder {
public:
    explicit ZumletFolder(const TempRoot& root) : path(root.path() + "/Zumlets") { fs::create_directory(path); }

    /// A widget folder with descriptor and, unless code is null, a copy of
    /// the plug-in code as file + ".so".
    std::string add(const std::string& folder, const std::string& descriptor, const char* code = KIV_ZUMLET_ECHO,
                    const std::string& file = "echo")
    {
        // A folder may be added again: its descriptor is rewritten and its code overwritten, where
        // a plain copy_file would throw on an existing target. With null code, a library copied
        // there earlier stays.
        const std::string dir = path + "/" + folder;
        fs::create_directories(dir);
        std::ofstream(dir + "/zumlet.xml") << descriptor;
        if (code)
            fs::copy_file(code, dir + "/" + file + ".so", fs::copy_options::overwrite_existing);
        return dir;
    }

    std::string path;
};

// The values are pasted in unescaped, so they must be fit for an XML attribute. file is given
// without ".so": "echo" stands for echo.so.
std::string descriptor(const std::string& id, const std::string& file = "echo", const std::string& name = "Echo")
{
    return "<zumlet apiVersion=\"1.0\" id=\"" + id + "\" name=\"" + name + "\" file=\"" + file +
           "\" settingsUrl=\"settings\"><video/></zumlet>";
}

} // namespace

// The widgets that load and open are kept by id, in name order of their
// folders (a later duplicate wins); every broken one is skipped alone.
TEST(ZumletLoader, LoadsGoodWidgetsAndSkipsBrokenOnes)
{
    TempRoot root;
    ZumletFolder zumlets(root);
    zumlets.add("a-first", descriptor("echo", "echo", "First"));
    zumlets.add("b-second", descriptor("echo", "echo", "Second"));
    zumlets.add("c-other", descriptor("other"));
    zumlets.add(".hidden", descriptor("hidden"));
    // This folder and the next few still get a working copy of the plug-in, so the descriptor
    // alone is what keeps them out.
    zumlets.add("d-notxml", "<zumlet id=\"broken\"");
    zumlets.add("e-root", "<widget id=\"wrongroot\" file=\"echo\"/>");
    zumlets.add("f-noid", "<zumlet file=\"echo\"/>");
    zumlets.add("g-badid", descriptor("../escape"));
    zumlets.add("h-nofactory", descriptor("nofactory"), KIV_ZUMLET_NOFACTORY);
    zumlets.add("i-refuses", descriptor("refuses"));
    zumlets.add("j-missing", descriptor("missing", "absent"), nullptr);
    zumlets.add("k-dll", descriptor("dll", "echo.dll"));
    // The library here is echo.LUA.so, and "upper" is expected to load: the capital ending is
    // taken as part of a plug-in's name.
    zumlets.add("l-upper", descriptor("upper", "echo.LUA"), KIV_ZUMLET_ECHO, "echo.LUA");
    zumlets.add("m-script", descriptor("script", "main.lua"), nullptr);
    std::ofstream(zumlets.path + "/plainfile") << "not a folder";

    const ZumletMap loaded = loadZumletsFrom(zumlets.path);
    std::vector<std::string> ids;
    for (const auto& entry : loaded)
        ids.push_back(entry.first);
    EXPECT_EQ(ids, (std::vector<std::string>{"echo", "other", "upper"}));
    // Widgets that were dropped left no code behind.
    const std::string maps = readFileBytes("/proc/self/maps");
    // The maps file lists the path of each file mapped into this process. As every widget has its
    // own copy of the library, the path tells whose code is still loaded.
    for (const char* dropped : {"/a-first/", "/h-nofactory/", "/i-refuses/"})
        EXPECT_EQ(maps.find(zumlets.path + dropped), std::string::npos) << dropped;
    EXPECT_NE(maps.find(zumlets.path + "/b-second/"), std::string::npos);
    const auto& echo = *loaded.at("echo");
    EXPECT_EQ(echo.name(), L"Second");
    EXPECT_EQ(echo.apiVersion(), L"1.0");
    EXPECT_EQ(echo.settingsUrl(), L"settings");
    EXPECT_EQ(echo.filePath(), kiv::platform::fileNameToWide(zumlets.path + "/b-second/echo"));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(QString::fromStdWString(echo.descriptor())));
    EXPECT_EQ(document.documentElement().attribute("apiVersion"), "1.0");
    EXPECT_FALSE(document.documentElement().firstChildElement("video").isNull());

    EXPECT_TRUE(loadZumletsFrom(root.path() + "/none").empty());
}

// A loaded plug-in answers through its driver with pages of the runtime's
// factory, reads the settings it was opened with, and is unloaded with its
// driver.
TEST(ZumletLoader, DriverServesThePlugin)
{
    TempRoot root;
    ZumletFolder zumlets(root);
    zumlets.add("one", descriptor("echo"));
    SettingsManager("echo").write("greeting", "hello");
    // Declared outside the block so that the module can still be looked up after its driver is
    // gone.
    void* module = nullptr;
    {
        // Owns the drivers until the block ends. page and binary are declared later and so
        // destroyed earlier, while the plug-in is still loaded.
        ZumletMap loaded = loadZumletsFrom(zumlets.path);
        ASSERT_EQ(loaded.count("echo"), 1u);
        ZumletDriver& driver = *loaded.at("echo");
        module = driver.module();
        EXPECT_EQ(kiv::streamer::pluginModuleCount(module), 1);
        EXPECT_STREQ(driver.settings().read("opened"), "yes");

        // Shows that the query is decoded exactly once: "%25" becomes "%", so q is "a%41", while a
        // second pass would make it "aA". The item's url keeps the text as it was given.
        ZumletUrlImpl url(L"/shows?q=a%2541");
        std::unique_ptr<ZumletContent> page(driver.getContent(&url));
        ASSERT_NE(page, nullptr);
        QDomDocument document;
        ASSERT_TRUE(document.setContent(QString::fromStdString(ZumletContentWriter().write("echo", page.get()))));
        const QDomElement item = document.documentElement().firstChildElement("item");
        EXPECT_EQ(item.attribute("id"), "/shows");
        EXPECT_EQ(item.attribute("url"), "/shows?q=a%2541");
        std::map<QString, QString> fields;
        for (QDomElement f = item.firstChildElement("field"); !f.isNull(); f = f.nextSiblingElement("field"))
            fields[f.attribute("name")] = f.text();
        EXPECT_EQ(fields["title"], "a%41");
        EXPECT_EQ(fields["subTitle"], "hello");
        EXPECT_EQ(fields["thumbnailUrl"], "zumletBinary://echo/thumb");

        std::unique_ptr<ZumletBinary> binary(driver.getBinary(&url));
        // bytes only borrows from binary. The cast gives null for no answer or for another class,
        // and the assertion then stops the test before it is used.
        auto* bytes = dynamic_cast<ZumletBinaryImpl*>(binary.get());
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::string(bytes->bytes.begin(), bytes->bytes.end()), "/shows");
        EXPECT_EQ(bytes->mimeType, "text/plain");
    }
    EXPECT_EQ(kiv::streamer::pluginModuleCount(module), 0);
}

// The code file must stay inside the widget's folder.
TEST(ZumletLoader, RefusesCodeOutsideTheWidgetFolder)
{
    TempRoot root;
    ZumletFolder zumlets(root);
    // A real plug-in, so that its place and not its content is the ground for refusal.
    fs::copy_file(KIV_ZUMLET_ECHO, root.path() + "/outside.so");
    // The name "inner" looks harmless, but inner.so is a link that leads out of the folder, so
    // checking the name alone would not catch it.
    const std::string linked = zumlets.add("link", descriptor("link", "inner"), nullptr);
    fs::create_symlink(root.path() + "/outside.so", linked + "/inner.so");
    // From Zumlets/w, "../../outside" reaches outside.so in the root, and "sub/../../x" enters a
    // subfolder first but ends at Zumlets/x.
    for (const std::string& file : {root.path() + "/outside", std::string("../../outside"), std::string("sub/../../x")}) {
        const std::string dir = zumlets.add("w", descriptor("w", file), nullptr);
        EXPECT_EQ(loadZumletDescriptor(dir), nullptr) << file;
    }
    EXPECT_EQ(loadZumletDescriptor(linked), nullptr);
    // A subfolder is allowed. No code is copied here and the result is still not null, so a
    // missing library is not what made the descriptors above fail.
    EXPECT_NE(loadZumletDescriptor(zumlets.add("fine", descriptor("fine", "sub/echo"), nullptr)), nullptr);
}

TEST(ZumletLoader, WidgetFolderIsBesideTheProgram)
{
    const std::string program = kiv::platform::executablePath();
    EXPECT_EQ(zumletFolder(), program.substr(0, program.rfind('/')) + "/Zumlets");
}
