// The printer that libupnp's answers go through gives ixml's bytes under the
// XML character rule: parsed documents, documents built with the DOM and
// action answers, printed from the document and from every node inside, and
// thousands of random ones; answers whose values hold characters that XML
// does not allow are read by libxml2.
// The test links with ixmlPrintNode wrapped as the library does, so
// __real_ixmlPrintNode is ixml's printer exported by libKivUpnp.so.
#include "kiv/foundation/XmlText.h"

#include <libxml/parser.h>
#include <upnp/ixml.h>
#include <upnp/upnp.h>
#include <upnp/upnptools.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

// Declared here by hand, as ixml's headers name neither. C linkage keeps both names unmangled,
// which the linker's wrapping needs to match them.
extern "C" DOMString __real_ixmlPrintNode(IXML_Node* node);
extern "C" DOMString __wrap_ixmlPrintNode(IXML_Node* node);

namespace {

// Documents, elements and CDATA sections each begin with their IXML_Node, so the cast gives the
// node that ixml's tree calls and the field walks below need. It takes void* to accept them all,
// so the compiler does not check what is passed.
IXML_Node* N(void* node)
{
    return static_cast<IXML_Node*>(node);
}

/// A printer's result, freed as libupnp frees it.
std::string take(DOMString printed, bool& null)
{
    // Kept apart from the text, since a null result and an empty string both come back as "".
    null = printed == nullptr;
    std::string text = printed ? printed : "";
    ixmlFreeDOMString(printed);
    return text;
}

/// ixml's output under the XML rule: ixml copies every byte of a value.
std::string underXmlRule(const std::string& printed)
{
    // ixml's printer leaves in place the characters that XML does not allow, while the wrapped one
    // replaces them. Putting the same rule on ixml's output leaves only real differences between
    // the two to be seen.
    std::string out;
    kiv::foundation::appendXmlChars(out, printed.data(), printed.size());
    return out;
}

/// Both printers on node; false (with a failure) when they differ.
bool samePrint(IXML_Node* node, const std::string& label)
{
    // Two flags, so that a printer giving NULL where the other gives an empty string counts as a
    // difference although both texts are "".
    bool realNull = false, fastNull = false;
    const std::string real = underXmlRule(take(__real_ixmlPrintNode(node), realNull));
    const std::string fast = take(__wrap_ixmlPrintNode(node), fastNull);
    if (real == fast && realNull == fastNull)
        return true;
    // nodeName may be null, which must not be streamed as a char pointer.
    ADD_FAILURE() << label << ", node type " << node->nodeType << " '" << (node->nodeName ? node->nodeName : "")
                  << "'\n ixml: " << (realNull ? "NULL" : "\"" + real + "\"")
                  << "\n fast: " << (fastNull ? "NULL" : "\"" + fast + "\"");
    return false;
}

/// Both printers on the document and on every node in it, attributes included.
bool sameForEveryNode(IXML_Document* doc, const std::string& label)
{
    // A list of nodes still to visit takes the place of recursion. Each node is pushed once, by
    // its parent or by the element that owns it, and the last one pushed is printed first.
    std::vector<IXML_Node*> pending{N(doc)};
    while (!pending.empty()) {
        IXML_Node* node = pending.back();
        pending.pop_back();
        // Stops at the first difference: a node printed wrongly is also part of what its ancestors
        // and siblings print, and would be reported over and over.
        if (!samePrint(node, label))
            return false;
        // Attributes hang from firstAttr and are chained by nextSibling. They are not among the
        // children, so the loop below would miss them.
        for (IXML_Node* attr = node->firstAttr; attr; attr = attr->nextSibling)
            pending.push_back(attr);
        for (IXML_Node* child = node->firstChild; child; child = child->nextSibling)
            pending.push_back(child);
    }
    return true;
}

// Creates the element and hangs it under parent, which may be the document itself or an element.
// Once appended it belongs to the tree, and ixmlDocument_free on the document frees it. The
// returned pointer serves to add children or attributes.
IXML_Element* addElement(IXML_Document* doc, void* parent, const char* name)
{
    IXML_Element* element = ixmlDocument_createElement(doc, name);
    ixmlNode_appendChild(N(parent), N(element));
    return element;
}

// The text goes in raw: an "&" stays one character in the tree, and escaping it is left to the
// printer under test.
void addText(IXML_Document* doc, void* parent, const char* text)
{
    ixmlNode_appendChild(N(parent), ixmlDocument_createTextNode(doc, text));
}

void addCData(IXML_Document* doc, void* parent, const char* text)
{
    ixmlNode_appendChild(N(parent), N(ixmlDocument_createCDATASection(doc, text)));
}

/// A DIDL-Lite page as the media server puts it in a Browse answer's Result.
std::string didlPage(int items)
{
    // The page is XML text already, with its own escapes. As an argument's value it is escaped
    // once more when printed, so "&amp;" here becomes "&amp;amp;" in the answer.
    std::string didl = "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                       "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
    // Each item mixes escapes, bare quotes and characters of two, three and four bytes, so that
    // special characters and multi-byte ones fall at changing offsets within the printer's blocks.
    for (int i = 0; i < items; ++i) {
        const std::string id = std::to_string(i);
        didl += "<item id=\"64$" + id + "\" parentID=\"64\" restricted=\"1\"><dc:title>Tom &amp; Jerry's \"Best\" "
                "&lt;Live&gt; Café 日本 😀 " + id + "</dc:title><upnp:class>object.item.audioItem.musicTrack"
                "</upnp:class><res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3\" size=\"4096" + id
                + "\">http://192.168.1.2:8200/MediaItems/" + id + ".mp3?a=1&amp;b='2'</res></item>";
    }
    return didl + "</DIDL-Lite>";
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

/// Runs work on a thread with a stack large enough for ixml's recursion.
void onLargeStack(const std::function<void()>& work)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 1 << 30 bytes is 1 GiB. The address space is reserved, but pages take memory only once the
    // recursion touches them.
    pthread_attr_setstacksize(&attr, std::size_t(1) << 30);
    pthread_t thread;
    // pthread_create takes a plain function pointer, which a lambda converts to only without
    // captures; work therefore travels through the void* argument.
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // Passing the address of work is sound because the join below returns only after the thread
    // has finished with it. The join also makes what work wrote visible to the caller.
    ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(UpnpFastPrint, NullNodeAndExportedPrinter)
{
    EXPECT_EQ(__real_ixmlPrintNode(nullptr), nullptr);
    EXPECT_EQ(__wrap_ixmlPrintNode(nullptr), nullptr);
    // The exported ixmlPrintNode is ixml's own, so the comparisons mean something.
    EXPECT_NE(reinterpret_cast<void*>(&__real_ixmlPrintNode), reinterpret_cast<void*>(&__wrap_ixmlPrintNode));
}

// Each text is parsed by ixml and the resulting tree compared node by node. Printing from inner
// nodes matters as much as from the document, since a node's siblings can affect what is printed,
// as the cases with text among elements try.
TEST(UpnpFastPrint, ParsedDocuments)
{
    struct Case {
        const char* label;
        const char* xml;
    };
    const Case cases[] = {
        {"element with text", "<a>x</a>"},
        {"text ends the list of siblings", "<a><b>t</b><c/>tail<d x=\"1\"/>more<e/></a>"},
        {"text first", "<a>t1<b/>t2<c>x</c></a>"},
        {"CDATA between elements", "<a><b/><![CDATA[cd<&>\"']]><d/></a>"},
        {"CDATA first", "<p><![CDATA[c1]]><q/></p>"},
        {"entities in text and attributes",
         "<r a=\"&amp;&lt;&gt;&quot;&apos;\" b='\"x\"'>&amp;&lt;&gt;&quot;&apos; &#10;&#13;&#9;end</r>"},
        {"namespaces",
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
         "<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
         "<Result>&lt;DIDL-Lite&gt;&amp;amp;&lt;/DIDL-Lite&gt;</Result><NumberReturned>1</NumberReturned>"
         "</u:BrowseResponse></s:Body></s:Envelope>"},
        {"default namespace and multi-byte UTF-8", "<t xmlns=\"urn:x\" n=\"日本語\">é 😀 Ω<u xmlns=\"\">ß</u></t>"},
        {"empty elements and values", "<a><b></b><c x=\"\"/><d>   </d><e/></a>"},
        {"whitespace between elements", "<a>\n  <b/>\n  <c> y </c>\n</a>"},
        {"nesting", "<a><b><c><d>x</d><e/></c>y</b><f a=\"1\" b=\"2\"><g/>z</f><h/></a>"},
        {"declaration, comments and instructions",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- c --><r><?pi x?><a/><!--c2-->t</r>"},
    };
    for (const Case& c : cases) {
        IXML_Document* doc = nullptr;
        // Asserted, since without a parsed document there would be nothing to compare.
        ASSERT_EQ(ixmlParseBufferEx(c.xml, &doc), IXML_SUCCESS) << c.label;
        EXPECT_TRUE(sameForEveryNode(doc, c.label));
        ixmlDocument_free(doc);
    }
}

TEST(UpnpFastPrint, BuiltDocuments)
{
    // Holds the bytes 1 to 255. Zero is left out because the DOM calls take C strings, which it
    // would end. Control characters, the characters to escape and malformed UTF-8 are all among
    // them.
    std::string everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte += static_cast<char>(b);
    struct Case {
        const char* label;
        std::function<void(IXML_Document*)> build;
    };
    // These trees are built by hand because the parser would refuse or never produce many of them:
    // names holding markup, attributes without a value, or several top elements.
    const Case cases[] = {
        {"every byte in text, attribute and CDATA",
         [&](IXML_Document* doc) {
             IXML_Element* e = addElement(doc, doc, "e");
             ixmlElement_setAttribute(e, "at", everyByte.c_str());
             addText(doc, e, everyByte.c_str());
             IXML_Element* f = addElement(doc, e, "f");
             addCData(doc, f, everyByte.c_str());
         }},
        {"empty and missing values",
         [](IXML_Document* doc) {
             IXML_Element* r = addElement(doc, doc, "r");
             // An attribute created this way and never set has no value at all, unlike "empty"
             // below, whose value is an empty string. The printers must agree on both.
             ixmlElement_setAttributeNode(r, ixmlDocument_createAttribute(doc, "novalue"), nullptr);
             ixmlElement_setAttribute(r, "empty", "");
             addText(doc, addElement(doc, r, "t"), "");
             IXML_Element* h = addElement(doc, r, "h");
             addText(doc, h, "");
             // Puts an element behind an empty text node, to see that the empty text affects what
             // follows in the same way in both printers.
             addElement(doc, h, "after");
             addCData(doc, addElement(doc, r, "c"), "");
         }},
        {"several elements under the document",
         [](IXML_Document* doc) {
             addElement(doc, doc, "x");
             addText(doc, addElement(doc, doc, "y"), "&");
             addElement(doc, addElement(doc, doc, "z"), "w");
         }},
        {"empty document", [](IXML_Document*) {}},
        {"names as given",
         [](IXML_Document* doc) {
             // The name holds characters that are escaped in values, which shows whether both
             // printers treat names alike.
             IXML_Element* odd = addElement(doc, doc, "a&<b>\"'");
             ixmlNode_appendChild(N(odd), N(ixmlDocument_createElement(doc, "")));
             ixmlElement_setAttributeNode(odd, ixmlDocument_createAttribute(doc, "n&<\""), nullptr);
         }},
        {"namespaced element and attributes",
         [](IXML_Document* doc) {
             IXML_Element* e = nullptr;
             // The new element comes back through the last argument and is not yet in the tree;
             // the append below puts it there.
             ixmlDocument_createElementNSEx(doc, "urn:a", "pa:el", &e);
             ixmlNode_appendChild(N(doc), N(e));
             ixmlElement_setAttributeNS(e, "urn:b", "pb:at", "1 & 2");
             // The declaration of the prefix pb is itself an attribute, in the namespace reserved
             // for xmlns.
             ixmlElement_setAttributeNS(e, "http://www.w3.org/2000/xmlns/", "xmlns:pb", "urn:b");
             addText(doc, e, "v");
         }},
    };
    for (const Case& c : cases) {
        IXML_Document* doc = ixmlDocument_createDocument();
        c.build(doc);
        EXPECT_TRUE(sameForEveryNode(doc, c.label));
        ixmlDocument_free(doc);
    }
}

TEST(UpnpFastPrint, NodeTypesLeftToIxml)
{
    // The DOM cannot build these; a node retyped in place stands for them.
    const IXML_NODE_TYPE types[] = {eINVALID_NODE, eENTITY_REFERENCE_NODE, eENTITY_NODE,
                                    ePROCESSING_INSTRUCTION_NODE, eCOMMENT_NODE, eDOCUMENT_TYPE_NODE,
                                    eDOCUMENT_FRAGMENT_NODE, eNOTATION_NODE};
    for (IXML_NODE_TYPE type : types) {
        IXML_Document* doc = ixmlDocument_createDocument();
        IXML_Element* e = addElement(doc, doc, "e");
        addElement(doc, e, "f");
        addText(doc, e, "a&b");
        addElement(doc, e, "g");
        // The children of e are f, the text "a&b" and g, so this is the text node. It has a value
        // to print and an element on either side, which shows how the odd type affects its
        // neighbours.
        IXML_Node* retyped = N(e)->firstChild->nextSibling;
        retyped->nodeType = type;
        EXPECT_TRUE(sameForEveryNode(doc, "node type " + std::to_string(type)));
        // The type is put back before the free, so that ixml releases the node as the text node it
        // was created as.
        retyped->nodeType = eTEXT_NODE;
        ixmlDocument_free(doc);
    }
}

TEST(UpnpFastPrint, ActionAnswers)
{
    const char* cds = "urn:schemas-upnp-org:service:ContentDirectory:1";
    const std::string page = didlPage(200);
    struct Arg {
        const char* name;
        std::string value;
    };
    struct Case {
        const char* label;
        const char* action;
        std::vector<Arg> args;
    };
    // The last case is 5 characters repeated 2000 times, 10,000 bytes in which every one needs an
    // escape.
    const Case cases[] = {
        {"Browse page of 200 items",
         "Browse",
         {{"Result", page}, {"NumberReturned", "200"}, {"TotalMatches", "1000"}, {"UpdateID", "7"}}},
        {"Browse page of one item", "Browse", {{"Result", didlPage(1)}, {"NumberReturned", "1"}}},
        {"empty argument", "GetSearchCapabilities", {{"SearchCaps", ""}}},
        // Long enough for the per-lane counts of special characters to be
        // summed several times, every lane counting at each step.
        {"special characters only", "Browse", {{"Result", repeated("&<>\"'", 2000)}}},
    };
    for (const Case& c : cases) {
        // Starts as null: the first UpnpAddToActionResponse creates the answer document and stores
        // it here, and later calls add their arguments to that same document.
        IXML_Document* answer = nullptr;
        for (const Arg& arg : c.args)
            ASSERT_EQ(UpnpAddToActionResponse(&answer, c.action, cds, arg.name, arg.value.c_str()), UPNP_E_SUCCESS);
        EXPECT_TRUE(sameForEveryNode(answer, c.label));
        ixmlDocument_free(answer);
    }
}

TEST(UpnpFastPrint, AnswersWithControlCharactersAreWellFormed)
{
    // A title with a bell and U+FFFF, in a DIDL page that was written raw,
    // and in a plain argument; long enough for the 16-byte blocks.
    const std::string title = "Bell\x07Song \xEF\xBF\xBF \x01\x1F\xED\xB2\x80 \xF0\x9F\x98\x80 tab\t";
    // The title goes in twice, so the characters to replace occur at different offsets in the
    // value.
    const std::string didl = "<DIDL-Lite><item><dc:title>" + title + title + "</dc:title></item></DIDL-Lite>";
    IXML_Document* answer = nullptr;
    ASSERT_EQ(UpnpAddToActionResponse(&answer, "Browse", "urn:schemas-upnp-org:service:ContentDirectory:1",
                                      "Result", didl.c_str()), UPNP_E_SUCCESS);
    ASSERT_EQ(UpnpAddToActionResponse(&answer, "Browse", "urn:schemas-upnp-org:service:ContentDirectory:1",
                                      "Title", title.c_str()), UPNP_E_SUCCESS);
    bool null = false;
    const std::string printed = take(__wrap_ixmlPrintNode(N(answer)), null);
    ixmlDocument_free(answer);
    // Without a recovery option libxml2 returns null for text that is not well-formed, which is
    // what the check below rests on. Its own messages are silenced, as a failure prints the answer
    // instead.
    xmlDocPtr doc = xmlReadMemory(printed.data(), static_cast<int>(printed.size()), "answer.xml", "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXPECT_NE(doc, nullptr) << printed;
    xmlFreeDoc(doc);
    // One U+FFFD stands for each character replaced, not for each byte: the bell gives one, the
    // three bytes of U+FFFF give one, and 01 and 1F give one each. What the surrogate bytes behind
    // them become is not pinned here.
    EXPECT_NE(printed.find("Bell\xEF\xBF\xBDSong \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"), std::string::npos) << printed;
    // The four-byte character and the tab are allowed in XML and have to come through unchanged.
    EXPECT_NE(printed.find("\xF0\x9F\x98\x80 tab\t"), std::string::npos) << printed;
}

/// Random documents: elements (some prefixed, some empty), attributes,
/// text with special characters and multi-byte UTF-8, CDATA, nesting.
class RandomDocument {
public:
    // The seed alone decides the whole sequence of documents, so a failing index can be reached
    // again with the same standard library by drawing the documents before it.
    explicit RandomDocument(unsigned seed) : m_random(seed) {}

    // Builds a new document that the caller has to free. One in four gets two top elements, which
    // a parser would not produce.
    IXML_Document* next()
    {
        IXML_Document* doc = ixmlDocument_createDocument();
        const int roots = pick(4) == 0 ? 2 : 1;
        for (int i = 0; i < roots; ++i)
            fill(doc, addElement(doc, doc, name()), 0);
        return doc;
    }

private:
    // A number from 0 to n - 1; the distribution includes both of its ends, hence the minus one. n
    // has to be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    const char* name()
    {
        static const char* const names[] = {"a", "item", "dc:title", "res", "u:Browse", "x-y_z.1"};
        // The 6 has to match the number of names above, as does the 17 for the pieces in text().
        return names[pick(6)];
    }

    std::string text()
    {
        // Pieces may meet to form new sequences: "]]" followed by ">" gives the "]]>" that ends a
        // CDATA section, and "&amp;" is raw text whose "&" needs an escape of its own.
        static const char* const pieces[] = {"a", "Z9", " ", "&", "<", ">", "\"", "'", "é", "日本", "😀",
                                             "\r\n", "\t", "&amp;", ";", "]]", "="};
        std::string out;
        // Now and then a long one: values are escaped 16 bytes at a time.
        for (int n = pick(8) == 0 ? pick(120) : pick(9); n > 0; --n)
            out += pieces[pick(17)];
        return out;
    }

    // Gives element its attributes first and then its children, recursing for child elements. Top
    // elements start at depth 0, so elements reach depth 5 at most.
    void fill(IXML_Document* doc, IXML_Element* element, int depth)
    {
        // Up to three attributes, named from the counter: 3 gives at3, at2 and at1. As the names
        // differ, none replaces an earlier one.
        for (int i = pick(4); i > 0; --i)
            ixmlElement_setAttribute(element, ("at" + std::to_string(i)).c_str(), text().c_str());
        for (int i = pick(5); i > 0; --i) {
            // Of ten equal chances, 0 to 4 make an element, 5 to 8 text and 9 CDATA. At depth 5
            // the element chances fall through to text, which ends the recursion.
            const int kind = pick(10);
            if (kind < 5 && depth < 5)
                fill(doc, addElement(doc, element, name()), depth + 1);
            else if (kind < 9)
                addText(doc, element, text().c_str());
            else
                addCData(doc, element, text().c_str());
        }
    }

    // Every pick advances this one generator, so an added or reordered pick changes all documents
    // that follow.
    std::mt19937 m_random;
};

TEST(UpnpFastPrint, RandomDocuments)
{
    RandomDocument random(20240611);
    for (int i = 0; i < 4000; ++i) {
        IXML_Document* doc = random.next();
        // Kept in a variable so that the document is freed before the loop ends on a difference.
        const bool same = sameForEveryNode(doc, "random document " + std::to_string(i));
        ixmlDocument_free(doc);
        if (!same)
            break;
    }
}

TEST(UpnpFastPrint, DeepNestingDoesNotExhaustTheStack)
{
    // Deeper than a recursive printer survives on the test's stack; ixml's
    // own printer and free run on a thread with a stack to match.
    IXML_Document* doc = ixmlDocument_createDocument();
    IXML_Node* deepest = N(doc);
    // Each new element becomes the parent of the next, giving a single chain of 300,000 levels
    // with the text at its bottom.
    for (int i = 0; i < 300000; ++i)
        deepest = N(addElement(doc, deepest, "d"));
    addText(doc, deepest, "x & y");
    bool fastNull = false, realNull = false;
    // Runs on the test's ordinary stack on purpose; on the large one a recursive printer could
    // pass as well.
    const std::string fast = take(__wrap_ixmlPrintNode(N(doc)), fastNull);
    std::string real;
    // The free belongs in here too, since it descends the tree as the printer does. real and
    // realNull are captured by reference and read only after the thread has been joined.
    onLargeStack([&] {
        real = take(__real_ixmlPrintNode(N(doc)), realNull);
        ixmlDocument_free(doc);
    });
    EXPECT_FALSE(fastNull);
    EXPECT_EQ(fastNull, realNull);
    // Compared as a bool, so that a failure reports the sizes and not two texts of over two
    // million characters. real needs no underXmlRule here, as "d" and "x & y" hold only characters
    // that XML allows.
    EXPECT_TRUE(fast == real) << "sizes " << fast.size() << " and " << real.size();
}

} // namespace
