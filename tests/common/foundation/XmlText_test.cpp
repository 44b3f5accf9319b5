// The one rule for the characters of the XML the system writes: a table of
// characters through the escaper and the markup filter, each result read by
// libxml2, a parser that holds documents to XML 1.0 as players do.
#include "kiv/foundation/XmlText.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kiv::foundation::appendXmlChars;
using kiv::foundation::appendXmlEscaped;

const std::string kFffd = "\xEF\xBF\xBD";

std::string escaped(const std::string& text)
{
    std::string out;
    appendXmlEscaped(out, text.data(), text.size());
    return out;
}

std::string ruled(const std::string& text)
{
    std::string out;
    appendXmlChars(out, text.data(), text.size());
    return out;
}

/// The text of <r a="value">value</r> as libxml2 reads it, attribute first;
/// false when libxml2 refuses the document.
bool parse(const std::string& value, std::string& text, std::string& attribute)
{
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"" + value + "\">" + value + "</r>";
    xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "r.xml", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return false;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    xmlChar* content = xmlNodeGetContent(root);
    xmlChar* a = xmlGetProp(root, reinterpret_cast<const xmlChar*>("a"));
    text = content ? reinterpret_cast<const char*>(content) : "";
    attribute = a ? reinterpret_cast<const char*>(a) : "";
    xmlFree(content);
    xmlFree(a);
    xmlFreeDoc(doc);
    return true;
}

struct Case {
    std::string label;
    std::string in;
    std::string out; // what the text reads back as
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    // Every C0 control but tab, LF and CR: one U+FFFD in its place.
    for (int c = 0; c < 0x20; ++c) {
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        all.push_back({"control " + std::to_string(c), "Bell" + std::string(1, static_cast<char>(c)) + "Song",
                       "Bell" + kFffd + "Song"});
    }
    all.push_back({"tab", "a\tb", "a\tb"});
    all.push_back({"line feed", "a\nb", "a\nb"});
    all.push_back({"DEL and C1 are allowed", "\x7F\xC2\x85", "\x7F\xC2\x85"});
    all.push_back({"U+D7FF and U+E000", "\xED\x9F\xBF\xEE\x80\x80", "\xED\x9F\xBF\xEE\x80\x80"});
    all.push_back({"U+FFFD", kFffd, kFffd});
    all.push_back({"U+FFFE", "x\xEF\xBF\xBEy", "x" + kFffd + "y"});
    all.push_back({"U+FFFF", "x\xEF\xBF\xBFy", "x" + kFffd + "y"});
    // A lone surrogate in UTF-8 form is ill-formed: one U+FFFD a byte.
    all.push_back({"lone surrogate", "\xED\xB2\x80", kFffd + kFffd + kFffd});
    all.push_back({"overlong NUL", "\xC0\x80", kFffd + kFffd});
    all.push_back({"cut off at the end", "ok\xE2\x82", "ok" + kFffd});
    all.push_back({"astral characters", "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF",
                   "\xF0\x90\x80\x80 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"});
    all.push_back({"metacharacters", "A&B<C>'D\"E ]]>", "A&B<C>'D\"E ]]>"});
    all.push_back({"empty", "", ""});
    return all;
}

TEST(XmlText, EveryWrittenCharacterIsOneXmlAllows)
{
    for (const Case& c : cases()) {
        std::string text, attribute;
        const std::string value = escaped(c.in);
        ASSERT_TRUE(parse(value, text, attribute)) << c.label << ": " << value;
        EXPECT_EQ(c.out, text) << c.label;
        // An attribute value reads tab and LF as blanks.
        std::string blanks = c.out;
        for (char& b : blanks) {
            if (b == '\t' || b == '\n')
                b = ' ';
        }
        EXPECT_EQ(blanks, attribute) << c.label;
        // The parser is a fair judge: what the rule replaced, it refuses raw.
        if (c.out != c.in) {
            EXPECT_FALSE(parse(c.in, text, attribute)) << c.label << " raw was read";
        }
    }
    EXPECT_EQ("A&amp;B&lt;C&gt;&apos;D&quot;E", escaped("A&B<C>'D\"E"));
}

TEST(XmlText, MarkupKeepsItsMetacharactersUnderTheRule)
{
    EXPECT_EQ("<a x=\"&amp;\">" + kFffd + "\t" + kFffd + "</a>", ruled("<a x=\"&amp;\">\x01\t\xEF\xBF\xBF</a>"));
}

} // namespace
