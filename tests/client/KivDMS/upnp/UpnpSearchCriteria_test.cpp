/*
 * Drives ContentDirectory search criteria through the grammar and the tree it builds, and compares
 * the results with tables of expected values. SearchAction does the common path: it parses a text,
 * reports 708 when there is no tree, and otherwise lets the tree write itself into an
 * UpnpSearchQuery. A condition that cannot be translated raises std::runtime_error, which passes
 * through SearchAction to the test. Other tests use the tree directly, for its shape, for the
 * conditions it checks on objects of an answer and for the stack its recursion needs.
 */
#include "kiv/dms/UpnpSearchGrammarRules.h"

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Cuts each wchar_t down to one char, so text beyond that range comes out garbled. That is enough
// for failure messages, its one use here; comparisons are made on the wide strings.
std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

/// What the ContentDirectory's Search action does with a criteria text: 708
/// for no parse, else the record as the translation left it.
struct SearchAction {
    int error = 0;
    // The last argument, 9, is the value the tables expect back in childClassOverride when the
    // criteria name no container class.
    UpnpSearchQuery query{L"", L"", true, L"", 9};

    // Leaves the query at its starting values when the text does not parse, so a caller has to
    // look at error before it reads the query. An exception from the translation leaves the
    // constructor, and then there is no SearchAction at all.
    explicit SearchAction(const std::wstring& criteria)
    {
        // The temporary pointer lets go of the grammar at the end of this statement, while the
        // tree is still to be walked: the nodes have to stand without it.
        const UpnpSearchNodePtr root = UpnpSearchGrammarRules::instance()->parse(criteria);
        if (!root) {
            error = 708;
            return;
        }
        root->toMediaQuery(query);
    }
};

TEST(UpnpSearchCriteria, TranslatesToLibraryQueries)
{
    // A row gives the criteria and what the translation must leave in the query. browseKind stays
    // 9 unless a container class sets it: 1 for genre, 2 for artist, 3 for album and 4 for
    // playlist, together with the groupBy of the same name.
    const struct {
        const wchar_t* criteria;
        const wchar_t* q;
        const wchar_t* groupBy;
        int browseKind;
    } cases[] = {
        // contains: any part of the value, not its words.
        {L"dc:title contains \"love\"", L"title=~\"love\"", L"", 9},
        {L"dc:title contains \"Track 00\"", L"title=~\"Track 00\"", L"", 9},
        // Every object.
        {L"*", L"true", L"", 9},
        {L"upnp:artist = \"x\"", L"artist==\"x\"", L"", 9},
        {L"upnp:album contains \"a\\\\b\\\"c\"", L"album=~\"a\\\\b\\\"c\"", L"", 9},
        {L"upnp:genre = \"\"", L"genre==\"\"", L"", 9},
        {L"dc:title = \"\"", L"title==\"\"", L"", 9},
        {L"upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false", L"mediaType=audio", L"", 9},
        {L"upnp:class = \"object.item.audioItem.musicTrack\"", L"mediaType=audio", L"", 9},
        {L"upnp:class derivedfrom \"object.item.videoItem\"", L"(mediaType=video OR mediaType=tv)", L"", 9},
        {L"upnp:class = \"object.item.imageItem.photo\"", L"mediaType=photo", L"", 9},
        {L"upnp:class derivedfrom \"object.container.genre.musicGenre\"", L"mediaType=audio", L"genre", 1},
        {L"upnp:class derivedfrom \"object.container.person.musicArtist\"", L"mediaType=audio", L"artist", 2},
        {L"upnp:class = \"object.container.album.musicAlbum\"", L"mediaType=audio", L"album", 3},
        {L"upnp:class derivedfrom \"object.container.playlistContainer\"", L"", L"playlist", 4},
        {L"@refID exists true", L"false", L"", 9},
        {L"@refID exists false", L"true", L"", 9},
        {L"upnp:artist contains \"x\" and (dc:title contains \"y\" or upnp:album contains \"z\")",
         L"(artist=~\"x\" (title=~\"y\" OR album=~\"z\"))", L"", 9},
        // Both values on one property: the library intersects them.
        {L"upnp:artist = \"x\" and upnp:artist = \"y\"", L"(artist==\"x\" artist==\"y\")", L"", 9},
        // Folding of true and false on either side.
        {L"@refID exists false or dc:title = \"a\"", L"true", L"", 9},
        {L"dc:title = \"a\" or @refID exists true", L"title==\"a\"", L"", 9},
        {L"@refID exists true and dc:title = \"a\"", L"false", L"", 9},
        {L"dc:title = \"a\" and @refID exists false", L"title==\"a\"", L"", 9},
        // The container's group-by comes from the right operand.
        {L"upnp:class derivedfrom \"object.container.person.musicArtist\" and upnp:genre = \"Rock\"",
         L"(mediaType=audio genre==\"Rock\")", L"artist", 2},
        {L"( dc:title = \"a\"\t)", L"title==\"a\"", L"", 9},
        {L"dc:title\t=\n\"\xe9t\xe9 \x4e2d\"", L"title==\"\xe9t\xe9 \x4e2d\"", L"", 9},
        // A work's creator is its artist.
        {L"dc:creator contains \"Quokka\"", L"artist=~\"Quokka\"", L"", 9},
        {L"dc:creator = \"x\"", L"artist==\"x\"", L"", 9},
        // What the library cannot say is every object there, checked on its answer.
        {L"dc:title doesNotContain \"Box\"", L"true", L"", 9},
        {L"upnp:album exists true", L"true", L"", 9},
        {L"upnp:class derivedfrom \"object.item.audioItem\" and dc:title doesNotContain \"Box\"",
         L"mediaType=audio", L"", 9},
        {L"upnp:genre exists false or dc:title = \"a\"", L"true", L"", 9},
    };
    for (const auto& c : cases) {
        SearchAction action(c.criteria);
        // Stops the table at the first text that does not parse, since the comparisons below would
        // then only see the starting values of the query.
        ASSERT_EQ(0, action.error) << narrow(c.criteria);
        EXPECT_EQ(c.q, action.query.q) << narrow(c.criteria);
        EXPECT_EQ(c.groupBy, action.query.groupBy) << narrow(c.criteria);
        EXPECT_EQ(c.browseKind, action.query.childClassOverride) << narrow(c.criteria);
        // No criteria may change which fields the library is asked for.
        EXPECT_EQ(SearchQuery::kDefaultFields, action.query.fields);
    }
}

