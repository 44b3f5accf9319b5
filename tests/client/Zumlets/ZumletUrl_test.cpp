#include "kiv/zumlet/ZumletBinaryUrlImpl.h"
#include "kiv/zumlet/ZumletContentFactoryImpl.h"
#include "kiv/zumlet/ZumletUrlImpl.h"
#include "kiv/platform/Text.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kiv::zumlet;

namespace {

struct ParseCase {
    const wchar_t* request;
    const char* path;
    ZumletParameters parameters;
};

} // namespace

// Parsing keeps the text, decodes each value exactly once, keeps "+" and
// empty values, and lets a repeated name's later value win.
TEST(ZumletUrl, ParsesPathAndParameters)
{
    const ParseCase cases[] = {
        {L"/videos/list?page=2&sort=name", "/videos/list", {{"page", "2"}, {"sort", "name"}}},
        {L"?q=a%2541", "", {{"q", "a%41"}}},
        {L"", "", {}},
        {L"p?a=1&a=2", "p", {{"a", "2"}}},
        {L"p?empty=&flag", "p", {{"empty", ""}, {"flag", ""}}},
        {L"p?q=a+b%2Bc&pct=100%25", "p", {{"pct", "100%"}, {"q", "a+b+c"}}},
        {L"/caf%C3%A9?t=%C3%BC", "/caf\xC3\xA9", {{"t", "\xC3\xBC"}}},
    };
    for (const auto& c : cases) {
        ZumletUrlImpl url(c.request);
        EXPECT_STREQ(url.getPath(), c.path) << c.request;
        EXPECT_EQ(url.parameters(), c.parameters) << c.request;
        EXPECT_STREQ(url.toString(), kiv::platform::wideToUtf8(c.request).c_str());
    }
    ZumletUrlImpl url(L"p?a=1");
    EXPECT_EQ(url.getParameter("missing"), nullptr);
}

// A rebuilt URL reads back as the same path and parameters: names in order,
// every byte outside the unreserved characters encoded.
TEST(ZumletUrl, RebuildsAndReadsBack)
{
    ZumletUrlImpl url(L"old?z=1");
    EXPECT_STREQ(url.toString(), "old?z=1");
    url.setParameter("b", "a%41 +&=/");
    url.setParameter("a", "");
    url.setPath("/new path");
    EXPECT_STREQ(url.toString(), "/new%20path?a=&b=a%2541%20%2B%26%3D%2F&z=1");
    ZumletUrlImpl again(kiv::platform::utf8ToWide(url.toString()));
    EXPECT_EQ(again.parameters(), url.parameters());
    EXPECT_STREQ(again.getPath(), "/new path");

    // Every path survives a rebuild, also those a URL would read as a scheme
    // or a host.
    for (const char* path : {"", "a:b", "//host/x", "/a:b/c d", "p?q#r"}) {
        ZumletUrlImpl built;
        built.setPath(path);
        EXPECT_STREQ(ZumletUrlImpl(kiv::platform::utf8ToWide(built.toString())).getPath(), path) << built.toString();
    }
}

TEST(ZumletUrl, BinaryLinkCarriesTheWidgetId)
{
    ZumletContentFactoryImpl factory("photos");
    std::unique_ptr<ZumletBinaryUrl> link(factory.createBinaryUrl());
    link->setPath("p");
    EXPECT_STREQ(link->toString(), "zumletBinary://photos/p");
    link->setParameter("size", "big one");
    EXPECT_STREQ(link->toString(), "zumletBinary://photos/p?size=big%20one");
    EXPECT_STREQ(link->getParameter("size"), "big one");
}
