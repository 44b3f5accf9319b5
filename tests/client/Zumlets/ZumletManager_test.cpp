// The satellite "ZumletManager" on the real bus (the directory loaded in
// process, in a private network namespace): the widget list, pages and
// binaries by widget id, bad input, and widgets serialised one by one while
// different widgets answer side by side.
#include "kiv/zumlet/LuaZumletInterface.h"
#include "kiv/zumlet/ZumletManager.h"

#include "kiv/platform/HeldVariant.h"
#include "kiv/platform/Text.h"
#include "kiv/vek/VUtil.h"

#include "InProcessDirectory.h"
#include "TempRoot.h"
#include "ZumletTestSupport.h"
#include "kiv/foundation/ResultCodes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

using namespace kiv::zumlet;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFetchTimeoutMs = 2000;

class Client : public VekSatellite {
protected:
    void DeclareServices() override {}
};

struct Answer {
    LONG code{-1};
    std::wstring text; // the page's XML, or the MIME type of a binary
    std::string bytes; // the data of a binary
    VARTYPE shape{VT_EMPTY}; // the answer's array type, as its readers check it
};

class ZumletManagerNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("KIV_IN_NETNS"))
            GTEST_SKIP() << "runs in its own network namespace (ctest zumlets_manager_netns)";
        static int argc = 1;
        static char name[] = "zumlets_manager";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        ASSERT_NE(m_http.port(), 0) << "python3 http.server did not start";

        const std::string folder = m_root.path() + "/Zumlets";
        copySampleWidgets("pages,broken,nogetcontent,fetcher", folder);
        std::filesystem::create_directories(folder + "/echo");
        std::filesystem::copy_file(KIV_ZUMLET_ECHO, folder + "/echo/echo.so");
        std::ofstream(folder + "/echo/zumlet.xml") << "<zumlet id=\"echo\" name=\"Echo\" file=\"echo\" "
                                                      "settingsUrl=\"/s\" apiVersion=\"1.0\"/>";
        LuaZumletInterface::FetchLimits limits;
        limits.timeoutMs = kFetchTimeoutMs;
        ZumletDriver::setScriptFactory([limits](const std::string& file) { return new LuaZumletInterface(file, limits); });
        m_manager = std::make_unique<ZumletManager>(loadZumletsFrom(folder));

        InProcessDirectory& directory = InProcessDirectory::get(std::string(KIV_ZUMLET_BIN_DIR) + "/VekDirectory.so");
        ASSERT_TRUE(directory.error.empty()) << directory.error;
        ASSERT_EQ(directory.initialize(0), 0);
        m_directory = true;
        ASSERT_EQ(m_manager->Connect(L"127.0.0.1", ZumletManager::kName), 0);
        ASSERT_EQ(m_client.Connect(L"127.0.0.1", L"ZumletClient"), 0);
    }
    void TearDown() override
    {
        m_client.Disconnect();
        m_manager.reset();
        ZumletDriver::setScriptFactory(nullptr);
        if (m_directory) InProcessDirectory::get(std::string(KIV_ZUMLET_BIN_DIR) + "/VekDirectory.so").close(0);
    }

    /// Sends service to "ANY"; the code and element 0 of the answer.
    Answer call(const wchar_t* service, const VARIANT& in)
    {
        HeldVariant out, codes;
        Answer answer;
        const LONG sent = m_client.Request(L"ANY", service, in, &out.v, VEK_NOFLAGS, &codes.v);
        EXPECT_EQ(sent, 0);
        if (sent != 0) return answer;
        answer.code = VUtil::GetSingleRetcode(codes.v);
        if (answer.code != 0) return answer;
        HeldVariant ours;
        VUtil::GetElement_VARIANT(out.v, 0, ours.v);
        answer.shape = ours.v.vt;
        answer.text = VUtil::GetElementWString(ours.v, 0);
        if (VUtil::GetArrayLength(ours.v) > 1) {
            HeldVariant data;
            VUtil::GetElement_VARIANT(ours.v, 1, data.v);
            unsigned char* bytes = nullptr;
            int length = 0;
            HeldVariant list;
            VUtil::CreateVariantArray(list.v, 1);
            VUtil::PutElement_VARIANT(list.v, 0, data.v);
            VUtil::GetElement_byteArray(list.v, 0, &bytes, &length);
            answer.bytes.assign(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
            delete[] bytes;
        }
        return answer;
    }
    Answer request(const wchar_t* service, const std::wstring& id, const std::string& url)
    {
        HeldVariant in;
        VUtil::CreateVariantArray(in.v, 3);
        VUtil::PutElement_wstring(in.v, 0, L"someone");
        VUtil::PutElement_wstring(in.v, 1, id);
        VUtil::PutElement_wstring(in.v, 2, kiv::platform::utf8ToWide(url));
        return call(service, in.v);
    }
    std::string fetch(const std::string& path) const
    {
        return "/fetch?u=" + QUrl::toPercentEncoding(QString::fromStdString(m_http.url(path))).toStdString();
    }

    TempRoot m_root;
    HttpFixture m_http;
    std::unique_ptr<ZumletManager> m_manager;
    Client m_client;
    bool m_directory{false};
};

