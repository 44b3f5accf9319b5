/*
 * Builds widget pages with ZumletContentFactoryImpl, has ZumletContentWriter turn them into XML
 * and checks that text. written() writes a page and frees it; parsed() reads the text back, so
 * that most checks look at elements and attributes rather than raw bytes. The elements parsed()
 * returns belong to one shared document, so each result should be read before the next call. The
 * last test passes pages full of markup and control characters to the external xmllint.
 */
#include "kiv/zumlet/ZumletContentFactoryImpl.h"
#include "kiv/zumlet/ZumletContentWriter.h"

#include "CiSkip.h"
#include "TempRoot.h"

#include <gtest/gtest.h>

#include <QDomDocument>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace kiv::zumlet;

namespace {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Takes ownership of page: it is deleted on return, after the text has been made, so callers must
// not touch it again. A page on the stack must not be passed here.
std::string written(ZumletContent* page)
{
    std::unique_ptr<ZumletContent> owned(page);
    return ZumletContentWriter().write("w1", page);
}

// The document is static because the returned element needs its document to live on. Each call
// replaces the content. Text that does not parse is reported, but the test goes on with a null
// element, whose attributes and text read as empty.
QDomElement parsed(const std::string& xml)
{
    static QDomDocument document;
    EXPECT_TRUE(document.setContent(QByteArray::fromStdString(xml))) << xml;
    return document.documentElement();
}

/// The fields of element as "name=value;" in document order.
std::string fields(const QDomElement& element)
{
    std::string text;
    for (QDomElement field = element.firstChildElement("field"); !field.isNull();
         field = field.nextSiblingElement("field"))
        text += field.attribute("name").toStdString() + "=" + field.text().toStdString() + ";";
    return text;
}

} // namespace

TEST(ZumletContentWriter, WritesListItemsWithTheirFields)
{
    ZumletContentFactoryImpl factory("w1");
    ZumletContentList* list = factory.createList();
    // A second list from the same factory, independent of the one above. It shows that a list with
    // nothing added has no child elements at all, not even an empty menu, and that its view is
    // "default" unless set.
    const QDomElement empty = parsed(written(factory.createList()));
    EXPECT_TRUE(empty.firstChildElement().isNull());
    EXPECT_EQ(empty.attribute("zumletId"), "w1");
    EXPECT_EQ(empty.attribute("type"), "list");
    EXPECT_EQ(empty.attribute("view"), "default");
    list->setView(kViewGrid);
    list->addGroup("Caf\xC3\xA9", "g?x=1");
    list->addItem("a", kMediaAudio, "Song", 0, "u1", true, "t", "s", "d");
    // Only fields with something to say are expected: the empty title, the null strings, the false
    // flag and the 7 all leave no field, so just mediaType remains. The next item shows that empty
    // strings are dropped like null ones, and that the media type 9 gives no mediaType.
    list->addItem("p", kMediaPhoto, "", 7, "u2", false, nullptr, nullptr, nullptr);
    list->addItem("x", 9, "X", 3, "u3", false, "", "", "");
    list->addMenuOption("Back", "back");
    const std::string xml = written(list);
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check.
    EXPECT_EQ(xml.rfind(kDeclaration, 0), 0u);
    const QDomElement root = parsed(xml);
    EXPECT_EQ(root.tagName(), "zumletContent");
    EXPECT_EQ(root.attribute("view"), "grid");
    EXPECT_EQ(root.firstChildElement("group").attribute("title"), QString::fromUtf8("Caf\xC3\xA9"));
    QDomElement item = root.firstChildElement("item");
    EXPECT_EQ(item.attribute("id"), "a");
    EXPECT_EQ(fields(item), "mediaType=audio;title=Song;thumbnailUrl=t;subTitle=s;description=d;"
                            "isRecordable=true;duration=0;");
    item = item.nextSiblingElement("item");
    EXPECT_EQ(fields(item), "mediaType=photo;");
    item = item.nextSiblingElement("item");
    EXPECT_EQ(fields(item), "title=X;");
    const QDomElement option = root.firstChildElement("menu").firstChildElement("option");
    EXPECT_EQ(option.attribute("url"), "back");
    EXPECT_EQ(option.text(), "Back");
    // Indented by one blank per level.
    EXPECT_NE(xml.find("\n <group"), std::string::npos);
}

