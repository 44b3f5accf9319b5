// Widget pages as containers and widget descriptions as categories.
#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/UpnpBrowseImage.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/dms/UpnpBrowseZumletContent.h"
#include "kiv/dms/Zumlet.h"
#include "kiv/foundation/Utf8.h"

#include "DidlTestSupport.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <vector>

namespace {

// Expected ids are built with the same hash as the code under test. The tests therefore pin down
// which key text is hashed, such as w/7, and not the hash values themselves. Leading zeros are not
// written.
std::string hex(const std::wstring& key)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", hashText16(key));
    return text;
}

/// A page that answers a fixed text instead of asking the widget runtime.
class FixedPage : public UpnpBrowseZumletContent {
public:
    // The widget id w becomes the first part of the key for each child, so an entry with id 7 is
    // hashed as w/7. The page's own id takes no part.
    FixedPage(const std::string& id, const std::wstring& text) : UpnpBrowseZumletContent(id, "Page"), m_text(text)
    {
        setZumletId(L"w");
    }
    // Counts calls of fetchContent(), so a test can tell a fresh fetch from a cached answer.
    int fetches{0};

protected:
    // Replaces only the source of the text. Parsing, building children and registering them still
    // run in the base class.
    std::wstring fetchContent() override
    {
        ++fetches;
        return m_text;
    }

private:
    std::wstring m_text;
};

std::vector<std::string> idsOf(const BrowseResult& result)
{
    std::vector<std::string> ids;
    for (const auto& child : result.children) ids.push_back(child->getId());
    return ids;
}

TEST(ZumletContent, ListPagesPutItemsFirstAndSkipBadEntries)
{
    TempRoot root;
    LogCapture log;
    // Mixes usable entries with ones that each lack or misname one thing. Field names vary in case
    // (MEDIATYPE, Title) and must still match, while the element name Field with a capital must
    // not. Id 7 appears twice, as a photo and as an action.
    const std::wstring page =
        L"<page type=\"list\">"
        L"<group title=\"More\" url=\"/more\"/>"
        L"<item id=\"7\" url=\"http://w/p.jpg\"><field name=\"MEDIATYPE\">photo</field>"
        L"<field name=\"Title\">News</field><field name=\"subTitle\">Live</field></item>"
        L"<item id=\"7\" url=\"/act\"><field name=\"mediaType\">action</field><field name=\"title\">Go</field></item>"
        L"<item id=\"8\" url=\"http://w/a.mp3\"><field name=\"mediaType\">audio</field><field name=\"title\">A &amp; B"
        L"</field><field name=\"duration\">61000</field><field name=\"thumbnailUrl\">http://w/t.png</field>"
        L"<Field name=\"title\">ignored</Field></item>"
        L"<item id=\"9\" url=\"http://w/v\"><field name=\"mediaType\">video</field><field>no name</field></item>"
        L"<item id=\"10\" url=\"/d\"><field name=\"mediaType\">pdf</field></item>"
        L"<item id=\"11\" url=\"/e\"><field name=\"mediaType\">pdf</field></item>"
        L"<item url=\"/no-id\"><field name=\"mediaType\">audio</field></item>"
        L"<item id=\"12\"><field name=\"mediaType\">audio</field></item>"
        L"<group url=\"/no-title\"/><group title=\"No url\"/><menu/><other/>"
        L"</page>";
    auto container = boost::make_shared<FixedPage>("c/top", page);
    const BrowseResult result = container->getChildren();
    EXPECT_TRUE(result.alphabetical);
    const std::string item7 = hex(L"w/7"), item8 = hex(L"w/8"), item9 = hex(L"w/9");
    // Media come first in page order, then the containers, though the group stands at the top of
    // the page. An object id is "i/" plus the media id, which itself starts with "i/", hence the
    // double prefix. A group is hashed by its title, w/More. The action shares the hash of w/7
    // with the photo, and only the prefix c/ keeps the two apart.
    EXPECT_EQ((std::vector<std::string>{"i/i/" + item7, "i/i/" + item8, "i/i/" + item9, "c/" + hex(L"w/More"),
                                        "c/" + item7}),
              idsOf(result));

    auto photo = boost::dynamic_pointer_cast<UpnpBrowseImage>(result.children[0]);
    ASSERT_TRUE(photo);
    // Title and subtitle are joined with " - ".
    EXPECT_EQ("News - Live", photo->getTitle());
    EXPECT_EQ("i/" + item7, photo->getMediaId());
    EXPECT_EQ("http://w/p.jpg", photo->imageUrl);
    auto audio = boost::dynamic_pointer_cast<UpnpBrowseAudio>(result.children[1]);
    ASSERT_TRUE(audio);
    // The entity is decoded, and the later Field element with a capital F has not overwritten the
    // title.
    EXPECT_EQ("A & B", audio->getTitle());
    EXPECT_EQ(L"http://w/a.mp3", audio->getImageId());
    EXPECT_EQ("http://w/t.png", audio->getThumbnailUrl());
    EXPECT_EQ("61000", audio->getDuration());
    // The nameless field of item 9 is skipped, but the item itself stays.
    EXPECT_TRUE(boost::dynamic_pointer_cast<UpnpBrowseVideo>(result.children[2]));
    auto group = boost::dynamic_pointer_cast<UpnpBrowseZumletContent>(result.children[3]);
    ASSERT_TRUE(group);
    EXPECT_EQ(L"/more", group->getUrl());
    EXPECT_EQ(L"w", group->getZumletId());
    auto action = boost::dynamic_pointer_cast<UpnpBrowseZumletContent>(result.children[4]);
    ASSERT_TRUE(action);
    EXPECT_EQ("Go", action->getTitle());
    // An action item becomes a page of its own that is opened through its url, just like a group.
    EXPECT_EQ(L"/act", action->getUrl());
    EXPECT_EQ(container, result.children[4]->getParent());

    const std::string text = log.text();
    const char* const lines[] = {"Failed to get zumletContent list item id", "Failed to get zumletContent list item url",
                                 "Failed to get zumletContent list group title",
                                 "Failed to get zumletContent list group url",
                                 "Failed to get zumletContent list item field name",
                                 "Unknown zumlet content list item child: Field",
                                 "Unknown zumlet content list child: other"};
    for (const char* line : lines) EXPECT_NE(std::string::npos, text.find(line)) << line;
    // First and last match are the same, so there is at most one line although items 10 and 11
    // both have the type pdf. The check also passes when there is no line at all, which is why the
    // next one is needed.
    EXPECT_EQ(text.find("Unknown media type: pdf"), text.rfind("Unknown media type: pdf")) << "once per reading";
    EXPECT_NE(std::string::npos, text.find("Unknown media type: pdf"));
}