std::string outlineOf(const Answer& answer) { return pageOutline(kiv::platform::wideToUtf8(answer.text)); }

} // namespace

// getZumlets lists every loaded widget by id with name, settings URL and
// descriptor; content and binaries answer 0 or 404 as the widget has them.
TEST_F(ZumletManagerNetns, ServesWidgetsByIdWithNotFound)
{
    HeldVariant none, out, codes;
    ASSERT_EQ(m_client.Request(L"ANY", L"getZumlets", none.v, &out.v, VEK_NOFLAGS, &codes.v), 0);
    ASSERT_EQ(VUtil::GetSingleRetcode(codes.v), 0);
    HeldVariant list;
    VUtil::GetElement_VARIANT(out.v, 0, list.v);
    std::vector<std::wstring> ids;
    for (LONG i = 0; i < VUtil::GetArrayLength(list.v); ++i) {
        HeldVariant widget;
        VUtil::GetElement_VARIANT(list.v, i, widget.v);
        // The media server reads an array of four strings and drops anything else.
        ASSERT_EQ(widget.v.vt, VT_ARRAY | VT_BSTR);
        ASSERT_EQ(VUtil::GetArrayLength(widget.v), 4);
        ids.push_back(VUtil::GetElementWString(widget.v, 0));
        if (ids.back() == L"pages") {
            EXPECT_EQ(VUtil::GetElementWString(widget.v, 1), L"Every page");
            EXPECT_EQ(VUtil::GetElementWString(widget.v, 2), L"/settings");
            EXPECT_EQ(pageOutline(kiv::platform::wideToUtf8(VUtil::GetElementWString(widget.v, 3))),
                      "zumlet(apiVersion=1.0,file=main.lua,id=pages,name=Every page,settingsUrl=/settings)[video()]");
        }
    }
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"broken", L"echo", L"fetcher", L"nogetcontent", L"pages"}));

    const struct {
        const wchar_t* service;
        const wchar_t* id;
        const char* url;
        LONG code;
        const char* answer; // the page's outline, or the MIME type and bytes of a binary
    } cases[] = {
        {L"getZumletContent", L"pages", "/redirect", 0, "zumletContent(type=redirect,zumletId=pages)[url()[\"/list\"]]"},
        {L"getZumletContent", L"pages", "/nothing", 404, ""},
        {L"getZumletContent", L"pages", "/error", 404, ""},
        {L"getZumletContent", L"broken", "/list", 404, ""},
        {L"getZumletContent", L"nogetcontent", "/list", 404, ""},
        {L"getZumletContent", L"nobody", "/list", 404, ""},
        {L"getZumletContent", L"PAGES", "/list", 404, ""},
        {L"getZumletBinary", L"echo", "thumb?x=1", 0, "text/plain thumb"},
        {L"getZumletBinary", L"pages", "/list", 404, ""},
        {L"getZumletBinary", L"nobody", "/list", 404, ""},
    };
    for (const auto& c : cases) {
        const Answer answer = request(c.service, c.id, c.url);
        EXPECT_EQ(answer.code, c.code) << c.url;
        if (c.code != 0) continue;
        // A page is an array of one string (what the media server reads);
        // a binary a list of its MIME type and its bytes.
        if (std::wstring(c.service) == L"getZumletBinary") {
            EXPECT_EQ(answer.shape, VT_ARRAY | VT_VARIANT) << c.url;
            EXPECT_EQ(kiv::platform::wideToUtf8(answer.text) + " " + answer.bytes, c.answer);
        } else {
            EXPECT_EQ(answer.shape, VT_ARRAY | VT_BSTR) << c.url;
            EXPECT_EQ(outlineOf(answer), c.answer);
        }
    }
}