TEST(UpnpSearchCriteria, AndBindsTighterThanOrAndFoldsLeft)
{
    const struct {
        const wchar_t* criteria;
        // The tree as dump prints it: left operand, operator, right operand, with one more "  | "
        // before the operands at each level. A comparison is marked "|+" and a logical node "|-".
        // In the second row "-or" stands one level above "-and", so the "and" is the right operand
        // of the "or"; the brackets of the third row turn that round.
        const wchar_t* dump;
    } cases[] = {
        {L"dc:title = \"x\"", L"  | dc:title\n  |+=\n  | x\n"},
        {L"dc:title = \"a\" or dc:title = \"b\" and dc:title = \"c\"",
         L"  |   | dc:title\n  |   |+=\n  |   | a\n  |-or\n"
         L"  |   |   | dc:title\n  |   |   |+=\n  |   |   | b\n  |   |-and\n  |   |   | dc:title\n  |   |   |+=\n"
         L"  |   |   | c\n"},
        {L"(dc:title = \"a\" or dc:title = \"b\") and dc:title = \"c\"",
         L"  |   |   | dc:title\n  |   |   |+=\n  |   |   | a\n  |   |-or\n  |   |   | dc:title\n  |   |   |+=\n"
         L"  |   |   | b\n  |-and\n  |   | dc:title\n  |   |+=\n  |   | c\n"},
        {L"dc:title <= \"x\"", L"  | dc:title\n  |+<=\n  | x\n"},
    };
    for (const auto& c : cases) {
        const UpnpSearchNodePtr root = UpnpSearchGrammarRules::instance()->parse(c.criteria);
        // The next line follows the pointer, so a text without a tree has to end the test here.
        ASSERT_TRUE(root) << narrow(c.criteria);
        EXPECT_EQ(c.dump, root->dump(L"")) << narrow(c.criteria);
    }
    // Three "and"s: the left child is the "and" of the first two.
    SearchAction three(L"dc:title = \"a\" and dc:title = \"b\" and dc:title = \"c\"");
    // Two conditions side by side mean "and" in the library's language, so the brackets alone show
    // the nesting. Folding to the right would give (a (b c)) in place of ((a b) c).
    EXPECT_EQ(L"((title==\"a\" title==\"b\") title==\"c\")", three.query.q);
    SearchAction mixed(L"dc:title = \"a\" or dc:title = \"b\" and dc:title = \"c\"");
    EXPECT_EQ(L"(title==\"a\" OR (title==\"b\" title==\"c\"))", mixed.query.q);
}