TEST(ZumletContent, StreamPagesOtherKindsAndBrokenText)
{
    TempRoot root;
    // Stream items carry no id, so the title takes its place in the key: One is hashed as w/One.
    // The action and the item without a url yield no child.
    const std::wstring stream = L"<s type=\"stream\"><item url=\"http://w/1.mp3\"><field name=\"mediaType\">audio"
                                L"</field><field name=\"title\">One</field></item>"
                                L"<item url=\"/x\"><field name=\"mediaType\">action</field></item>"
                                L"<item><field name=\"mediaType\">audio</field></item></s>";
    auto page = boost::make_shared<FixedPage>("c/s", stream);
    EXPECT_EQ(std::vector<std::string>{"i/i/" + hex(L"w/One")}, idsOf(page->getChildren()));
    EXPECT_EQ(1, page->getChildCount());
    // One fetch for getChildren() and one for getChildCount().
    EXPECT_EQ(2, page->fetches) << "every count fetches anew";

    // Every case must give an empty list. Known kinds that hold no media pass without a message;
    // an unknown or missing type and broken XML each leave a line in the log.
    const struct {
        const wchar_t* text;
        const char* logLine; // nullptr: nothing logged
    } cases[] = {{L"<p type=\"message\"><item id=\"1\" url=\"/u\"/></p>", nullptr},
                 {L"<p type=\"form\"/>", nullptr},
                 {L"<p type=\"weird\"/>", "Unknown zumletContent type: weird"},
                 {L"<p/>", "Failed to parse zumletContent type"},
                 {L"<p type=\"list\"><unclosed></p>", "Failed to parse zumletContent xml: "},
                 {L"", "Failed to parse zumletContent xml: "}};
    for (const auto& c : cases) {
        // Created anew in each round, so a message from an earlier case cannot satisfy a later
        // one.
        LogCapture log;
        auto other = boost::make_shared<FixedPage>("c/o", c.text);
        EXPECT_TRUE(other->getChildren().children.empty()) << wideToUtf8(c.text);
        const std::string text = log.text();
        // Cases without an expected line must not log anything that mentions zumlet at all.
        if (c.logLine) EXPECT_NE(std::string::npos, text.find(c.logLine)) << text;
        else EXPECT_EQ(std::string::npos, text.find("zumlet")) << text;
    }
}

