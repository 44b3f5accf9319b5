// Lua widgets through their scripting interface: the sample widgets under
// widgets/ build every page kind, keep state and settings, and fetch with
// getUrl from a local HTTP server within bounds.
#include "kiv/zumlet/LuaZumletInterface.h"
#include "kiv/zumlet/SettingsManager.h"
#include "kiv/zumlet/ZumletContentFactoryImpl.h"
#include "kiv/zumlet/ZumletContentWriter.h"
#include "kiv/zumlet/ZumletUrlImpl.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/FolderId.h"
#include "kiv/platform/Text.h"

#include "TempRoot.h"
#include "ZumletTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <memory>
#include <unistd.h>

using namespace kiv::zumlet;

namespace {

/// The request threads of getUrl need an application object.
void ensureApplication()
{
    static int argc = 1;
    static char name[] = "zumlets_lua_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

/// One sample widget opened on its own, as its driver would.
class Widget {
public:
    Widget(const TempRoot& root, const std::string& folder, LuaZumletInterface::FetchLimits limits = {})
        : m_settings(folder), m_factory(folder)
    {
        copySampleWidgets(folder, root.path() + "/widgets");
        m_lua = std::make_unique<LuaZumletInterface>(root.path() + "/widgets/" + folder + "/main.lua", limits);
        m_ok = m_lua->open(&m_settings);
    }
    /// A widget where it lies, under the id id.
    Widget(const std::string& script, const std::string& id) : m_settings(id), m_factory(id)
    {
        m_lua = std::make_unique<LuaZumletInterface>(script, LuaZumletInterface::FetchLimits{});
        m_ok = m_lua->open(&m_settings);
    }

    bool opened() const { return m_ok; }
    /// The page for url as an outline; "null" when there is none.
    std::string page(const std::string& url)
    {
        ZumletUrlImpl request(kiv::platform::utf8ToWide(url));
        std::unique_ptr<ZumletContent> content(m_lua->getContent(&request, &m_factory));
        return content ? pageOutline(ZumletContentWriter().write(m_factory.zumletId(), content.get())) : "null";
    }

private:
    SettingsManager m_settings;
    ZumletContentFactoryImpl m_factory;
    std::unique_ptr<LuaZumletInterface> m_lua;
    bool m_ok{false};
};

/// Log lines are written by a thread of their own: read again for a while.
bool logShows(const std::string& root, const std::string& text)
{
    for (int i = 0; i < 150; ++i) {
        if (readFileBytes(root + "/ProgramData/Dorvane/Logs/zumlets_lua.log").find(text) != std::string::npos)
            return true;
        ::usleep(20000);
    }
    return false;
}

std::string message(const std::string& title, const std::string& text)
{
    return "zumletContent(type=message,zumletId=fetcher)[message(display=page,title=" + title + ",type=info)[\"" +
           text + "\"]]";
}

} // namespace

// Each page kind with every method, the wrong argument counts that add
// nothing, the last built page winning, and modules found beside the script.
TEST(LuaZumlet, BuildsEveryPageKind)
{
    TempRoot root;
    Widget widget(root, "pages");
    ASSERT_TRUE(widget.opened());
    const struct {
        const char* url;
        const char* outline;
    } cases[] = {
        {"/list",
         "zumletContent(type=list,view=grid,zumletId=pages)[group(title=Shows,url=/shows) "
         "item(id=a1,url=/a1)[field(name=mediaType)[\"audio\"] field(name=title)[\"Song\"] "
         "field(name=duration)[\"10\"]] "
         "item(id=v1,url=/v1)[field(name=mediaType)[\"video\"] field(name=title)[\"Film\"] "
         "field(name=thumbnailUrl)[\"/thumb\"] field(name=subTitle)[\"Sub\"] field(name=description)[\"About\"] "
         "field(name=isRecordable)[\"true\"] field(name=duration)[\"90\"]] "
         "item(id=p1,url=/p1)[field(name=mediaType)[\"photo\"] field(name=title)[\"Photo\"]] "
         "menu()[option(url=/)[\"Back\"]]]"},
        {"/message",
         "zumletContent(type=message,zumletId=pages)[message(display=page,title=Page message,type=question)"
         "[\"Sure?\"] button(action=/yes)[\"Yes\"]]"},
        {"/stream", "zumletContent(type=stream,zumletId=pages)[item(url=http://127.0.0.1/live)"
                    "[field(name=mediaType)[\"video\"] field(name=title)[\"Live\"] field(name=duration)[\"0\"]]]"},
        {"/form", "zumletContent(type=form,zumletId=pages)[text()[\"Log in\"] "
                  "input(name=user,type=text,value=)[\"User\"] input(name=password,type=password,value=)"
                  "[\"Password\"]]"},
        {"/redirect", "zumletContent(type=redirect,zumletId=pages)[url()[\"/list\"]]"},
        {"/twice", "zumletContent(type=message,zumletId=pages)[message(display=page,title=second,type=info)"
                   "[\"wins\"]]"},
        {"/wrong", "null"},
        {"/nothing", "null"},
        {"/unknown", "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(widget.page(c.url), c.outline) << c.url;
}

// Objects live for one request: one kept in a global and returned later is no
// page, and using it fails that request. Script errors, a script that does
// not parse and one without getContent give no page, print the runtime's line
// and log Lua's own message; the interpreter keeps its globals and serves on.
TEST(LuaZumlet, FailuresGiveNoPageAndAreLogged)
{
    TempRoot root;
    auto logger = std::make_shared<CBBLog>(L"zumlets_lua.log", false, 0x80000);
    setModuleLogger(logger);
    Widget pages(root, "pages");
    Widget broken(root, "broken");
    Widget noEntry(root, "nogetcontent");
    // A script that fails still leaves a widget whose requests fail.
    EXPECT_TRUE(broken.opened());
    EXPECT_TRUE(noEntry.opened());

    EXPECT_NE(pages.page("/keep"), "null");
    const struct {
        Widget* widget;
        const char* url;
        const char* logged; // Lua's message, or null when nothing fails
    } cases[] = {
        {&pages, "/returnkept", nullptr},
        {&pages, "/usekept", "LuaZumletContentList object used outside the request that made it"},
        {&pages, "/error", "widget failed on purpose"},
        {&pages, "/badself", "LuaZumletContentList expected"},
        {&broken, "/list", "expected near 'return'"},
        {&noEntry, "/list", "attempt to call a nil value"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.widget->page(c.url), "null") << c.url;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find("error calling lua.test\n") != std::string::npos, c.logged != nullptr) << c.url;
        if (c.logged) {
            EXPECT_TRUE(logShows(root.path(), c.logged)) << c.logged;
        }
    }
    // State kept by the script itself survives between requests and errors.
    EXPECT_EQ(pages.page("/calls"),
              "zumletContent(type=message,zumletId=pages)[message(display=page,title=calls,type=info)[\"1\"]]");
    EXPECT_EQ(pages.page("/calls"),
              "zumletContent(type=message,zumletId=pages)[message(display=page,title=calls,type=info)[\"2\"]]");
    setModuleLogger(nullptr);
}

// readSetting of an unset key is nil; writeSetting stores and rewrites the
// widget's settings file; a wrong count stores nothing.
TEST(LuaZumlet, SettingsPersist)
{
    TempRoot root;
    {
        Widget widget(root, "pages");
        EXPECT_EQ(widget.page("/settings"), "zumletContent(type=message,zumletId=pages)"
                                            "[message(display=page,title=nil/nil,type=info)[\"1\"]]");
        EXPECT_EQ(widget.page("/settings"), "zumletContent(type=message,zumletId=pages)"
                                            "[message(display=page,title=1/nil,type=info)[\"2\"]]");
    }
    SettingsManager reread("pages");
    ASSERT_NE(reread.read("count"), nullptr);
    EXPECT_STREQ(reread.read("count"), "2");
    EXPECT_EQ(reread.read("ignored"), nullptr);
}

// getUrl: the body up to its first zero byte, redirects followed within the
// bound; a redirect loop, a server that never answers, a body over the cap,
// an error status and other schemes give nothing, and always within the
// time-out. Without an argument it gives nothing.
TEST(LuaZumlet, GetUrlIsBounded)
{
    ensureApplication();
    TempRoot root;
    HttpFixture http;
    ASSERT_NE(http.port(), 0) << "python3 http.server did not start";
    LuaZumletInterface::FetchLimits limits;
    limits.timeoutMs = 1500;
    limits.maxBytes = 1024;
    Widget widget(root, "fetcher", limits);
    ASSERT_TRUE(widget.opened());
    const std::string port = std::to_string(http.port());
    const struct {
        std::string target;
        const char* body;
    } cases[] = {
        {http.url("/body"), "before"},
        {"127.0.0.1:" + port + "/body", "before"},
        {http.url("/hop"), "before"},
        {http.url("/loop"), "nothing"},
        {http.url("/hang"), "nothing"},
        {http.url("/big"), "nothing"},
        {http.url("/missing"), "nothing"},
        {http.url("/file"), "nothing"},
        {"file:///etc/hostname", "nothing"},
        {"ftp://127.0.0.1:" + port + "/body", "nothing"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(widget.page("/fetch?u=" + QUrl::toPercentEncoding(QString::fromStdString(c.target)).toStdString()),
                  message("nil", c.body))
            << c.target;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.target;
    }
}

// The widget that ships in bin/Zumlets: its pictures are files of its own
// folder, wherever that lies, a page follows its URL parameter (and the
// pages it links end), and the view
// chosen on its settings form is kept for the first page.
TEST(LuaZumlet, ShippedWidgetTour)
{
    TempRoot root;
    // Installed under a folder whose name holds every sign that a file's
    // identifier writes otherwise.
    const std::string folder = root.path() + "/a b+c%d|e*f>g<h.i/tour";
    std::filesystem::create_directories(folder);
    std::filesystem::copy(KIV_ZUMLET_SHIPPED, folder, std::filesystem::copy_options::recursive);
    Widget tour(folder + "/main.lua", "tour");
    ASSERT_TRUE(tour.opened());
    // A picture is named as the system names a file on disk, so that the
    // image service reads it.
    auto address = [&](const std::string& file) {
        const std::string path = folder + "/pictures/" + file;
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        return kiv::platform::wideToUtf8(pathToMediumId(CStdStr<wchar_t>(kiv::platform::utf8ToWide(path))));
    };
    auto photo = [&](const std::string& id, const std::string& title, const std::string& file,
                     const std::string& subTitle = "") {
        return "item(id=" + id + ",url=" + address(file) + ")[field(name=mediaType)[\"photo\"] " +
               "field(name=title)[\"" + title + "\"]" +
               (subTitle.empty() ? "" : " field(name=subTitle)[\"" + subTitle + "\"]") + "]";
    };
    const std::string pictures = photo("pattern", "Test pattern", "pattern.jpg") + " " +
                                 photo("bars", "Colour bars", "bars.jpg") + " " +
                                 photo("mandelbrot", "Mandelbrot", "mandelbrot.jpg");
    auto first = [&](const std::string& view) {
        return "zumletContent(type=list,view=" + view + ",zumletId=tour)[group(title=One at a time,url=/one?at=1) " +
               pictures + " item(id=about,url=/about)[field(name=mediaType)"
               "[\"action\"] field(name=title)[\"About this widget\"]] menu()[option(url=/settings)[\"Settings\"]]]";
    };
    const struct {
        const char* url;
        std::string outline;
    } cases[] = {
        {"/", first("grid")},
        {"/one?at=2", "zumletContent(type=list,view=default,zumletId=tour)[group(title=Next: Mandelbrot,url=/one?at=3) " +
                          photo("one-bars", "Colour bars", "bars.jpg", "2 of 3") + "]"},
        // The last picture links nowhere: a walk of the whole tree ends.
        {"/one?at=3", "zumletContent(type=list,view=default,zumletId=tour)[" +
                          photo("one-mandelbrot", "Mandelbrot", "mandelbrot.jpg", "3 of 3") + "]"},
        {"/one?at=9", "zumletContent(type=list,view=default,zumletId=tour)[group(title=Next: Colour bars,url=/one?at=2) " +
                          photo("one-pattern", "Test pattern", "pattern.jpg", "1 of 3") + "]"},
        {"/slideshow", "zumletContent(type=stream,zumletId=tour)[item(url=" + address("pattern.jpg") +
                           ")[field(name=mediaType)[\"photo\"] field(name=title)[\"Test pattern\"] "
                           "field(name=duration)[\"0\"]] item(url=" + address("bars.jpg") +
                           ")[field(name=mediaType)[\"photo\"] field(name=title)[\"Colour bars\"] "
                           "field(name=duration)[\"0\"]] item(url=" + address("mandelbrot.jpg") +
                           ")[field(name=mediaType)[\"photo\"] field(name=title)[\"Mandelbrot\"] "
                           "field(name=duration)[\"0\"]]]"},
        {"/settings", "zumletContent(type=form,zumletId=tour)[text()[\"How the pictures are shown\"] "
                      "input(name=view,type=radio,value=grid)[\"Grid\"] input(name=view,type=radio,value=list)[\"List\"] "
                      "input(name=save,type=submit,value=)[\"Save\"]]"},
        {"/settings?view=list", "zumletContent(type=message,zumletId=tour)[message(display=popup,title=Widget tour,"
                                "type=info)[\"Pictures are shown as a list.\"]]"},
        {"/", first("list")},
        {"/nowhere", "zumletContent(type=message,zumletId=tour)[message(display=popup,title=Widget tour,type=error)"
                     "[\"No page /nowhere.\"]]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tour.page(c.url), c.outline) << c.url;
}
