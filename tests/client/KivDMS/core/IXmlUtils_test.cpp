/*
 * Checks two helpers for UPnP XML: escaping text for use in a document, and reading the text of a
 * uniquely named element from a parsed action, with the exact messages given when that cannot be
 * done.
 */
#include "kiv/dms/IXmlUtils.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct DocumentFree {
    void operator()(IXML_Document* document) const { ixmlDocument_free(document); }
};
using Document = std::unique_ptr<IXML_Document, DocumentFree>;

Document parse(const char* text)
{
    // The parser hands over a new document that the returned pointer frees. A failed parse is
    // reported here, and the caller's ASSERT_TRUE then stops the test before a null document is
    // used.
    IXML_Document* document = nullptr;
    EXPECT_EQ(IXML_SUCCESS, ixmlParseBufferEx(text, &document)) << text;
    return Document(document);
}

TEST(IXmlUtils, EscapeReplacesTheFiveCharactersAndWhatXmlDoesNotAllow)
{
    // Existing entities get no special treatment: "&amp;" becomes "&amp;amp;". In the last row the
    // control character 0x07 and U+FFFF each become U+FFFD, while the tab, which XML permits,
    // stays.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"A&B<C>'D\"E", "A&amp;B&lt;C&gt;&apos;D&quot;E"},
        {"plain text", "plain text"},
        {"", ""},
        {"&&", "&amp;&amp;"},
        {"caf\xc3\xa9 <\xe2\x82\xac>", "caf\xc3\xa9 &lt;\xe2\x82\xac&gt;"},
        {"&amp;", "&amp;amp;"},
        // The system's XML rule: what XML 1.0 does not allow stands as U+FFFD.
        {"Bell\x07<Song>\xEF\xBF\xBF\t", "Bell\xEF\xBF\xBD&lt;Song&gt;\xEF\xBF\xBD\t"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, IXmlUtils::escape(c.in)) << c.in;
}

TEST(IXmlUtils, NodeValueOfAnActionArgument)
{
    // Twice occurs at two depths, so the expected count of 2 shows that the lookup covers the
    // whole tree and not just direct children. Filter is present but empty, which gives an empty
    // string and no error.
    const char* const action = "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
                               "<ObjectID>0/1</ObjectID><Filter></Filter><Nested><Deep>x &amp; y</Deep></Nested>"
                               "<Twice>1</Twice><Outer><Twice>2</Twice></Outer><Mixed><b/>t</Mixed></u:Browse>";
    Document document = parse(action);
    ASSERT_TRUE(document);
    EXPECT_EQ("0/1", IXmlUtils::getDocumentNodeValue(document.get(), "ObjectID"));
    EXPECT_EQ("", IXmlUtils::getDocumentNodeValue(document.get(), "Filter"));
    EXPECT_EQ("x & y", IXmlUtils::getDocumentNodeValue(document.get(), "Deep"));

    // The number in brackets is the DOM type of the first child, 1 being an element. Mixed fails
    // although text follows, because its first child is the b element.
    const struct {
        const char* tag;
        const char* message;
    } failures[] = {
        {"ContainerID", "getDocumentNodeValue: failed to get ContainerID list"},
        {"Twice", "getDocumentNodeValue: invalid number of Twice: 2"},
        {"Nested", "getDocumentNodeValue: Nested child not a text node (1)"},
        {"Mixed", "getDocumentNodeValue: Mixed child not a text node (1)"},
    };
    for (const auto& f : failures) {
        try {
            IXmlUtils::getDocumentNodeValue(document.get(), f.tag);
            ADD_FAILURE() << f.tag << " gave no error";
        } catch (const IXmlUtils::Exception& e) {
            EXPECT_STREQ(f.message, e.what());
        }
    }
    EXPECT_THROW(IXmlUtils::getDocumentNodeValue(nullptr, "ObjectID"), IXmlUtils::Exception);
}

} // namespace