std::wstring description(const std::wstring& categories, const std::wstring& version = L"1.0")
{
    return L"<zumlet apiVersion=\"" + version + L"\" name=\"Tube\" id=\"tube\" settingsUrl=\"/settings\">" +
           categories + L"</zumlet>";
}

TEST(Zumlet, CategoriesUnderTheirMenus)
{
    TempRoot root;
    LogCapture log;
    // Each entry tests one rule. Lost has no parentMenu and is not listed, while Sub needs none
    // because it sits inside a menu. Setup points at the settingsUrl. Empty is a menu whose four
    // children are all unusable, so the menu itself is dropped.
    const std::wstring categories =
        L"<kivCategory title=\"Hits\" type=\"zumletContent\" parentMenu=\"/video\"><url>/hits</url></kivCategory>"
        L"<kivCategory title=\"Other\" type=\"zumletContent\" parentMenu=\"/audio\"><url>/o</url></kivCategory>"
        L"<kivCategory title=\"News\" type=\"zumletContent\" parentMenu=\"/video\"><url>/news</url></kivCategory>"
        L"<kivCategory title=\"Lost\" type=\"zumletContent\"><url>/lost</url></kivCategory>"
        L"<kivCategory title=\"Setup\" type=\"zumletContent\" parentMenu=\"/video\"><url>/settings</url></kivCategory>"
        L"<kivCategory title=\"Menu\" type=\"menu\" parentMenu=\"/others\">"
        L"<kivCategory title=\"Sub\" type=\"zumletContent\"><url>/sub</url></kivCategory>"
        L"<kivCategory type=\"zumletContent\"><url>/no-title</url></kivCategory><junk/></kivCategory>"
        L"<kivCategory title=\"Empty\" type=\"menu\" parentMenu=\"/photo\">"
        L"<kivCategory title=\"Bad\" type=\"nope\"/><kivCategory title=\"NoUrl\" type=\"zumletContent\"/>"
        L"<kivCategory title=\"Blank\" type=\"zumletContent\"><url></url></kivCategory>"
        L"<kivCategory title=\"Wrong\" type=\"zumletContent\"><link>/x</link></kivCategory></kivCategory>"
        L"<kivCategory title=\"Typeless\"/><stray/>";
    Zumlet widget(description(categories));
    EXPECT_EQ(L"tube", widget.id);
    EXPECT_EQ(L"Tube", widget.name);
    EXPECT_EQ(L"/settings", widget.settingsUrl);

    std::vector<std::pair<std::wstring, std::string>> listed;
    for (const auto& entry : widget.getCategories()) listed.emplace_back(entry.first, entry.second->getId());
    // Entries are ordered by menu path, and those under the same path keep their order in the
    // description, so Hits comes before News. Pages get a hash of their path as id, while a menu
    // uses the readable path o/tube/Menu itself.
    const std::vector<std::pair<std::wstring, std::string>> expected{
        {L"/audio", "c/" + hex(L"o/tube/Other")},
        {L"/others", "o/tube/Menu"},
        {L"/video", "c/" + hex(L"o/tube/Hits")},
        {L"/video", "c/" + hex(L"o/tube/News")}};
    EXPECT_EQ(expected, listed);
    for (const auto& entry : widget.getCategories())
        if (auto page = boost::dynamic_pointer_cast<UpnpBrowseZumletContent>(entry.second)) {
            EXPECT_EQ(L"tube", page->getZumletId());
            EXPECT_FALSE(page->getUrl().empty());
        }
    auto menu = boost::dynamic_pointer_cast<UpnpBrowseObjectStatic>(widget.getCategories().find(L"/others")->second);
    ASSERT_TRUE(menu);
    EXPECT_EQ(0, menu->getClassCode());
    const auto subs = menu->getChildren().children;
    // Of the three nodes inside Menu only Sub is usable; the one without a title and the junk node
    // are skipped without losing their neighbour. The key includes the menu: o/tube/Menu/Sub.
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ("c/" + hex(L"o/tube/Menu/Sub"), subs[0]->getId());

    const std::string text = log.text();
    // Messages name a category by its path of titles. One without a title has no path of its own,
    // so the message names the menu around it.
    const char* const lines[] = {"Failed to parse category title in 'o/tube/Menu'",
                                 "Unknown subcategory node 'junk'",
                                 "Unknown type 'nope' for category 'o/tube/Empty/Bad'",
                                 "Failed to get child for category 'o/tube/Empty/NoUrl'",
                                 "Empty url for category 'o/tube/Empty/Blank'",
                                 "Unknown child node 'link' for category 'o/tube/Empty/Wrong'",
                                 "Failed to parse category type for category 'o/tube/Typeless'",
                                 "Unknown zumlet node 'stray'"};
    for (const char* line : lines) EXPECT_NE(std::string::npos, text.find(line)) << line;
    EXPECT_EQ(std::string::npos, text.find("Setup")) << "the settings page is left out silently";

    // Read again: the same ids; another widget with the same titles: others.
    Zumlet again(description(categories));
    // Ids come only from the widget id and the titles, so a client's stored id still fits after
    // the description is read again.
    EXPECT_EQ(again.getCategories().begin()->second->getId(), widget.getCategories().begin()->second->getId());
    std::wstring otherText = description(categories);
    // The 9 characters replaced are id="tube" with both quotes. Titles stay the same, so the first
    // entry changes from o/tube/Other to o/tv/Other by the widget id alone.
    otherText.replace(otherText.find(L"id=\"tube\""), 9, L"id=\"tv\"");
    Zumlet other(otherText);
    EXPECT_NE(other.getCategories().begin()->second->getId(), widget.getCategories().begin()->second->getId());
}