TEST(UpnpSearchCriteria, MalformedCriteriaAreInvalid)
{
    // 33 brackets are one more than the depth that still parses further down.
    const std::wstring deep = std::wstring(33, L'(') + L"dc:title = \"x\"" + std::wstring(33, L')');
    // The text around the value takes 13 characters, 12 before it and the closing quote, so this
    // one is 13 over the limit.
    std::wstring longText = L"dc:title = \"" + std::wstring(UpnpSearchGrammarRules::kMaxLength, L'a') + L"\"";
    // The rows pin down how strict the grammar is: white space is required around a comparison
    // operator and refused at either end of the text, "and" is lower case, a backslash may not
    // stand before an "n", and the true or false after "exists" has no quotes.
    const std::wstring cases[] = {
        L"",
        L"dc:title=\"x\"",
        L"dc:title =\"x\"",
        L" dc:title = \"x\"",
        L"dc:title = \"x\" ",
        L"dc:title = \"x\" AND dc:title = \"y\"",
        // The asterisk stands alone, never as a condition.
        L"* and dc:title = \"x\"",
        L"(*)",
        L" *",
        L"dc:title = \"a\\nb\"",
        L"dc:title = \"x",
        L")",
        L"dc:title = \"x\")",
        L"(dc:title = \"x\"",
        L"dc:title = x",
        L"@refID exists \"true\"",
        L"dc:title = \"x\" and",
        L"DC:title == \"x\"",
        deep,
        longText,
    };
    // A refused text never reaches the translation, so nothing is thrown here. The message is cut
    // to 80 characters because the overlong row would flood the log.
    for (const auto& criteria : cases)
        EXPECT_EQ(708, SearchAction(criteria).error) << narrow(criteria.substr(0, 80));
    // A failing match does not retry every split of a long value.
    const auto start = std::chrono::steady_clock::now();
    // The first condition is well formed and the text goes wrong only in the second property,
    // after 200 characters of value have matched. A matcher that went back to try shorter pieces
    // of the value would spend its time here.
    EXPECT_EQ(708, SearchAction(L"upnp:class = \"" + std::wstring(200, L'x') + L"\" or dc:cr\xfffdator <= \"\"").error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // At the limits the same criteria still parse.
    const std::wstring atDepth = std::wstring(32, L'(') + L"dc:title = \"x\"" + std::wstring(32, L')');
    // Brackets that hold a single condition leave no trace in the query, however deep they are.
    EXPECT_EQ(L"title==\"x\"", SearchAction(atDepth).query.q);
    // The number of backslashes has to be even: they pair up as escaped backslashes, and one left
    // over would escape the closing quote. With an even kMaxLength, kMaxLength - 14 is even too,
    // while filling the text to the very limit would take kMaxLength - 13.
    longText = L"dc:title = \"" + std::wstring(UpnpSearchGrammarRules::kMaxLength - 14, L'\\') + L"\"";
    ASSERT_EQ(UpnpSearchGrammarRules::kMaxLength - 1, longText.size());
    EXPECT_EQ(0, SearchAction(longText).error);
}

/// Parses criteria on a thread of its own with a stack of stackBytes; false
/// when the thread could not be made.
bool parseOnSmallStack(const std::wstring& criteria, std::size_t stackBytes, bool& parsed)
{
    // Carries the text in and the result out, because a thread's start function takes a single
    // pointer. It lies on the caller's stack, which holds only because the thread is joined before
    // the function returns.
    struct Job {
        const std::wstring* criteria;
        bool parsed;
    } job{&criteria, false};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // With the default size a recursion that has grown too deep could go unnoticed.
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            Job& job = *static_cast<Job*>(argument);
            const UpnpSearchNodePtr root = UpnpSearchGrammarRules::instance()->parse(*job.criteria);
            UpnpSearchQuery query(L"", L"", true, L"", 9);
            // An exception that left the thread's start function would end the whole process, so
            // the expected one is caught here.
            try {
                if (root)
                    root->toMediaQuery(query); // the tree walk recurses too
            } catch (const std::runtime_error&) {
                // an unsupported property: translated as far as it goes
            }
            // Tells about the parse alone: a tree whose translation threw still counts as parsed.
            job.parsed = root != nullptr;
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    // No thread ran, so there is nothing to join, and parsed keeps the caller's value.
    if (made != 0)
        return false;
    // Waits for the thread to finish with job; only after this may its result be read.
    pthread_join(thread, nullptr);
    parsed = job.parsed;
    return true;
}

TEST(UpnpSearchCriteria, TheLongestCriteriaParseOnAModestStack)
{
    // The matcher recurses once for each repeated piece: a criteria text as
    // long as is accepted, made of the smallest pieces, must parse well
    // within a thread's stack (a player's request runs on one of 8 MB).
    const std::size_t limit = UpnpSearchGrammarRules::kMaxLength;
    // Repeats piece between head and tail as often as the limit allows. With a limit of 10, a head
    // of 3, a piece of 2 and a tail of 1, the text grows 3, 5, 7, 9 and the tail makes it 10. The
    // tail is counted in the loop, so the closing quote or brackets always find room.
    auto chain = [limit](const std::wstring& head, const std::wstring& piece, const std::wstring& tail) {
        std::wstring text = head;
        while (text.size() + piece.size() + tail.size() <= limit)
            text += piece;
        return text + tail;
    };
    const std::wstring groupOpen(UpnpSearchGrammarRules::kMaxDepth, L'('), groupClose(UpnpSearchGrammarRules::kMaxDepth, L')');
    // Each row repeats a different construct: white space, two kinds of escape, "and", "or", the
    // parts of a property name, and "and" inside the deepest brackets allowed. The property made
    // of ".a" pieces parses but cannot be translated, which is why the thread expects an
    // exception.
    const std::vector<std::wstring> cases = {
        chain(L"dc:title", L"\f", L"= \"x\""),
        chain(L"dc:title = \"", L"\\\\", L"\""),
        chain(L"dc:title = \"", L"a\\\"", L"\""),
        chain(L"dc:title = \"1\"", L" and dc:title = \"1\"", L""),
        chain(L"dc:title = \"1\"", L" or dc:title = \"1\"", L""),
        chain(L"a", L".a", L" = \"x\""),
        chain(groupOpen + L"dc:title = \"1\"", L" and dc:title = \"1\"", groupClose),
    };
    for (const auto& criteria : cases) {
        ASSERT_LE(criteria.size(), limit);
        bool parsed = false;
        // 2u << 20 is 2 MiB, a quarter of the stack named above. Running out of it would crash the
        // test program, not fail an expectation.
        ASSERT_TRUE(parseOnSmallStack(criteria, 2u << 20, parsed));
        EXPECT_TRUE(parsed) << narrow(criteria.substr(0, 40));
    }
}

TEST(UpnpSearchCriteria, UnsupportedConditionsRaiseTheirTexts)
{
    const struct {
        const wchar_t* criteria;
        // The text names what stood in the way: property and operator where the pair cannot be
        // expressed, the value for an unknown class, or the property alone where it is unknown. In
        // the last row it comes from the right operand of an "or" whose left side is fine.
        const char* message;
    } cases[] = {
        {L"dc:title <= \"x\"", "Unsupported criteria '...dc:title <=...'"},
        {L"upnp:class doesNotContain \"x\"", "Unsupported criteria '...upnp:class doesNotContain...'"},
        {L"@refID doesNotContain \"x\"", "Unsupported criteria '...@refID doesNotContain...'"},
        {L"upnp:class != \"object.item\"", "Unsupported criteria '...upnp:class !=...'"},
        {L"@refID = \"x\"", "Unsupported criteria '...@refID =...'"},
        {L"upnp:class derivedfrom \"object.container\"", "Unsupported upnp:class value 'object.container'"},
        {L"dc:title derivedfrom \"x\"", "Unsupported criteria '...dc:title derivedfrom...'"},
        {L"res@size exists true", "Unsupported criteria property 'res@size'"},
        {L"dc:title = \"a\" or res@size > \"1\"", "Unsupported criteria property 'res@size'"},
    };
    for (const auto& c : cases) {
        try {
            SearchAction action(c.criteria);
            // Reached when nothing was thrown, which includes a text that did not parse and only
            // set error.
            ADD_FAILURE() << "no error for " << narrow(c.criteria);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
    }
}

/// An object of the library's answer as a test writes it.
struct Subject : UpnpSearchSubject {
    // Subjects are music tracks unless a test says otherwise.
    std::wstring cls = L"object.item.audioItem.musicTrack";
    std::map<std::wstring, std::vector<std::wstring>> values;
    // A property that was not set gives an empty list, which the conditions take as not existing.
    std::vector<std::wstring> valuesOf(const std::wstring& property) const override
    {
        const auto found = values.find(property);
        return found == values.end() ? std::vector<std::wstring>() : found->second;
    }
    std::wstring upnpClass() const override { return cls; }
};

TEST(UpnpSearchCriteria, ConditionsTheLibraryCannotSayAreCheckedOnItsAnswer)
{
    Subject box, quiet, lowerBox, untitled, albumOnly, photoOfA;
    box.values = {{L"dc:title", {L"Music Box"}}, {L"upnp:album", {L"Toys"}}};
    quiet.values = {{L"dc:title", {L"Quiet"}}, {L"dc:creator", {L"Quokka"}}};
    lowerBox.values = {{L"dc:title", {L"little box"}}};
    // The empty first value must not hide the second: this subject has an album.
    albumOnly.values = {{L"upnp:album", {L"", L"Only"}}};
    photoOfA.cls = L"object.item.imageItem.photo";
    photoOfA.values = {{L"dc:title", {L"a"}}};
    // The position in this list is the position in the holds strings below.
    const std::vector<const Subject*> subjects = {&box, &quiet, &lowerBox, &untitled, &albumOnly, &photoOfA};
    const struct {
        const wchar_t* criteria;
        bool checked; // whether the answer needs a check here at all
        // For doesNotContain "Box" the string is 010111: "Music Box" and "little box" are dropped,
        // so case does not count, while subjects without a title are kept. In the row that also
        // asks for audio the photo is kept too, because its class is left to the library and not
        // checked again.
        const char* holds; // per subject above: 1 kept, 0 dropped
    } cases[] = {
        {L"dc:title doesNotContain \"Box\"", true, "010111"},
        {L"dc:title doesNotContain \"\"", true, "000110"},
        {L"upnp:album exists true", true, "100010"},
        {L"upnp:album exists false", true, "011101"},
        {L"dc:creator exists true", true, "010000"},
        // The library narrowed by the class already; only the title is checked here.
        {L"upnp:class derivedfrom \"object.item.audioItem\" and dc:title doesNotContain \"box\"", true, "010111"},
        // An "or" widened the query to everything: all of it is checked here.
        {L"dc:title = \"A\" or upnp:album exists true", true, "100011"},
        {L"upnp:class derivedfrom \"object.item.imageItem\" or upnp:album exists true", true, "100011"},
        // The group the library said is not checked again.
        {L"(dc:title contains \"o\" or dc:title contains \"x\") and upnp:album exists false", true, "011101"},
        // Whatever the library said holds for all of its answer.
        {L"dc:title contains \"Box\"", false, "111111"},
        {L"dc:creator = \"nobody\" and upnp:genre = \"x\"", false, "111111"},
    };
    for (const auto& c : cases) {
        const UpnpSearchNodePtr root = UpnpSearchGrammarRules::instance()->parse(c.criteria);
        ASSERT_TRUE(root) << narrow(c.criteria);
        UpnpSearchQuery query;
        // The query is not compared here; the tree is translated before the two questions below
        // are put to it.
        ASSERT_NO_THROW(root->toMediaQuery(query)) << narrow(c.criteria);
        EXPECT_EQ(c.checked, root->needsLocalCheck()) << narrow(c.criteria);
        std::string holds;
        // Where needsLocalCheck is false, holdsFor must still answer, and keep every subject.
        for (const Subject* subject : subjects) holds += root->holdsFor(*subject) ? '1' : '0';
        EXPECT_EQ(c.holds, holds) << narrow(c.criteria);
    }
}

TEST(UpnpSearchCriteria, OneGrammarWhileItIsHeld)
{
    boost::shared_ptr<UpnpSearchGrammarRules> held = UpnpSearchGrammarRules::instance();
    // Compares the pointers: a second call hands out the same object while the first is held.
    EXPECT_EQ(held, UpnpSearchGrammarRules::instance());
    boost::weak_ptr<UpnpSearchGrammarRules> weak = held;
    // Gives up the last strong reference. If the class kept one of its own, the weak pointer would
    // not expire.
    held.reset();
    EXPECT_TRUE(weak.expired()) << "the process keeps the grammar only weakly";
}

} // namespace