TEST(ZumletContentWriter, WritesMessageStreamFormAndRedirect)
{
    ZumletContentFactoryImpl factory("w1");
    ZumletContentMessage* message = factory.createMessage(5, kDisplayPage, "T", "Body");
    message->addButton("OK", "ok");
    QDomElement root = parsed(written(message));
    EXPECT_EQ(root.attribute("type"), "message");
    // attribute() gives an empty string for a missing attribute too, so this holds whether the
    // type 5 is written as empty or left out.
    EXPECT_EQ(root.firstChildElement("message").attribute("type"), "");
    EXPECT_EQ(root.firstChildElement("message").attribute("display"), "page");
    EXPECT_EQ(root.firstChildElement("message").text(), "Body");
    EXPECT_EQ(root.firstChildElement("button").attribute("action"), "ok");

    ZumletContentStream* stream = factory.createStream();
    stream->addStream(kMediaPhoto, "S", 0, "s1");
    root = parsed(written(stream));
    // Unlike the photo in the list test, which got no duration even for 7, a photo in a stream
    // carries duration=0.
    EXPECT_EQ(fields(root.firstChildElement("item")), "mediaType=photo;title=S;duration=0;");

    ZumletContentForm* form = factory.createForm();
    form->addInput(kInputPassword, "pw", "Password", "");
    root = parsed(written(form));
    // The text element is there although setText() was not called on this form.
    EXPECT_FALSE(root.firstChildElement("text").isNull());
    EXPECT_EQ(root.firstChildElement("input").attribute("type"), "password");
    EXPECT_EQ(root.firstChildElement("input").text(), "Password");

    root = parsed(written(factory.createRedirect("next?a=1")));
    EXPECT_EQ(root.attribute("type"), "redirect");
    EXPECT_EQ(root.firstChildElement("url").text(), "next?a=1");
}

// Every control byte other than line feed and carriage return becomes a
// blank, so the page stays well-formed XML 1.0; a page not of the runtime's
// classes gives no text.
TEST(ZumletContentWriter, BlanksControlBytesAndRefusesForeignPages)
{
    ZumletContentFactoryImpl factory("w1");
    // The literals are split because a hex escape takes in every hex digit that follows: "\x07b"
    // would be the single character 0x7B. The tab counts as a control byte here, so "e\tf\ng"
    // comes back as "e f\ng".
    ZumletContentMessage* message = factory.createMessage(0, 0, "a\x07" "b", "c\x19" "d\x1F" "e\tf\ng");
    const std::string xml = written(message);
    const QDomElement root = parsed(xml);
    EXPECT_EQ(root.firstChildElement("message").attribute("title"), "a b");
    EXPECT_EQ(root.firstChildElement("message").text(), "c d e f\ng");

    // Reports a genuine type number yet is still refused, so type() alone does not decide what
    // gets written. Both foreign pages live on the stack, which is why they go straight to the
    // writer and not through written().
    struct Foreign : ZumletContentRedirect {
        int type() override { return kContentRedirect; }
    } foreign;
    EXPECT_EQ(ZumletContentWriter().write("w1", &foreign), "");
    struct Unknown : ZumletContent {
        int type() override { return 7; }
    } unknown;
    EXPECT_EQ(ZumletContentWriter().write("w1", &unknown), "");
}

TEST(ZumletContentWriter, EveryKindPassesXmllint)
{
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0)
        KIV_SKIP_OR_FAIL("xmllint (package libxml2-utils) is not installed");
    TempRoot root;
    ZumletContentFactoryImpl factory("w1");
    // Mixes control bytes with the five characters XML has predefined entities for. It is used for
    // ids, titles, URLs and texts, so that attributes and element content are both covered.
    const char* hostile = "x\x07y\x19z\x1F<&>\"'";
    ZumletContentList* list = factory.createList();
    list->addGroup(hostile, hostile);
    list->addItem(hostile, kMediaVideo, hostile, 1, hostile, true, hostile, hostile, hostile);
    list->addMenuOption(hostile, hostile);
    ZumletContentMessage* message = factory.createMessage(1, 0, hostile, hostile);
    message->addButton(hostile, hostile);
    ZumletContentStream* stream = factory.createStream();
    stream->addStream(kMediaAudio, hostile, 2, hostile);
    ZumletContentForm* form = factory.createForm();
    form->setText(hostile);
    form->addInput(kInputText, hostile, hostile, hostile);
    ZumletContent* pages[] = {list, message, stream, form, factory.createRedirect(hostile)};
    int index = 0;
    for (ZumletContent* page : pages) {
        const std::string path = root.path() + "/page" + std::to_string(index++) + ".xml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before xmllint opens it.
        std::ofstream(path) << written(page);
        EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << readFileBytes(path);
    }
}