TEST(Zumlet, BadDescriptionsKeepWhatWasRead)
{
    TempRoot root;
    const std::wstring one = L"<kivCategory title=\"A\" type=\"zumletContent\" parentMenu=\"/video\"><url>/a</url>"
                             L"</kivCategory>";
    // The attributes are read in the order version, name, id, settingsUrl, and reading stops at
    // the first failure. What came before is kept: without an id the name N remains, without a
    // name both stay empty.
    const struct {
        std::wstring text;
        const wchar_t *name, *id;
        const char* logLine;
    } cases[] = {
        {description(one, L"2.0"), L"", L"", "Unsupported zumlet api version: 2.0"},
        {L"<zumlet name=\"N\" id=\"i\" settingsUrl=\"/s\"/>", L"", L"", "Failed to parse zumlet api version"},
        {L"<zumlet apiVersion=\"1.0\" id=\"i\" settingsUrl=\"/s\"/>", L"", L"", "Failed to parse zumlet name"},
        {L"<zumlet apiVersion=\"1.0\" name=\"N\" settingsUrl=\"/s\"/>", L"N", L"", "Failed to parse zumlet id for 'N'"},
        {L"<zumlet apiVersion=\"1.0\" name=\"N\" id=\"i\">" + one + L"</zumlet>", L"N", L"i",
         "Failed to parse zumlet settingsUrl for 'N'"},
        {L"<zumlet apiVersion=\"1.0\"", L"", L"", "Failed to parse zumlet xml: "},
    };
    for (const auto& c : cases) {
        // Has to exist before the widget, because the constructor does the parsing and logs the
        // failure.
        LogCapture log;
        Zumlet widget(c.text);
        EXPECT_EQ(c.name, widget.name) << c.logLine;
        EXPECT_EQ(c.id, widget.id) << c.logLine;
        // Matters most for the rows that contain the usable category A: a bad version or a missing
        // settingsUrl still leaves no category behind.
        EXPECT_TRUE(widget.getCategories().empty()) << c.logLine;
        EXPECT_NE(std::string::npos, log.text().find(c.logLine)) << c.logLine;
    }
}

TEST(ZumletContent, ContainersWriteTheirFetchedCount)
{
    TempRoot root;
    didltest::Directory directory;
    auto page = boost::make_shared<FixedPage>(
        "c/w", L"<p type=\"list\"><item id=\"1\" url=\"http://w/1.jpg\"><field name=\"mediaType\">photo</field>"
               L"<field name=\"title\">&lt;1&gt;</field></item></p>");
    // Gives the page somewhere to register its children; the lookup at the end depends on it.
    page->setContentDirectory(&directory);
    std::string out;
    // Nobody has listed the page before this call, so the childCount of 1 can only come from a
    // fetch made while writing. The child itself is not written, only counted.
    page->toDidlString(out, "0", boost::make_shared<DeviceInfo>());
    EXPECT_EQ("<container id=\"c/w\" parentID=\"0\" restricted=\"1\" searchable=\"0\" childCount=\"1\">"
              "<dc:title>Page</dc:title><upnp:class>object.container</upnp:class></container>",
              out);
    // The children are registered under their ids for the next Browse.
    EXPECT_TRUE(directory.findObject("i/i/" + hex(L"w/1")));
}

} // namespace