// Input that is not [string, string, string] is the bus's invalid-parameter
// error; the widget is not reached.
TEST_F(ZumletManagerNetns, BadInputIsAnInvalidParameter)
{
    HeldVariant empty, text, shortList, wrongType;
    text.v.vt = VT_BSTR;
    text.v.bstrVal = SysAllocString(L"pages");
    VUtil::CreateVariantArray(shortList.v, 2);
    VUtil::PutElement_wstring(shortList.v, 0, L"someone");
    VUtil::PutElement_wstring(shortList.v, 1, L"pages");
    VUtil::CreateVariantArray(wrongType.v, 3);
    VUtil::PutElement_wstring(wrongType.v, 0, L"someone");
    VUtil::PutElement_long(wrongType.v, 1, 7);
    VUtil::PutElement_wstring(wrongType.v, 2, L"/calls");
    for (const wchar_t* service : {L"getZumletContent", L"getZumletBinary"})
        for (const HeldVariant* in : {&empty, &text, &shortList, &wrongType})
            EXPECT_EQ(call(service, in->v).code, 1) << kiv::platform::wideToUtf8(service);
    EXPECT_EQ(outlineOf(request(L"getZumletContent", L"pages", "/calls")),
              "zumletContent(type=message,zumletId=pages)[message(display=page,title=calls,type=info)[\"1\"]]");
}

// A fetch that never ends (a redirect loop, a server that never answers)
// ends within the bound and gives nothing; meanwhile another widget answers,
// and a second request for the same widget waits for the first.
TEST_F(ZumletManagerNetns, SlowFetchHoldsOnlyItsOwnWidget)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point hangEnd, loopEnd;
    auto hang = std::async(std::launch::async, [&] {
        Answer answer = request(L"getZumletContent", L"fetcher", fetch("/hang"));
        hangEnd = Clock::now();
        return answer;
    });
    // Let the first request take the widget's lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto loop = std::async(std::launch::async, [&] {
        Answer answer = request(L"getZumletContent", L"fetcher", fetch("/loop"));
        loopEnd = Clock::now();
        return answer;
    });

    const Answer other = request(L"getZumletContent", L"pages", "/redirect");
    EXPECT_EQ(other.code, 0);
    EXPECT_EQ(hang.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the other widget waited for the fetch";

    const std::string nothing =
        "zumletContent(type=message,zumletId=fetcher)[message(display=page,title=nil,type=info)[\"nothing\"]]";
    const Answer hung = hang.get();
    EXPECT_EQ(hung.code, 0);
    EXPECT_EQ(outlineOf(hung), nothing);
    const Answer looped = loop.get();
    EXPECT_EQ(outlineOf(looped), nothing);
    // The loop waited for the hanging fetch: the widget serves one at a time.
    EXPECT_GE(loopEnd, hangEnd);
    EXPECT_GE(hangEnd - start, std::chrono::milliseconds(kFetchTimeoutMs));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
}

// With no widget loaded (an empty or missing "Zumlets" folder) the list is
// an empty array and every content request is 404.
TEST(ZumletManager, NoWidgetsGiveAnEmptyList)
{
    TempRoot root;
    ZumletManager manager(loadZumletsFrom(root.path() + "/Zumlets"));
    HeldVariant none, list, in, page;
    EXPECT_EQ(manager.getZumlets(L"test", none.v, &list.v), 0);
    EXPECT_EQ(list.v.vt, VT_ARRAY | VT_VARIANT);
    EXPECT_EQ(VUtil::GetArrayLength(list.v), 0);
    VUtil::CreateVariantArray(in.v, 3);
    VUtil::PutElement_wstring(in.v, 0, L"someone");
    VUtil::PutElement_wstring(in.v, 1, L"");
    VUtil::PutElement_wstring(in.v, 2, L"/");
    EXPECT_EQ(manager.getZumletContent(L"test", in.v, &page.v), VEK_R_NOTFOUND);
    EXPECT_EQ(page.v.vt, VT_EMPTY);
}
