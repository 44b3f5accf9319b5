/*
 * Checks the SQL fragments that CMediumProperty::getSearchSubquery writes, first as exact text and
 * then by what they find in a small store. A fragment comes in four forms, chosen by two flags: it
 * yields property ids or value ids, and it is a whole sub-select or only the FROM and WHERE parts
 * of a caller's query. The helper wrapped() completes any form to a query that yields value texts,
 * and texts() runs it on the library's own connection, so results of different forms can be
 * compared directly. The last test puts hostile text into the values and also has the sqlite3
 * command compile every statement.
 */
#include "PropertyTestSupport.h"
#include "CiSkip.h"

#include "kiv/store/CMediumProperty.h"

#include "kiv/platform/Text.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The defaults give the commonest form here, a complete sub-select that yields property ids. The
// two flags must be passed alike to wrapped(), or the outer query will not fit the fragment.
std::wstring subquery(const std::wstring& value, const std::wstring& property, const std::wstring& node,
                      const std::wstring& comparison, int mode, bool valueIds = false, bool standalone = true)
{
    return CMediumProperty::getSearchSubquery(value, property, node, comparison, mode, valueIds, standalone);
}

// The closing lines for the property "title": they tie the value and the name to the same Property
// row. Without them a match on the value would count for any property name.
const std::wstring kTailTitle = L"AND p.PropValueID=pv.PropValueID\nAND pn.Text = 'title' AND p.PropNameID=pn.PropNameID\n";

/// The fragment as a whole query that yields value texts.
std::wstring wrapped(const std::wstring& fragment, bool valueIds, bool standalone)
{
    // A standalone fragment is a SELECT and can stand inside IN (...), where its own p and pv hide
    // the outer ones. The other form begins with a comma, so it needs a FROM list before it; with
    // value ids the one-row table "one" serves only to provide that.
    if (standalone)
        return (valueIds ? L"SELECT pv.Text FROM PropValue AS pv WHERE pv.PropValueID IN (\n"
                         : L"SELECT pv.Text FROM Property AS p, PropValue AS pv WHERE p.PropValueID=pv.PropValueID AND p.PropID IN (\n") +
               fragment + L")";
    // The compiler's own query already holds Property as p; with value ids
    // the fragment brings it.
    return (valueIds ? L"SELECT DISTINCT pv.Text FROM (SELECT 1) AS one\n" : L"SELECT DISTINCT pv.Text FROM Property AS p\n") + fragment;
}

// Fills the store once per test with 13 values, each on a medium of its own, and offers found() to
// query them in all four forms.
class PropertySearchTest : public PropertyTest {
protected:
    void SetUp() override
    {
        PropertyTest::SetUp();
        int64_t mediumId = 0;
        // The values are picked as near misses: "Moonlight" begins with "Moon", "Rockabilly"
        // begins with "Rock", "Blue_Moon's" has signs that cut words, and "35" is below "100" as a
        // number but above it as text.
        for (const auto& [name, value] : std::vector<std::pair<std::wstring, std::wstring>>{
                 {L"title", L"Blue Moon"},
                 {L"title", L"Moon Blue"},
                 {L"title", L"Blue Moonlight"},
                 {L"title", L"Blue_Moon's"},
                 {L"title", L"Ünïcødé Snow"},
                 {L"virtualPath", L"/Music/Rock"},
                 {L"virtualPath", L"/Music/Rock/Song One"},
                 {L"virtualPath", L"/Music/Rockabilly/Tune"},
                 {L"virtualPath", L"/Music/Jazz/Take Five"},
                 {L"creationDate", L"2020-05-01 10:00:00"},
                 {L"creationDate", L"2019-12-31 23:59:59"},
                 {L"duration", L"200"},
                 {L"duration", L"35"},
             }) {
            // The property must be in the store before it can be linked, since link() needs the id
            // it got there. The media are numbered from 1 to 13 in the order of the list.
            CMediumProperty property(value, name, holder.get());
            ASSERT_EQ(property.addToDB(), 0) << kiv::platform::wideToUtf8(value);
            medium(++mediumId);
            link(mediumId, property.getID());
        }
    }

    /// The texts that sql yields on the held connection (its functions
    /// included), sorted; "error: ..." when it does not run.
    std::set<std::string> texts(const std::wstring& sql)
    {
        // A set drops repeated rows and sorts the rest, so the comparison does not depend on join
        // order or on how often a join yields the same value.
        std::set<std::string> out;
        // The library's handle is needed because fragments may call myAtoi, which a plain SQLite
        // connection does not know.
        sqlite3* handle = holder->connection->getHandle();
        sqlite3_stmt* statement = nullptr;
        // When preparing fails SQLite leaves the statement null, so this early return has nothing
        // to finalize. The set then holds the error text alone.
        if (sqlite3_prepare_v2(handle, kiv::platform::wideToUtf8(sql).c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            out.insert(std::string("error: ") + sqlite3_errmsg(handle));
            return out;
        }
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            out.insert(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        if (rc != SQLITE_DONE) out.insert(std::string("error: ") + sqlite3_errmsg(handle));
        sqlite3_finalize(statement);
        return out;
    }
    /// What the fragment finds, by every form: the four forms must agree.
    std::set<std::string> found(const std::wstring& value, const std::wstring& property, const std::wstring& node,
                                const std::wstring& comparison, int mode)
    {
        // The form with property ids as a whole sub-select is the reference. The loop then runs
        // all four combinations against it, so a fault in one form shows up even when the expected
        // texts are right.
        const std::set<std::string> first = texts(wrapped(subquery(value, property, node, comparison, mode, false, true), false, true));
        for (bool valueIds : {false, true})
            for (bool standalone : {false, true})
                EXPECT_EQ(texts(wrapped(subquery(value, property, node, comparison, mode, valueIds, standalone), valueIds, standalone)),
                          first)
                    << valueIds << standalone;
        return first;
    }
};

} // namespace

TEST(PropertySearchText, TheWorkedExamplesComeOutByteForByte)
{
    // Each word gets its own pair of tables, w0 with nwm0 and w1 with nwm1. Both pairs are bound
    // to the node n0, and Position+1 makes "moon" follow "blue" directly, so "Moon Blue" cannot
    // match.
    EXPECT_EQ(subquery(L"blue moon", L"title", L"", L"=", 0),
              L"SELECT p.PropID\n"
              L"FROM Property AS p, PropValue AS pv, PropName AS pn\n"
              L", Node AS n0, PropNodeMap AS pnm0\n"
              L", Word AS w0, NodeWordMap AS nwm0\n"
              L", Word AS w1, NodeWordMap AS nwm1\n"
              L" WHERE\n"
              L"\t ( w0.Text = 'blue')\n"
              L" AND \t ( w1.Text = 'moon')\n"
              L"AND nwm0.WordID = w0.WordID AND n0.NodeID=nwm0.NodeID\n"
              L"AND nwm1.WordID = w1.WordID AND nwm1.Position = nwm0.Position+1 AND n0.NodeID=nwm1.NodeID\n"
              L"AND pnm0.NodeID=n0.NodeID AND pv.PropValueID=pnm0.PropValueID\n" +
                  kTailTitle);
    // Mode 5 looks one level below the folder. "/Music/Rock" has two levels, so the node must be
    // at position 3, and the slash before the wildcard keeps out "/Music/Rockabilly".
    EXPECT_EQ(subquery(L"/Music/Rock", L"virtualPath", L"", L"=", 5, true),
              L"SELECT p.PropValueID\n"
              L"FROM Property AS p, PropValue AS pv, PropName AS pn\n"
              L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0\n"
              L"WHERE\n"
              L" ( (pv.Text LIKE '/Music/Rock/%' ESCAPE '\\') AND n0.Position = 3 )\n"
              L" AND n0.NodeID=pnm0.NodeID AND pv.PropValueID = pnm0.PropValueID\n"
              L"AND p.PropValueID=pv.PropValueID\n"
              L"AND pn.Text = 'virtualPath' AND p.PropNameID=pn.PropNameID\n");
}

// Compares complete fragments for one case per path. The expected text is put together from the
// head for the two flags, the case's body and the tail for its property, so the cases spell out
// only what differs.
TEST(PropertySearchText, EachPathWritesItsOwnLines)
{
    struct Case {
        const char* what;
        std::wstring value, property, node, comparison;
        int mode;
        bool valueIds, standalone;
        std::wstring body; // between the head and the tail
    };
    const std::wstring tail = L"AND p.PropValueID=pv.PropValueID\nAND pn.Text = '%P' AND p.PropNameID=pn.PropNameID\n";
    const std::vector<Case> cases = {
        {"== without a node, empty value", L"", L"title", L"", L"==", 0, false, true,
         L"WHERE\n ( pv.Text = '' COLLATE NOCASE )\n"},
        {"==^ on a node", L"20", L"creationDate", L"year", L"==^", 2, false, true,
         L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0, NodeText AS nt0\nWHERE\n"
         L"(nt0.Text LIKE '20%' COLLATE NOCASE) AND n0.NodeTextID=nt0.NodeTextID\n"
         L"AND nn0.Text = 'year' AND n0.NodeNameID=nn0.NodeNameID\n"
         L"AND pnm0.NodeID=n0.NodeID AND pv.PropValueID=pnm0.PropValueID\n"},
        {"a quote is doubled once", L"O'Hara", L"title", L"", L"==", 0, false, false,
         L"WHERE\n ( pv.Text = 'O''Hara' COLLATE NOCASE )\n"},
        {"mode 5, empty value", L"", L"virtualPath", L"", L"=", 5, true, true,
         L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0\nWHERE\n ( pv.Text IS NOT NULL AND n0.Position = 1 )\n"
         L" AND n0.NodeID=pnm0.NodeID AND pv.PropValueID = pnm0.PropValueID\n"},
        // A folder holds its own levels, never a sibling that begins with its name.
        {"mode 5, <>", L"/Music", L"virtualPath", L"", L"<>", 5, false, true,
         L"WHERE\n ( NOT (pv.Text = '/Music' OR (pv.Text LIKE '/Music/%' ESCAPE '\\')) )\n"},
        {"mode 7", L"/Music/Rock", L"virtualPath", L"", L"=", 7, false, true,
         L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0\nWHERE\n"
         L" ( ((pv.Text LIKE '/Music/Rock/%' ESCAPE '\\') AND n0.Position>2) OR  (pv.Text = '/Music/Rock' AND n0.Position=2) )\n"
         L" AND n0.NodeID=pnm0.NodeID AND pv.PropValueID = pnm0.PropValueID\n"},
        {"mode 7, a full date is one value", L"2020-05-01 10:00:00", L"creationDate", L"", L"=", 7, false, true,
         L"WHERE\n\t ( pv.Text = '2020-05-01 10:00:00')\n"},
        {"mode 7, empty value", L"", L"virtualPath", L"", L"=", 7, false, true, L"WHERE\n\t ( pv.Text = '')\n"},
        {"< on a number", L"100", L"duration", L"", L"<", 0, false, true, L"WHERE\n\t ( myAtoi(pv.Text) < 100)\n"},
        {"a node name makes the condition name", L"2020", L"creationDate", L"year", L">=", 4, false, true,
         L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0\n, Word AS w0, NodeWordMap AS nwm0\n WHERE\n"
         L"\t ( myAtoi(w0.Text) >= 2020)\n"
         L"AND nwm0.WordID = w0.WordID AND n0.NodeID=nwm0.NodeID\n"
         L"AND nn0.Text = 'year' AND n0.NodeNameID=nn0.NodeNameID\n"
         L"AND pnm0.NodeID=n0.NodeID AND pv.PropValueID=pnm0.PropValueID\n"},
        {"a piece without words", L"moon/'", L"title", L"", L"=^", 0, false, true,
         L", Node AS n0, PropNodeMap AS pnm0\n, Node AS n1, PropNodeMap AS pnm1\n, Word AS w0, NodeWordMap AS nwm0\n WHERE\n"
         L"\t ( w0.Text LIKE 'moon%' )\n"
         L"AND nwm0.WordID = w0.WordID AND n0.NodeID=nwm0.NodeID\n"
         L"AND pnm0.NodeID=n0.NodeID AND pv.PropValueID=pnm0.PropValueID\n"
         L"AND n0.NodeID IS NOT NULL\n"
         L"AND pnm1.NodeID=n1.NodeID AND pv.PropValueID=pnm1.PropValueID\n"},
        // A value without words is its literal text, not "any medium".
        {"only a piece without words", L"'", L"title", L"", L"=", 0, false, true,
         L" WHERE\n ( pv.Text LIKE '%''%' ESCAPE '\\' )\n"},
        {"no word at all: the literal text", L"///", L"title", L"", L"=", 0, false, true,
         L" WHERE\n ( pv.Text LIKE '%///%' ESCAPE '\\' )\n"},
        {"above mode 7 no condition", L"x", L"virtualPath", L"", L"=", 8, false, true, L"WHERE\n 1\n"},
        {"a wildcard in a prefix is plain text", L"50%_\\", L"virtualPath", L"", L"=", 5, false, true,
         L", Node AS n0, PropNodeMap AS pnm0, NodeName AS nn0\nWHERE\n"
         L" ( (pv.Text LIKE '50\\%\\_\\\\/%' ESCAPE '\\') AND n0.Position = 2 )\n"
         L" AND n0.NodeID=pnm0.NodeID AND pv.PropValueID = pnm0.PropValueID\n"},
        {"an unknown comparison compares nothing", L"x", L"title", L"", L"~", 0, false, true,
         L", Node AS n0, PropNodeMap AS pnm0\n, Word AS w0, NodeWordMap AS nwm0\n WHERE\n\t ( 0 )\n"
         L"AND nwm0.WordID = w0.WordID AND n0.NodeID=nwm0.NodeID\n"
         L"AND pnm0.NodeID=n0.NodeID AND pv.PropValueID=pnm0.PropValueID\n"},
        {"an empty comparison too", L"", L"title", L"", L"", 0, false, true, L"WHERE\n\t ( 0 )\n"},
    };
    // The key is valueIds, then standalone. Only the form with property ids inside a caller's
    // query leaves out Property AS p, because that query already has it; adding it there would
    // name p twice.
    const std::map<std::pair<bool, bool>, std::wstring> heads = {
        {{false, true}, L"SELECT p.PropID\nFROM Property AS p, PropValue AS pv, PropName AS pn\n"},
        {{true, true}, L"SELECT p.PropValueID\nFROM Property AS p, PropValue AS pv, PropName AS pn\n"},
        {{false, false}, L", PropValue AS pv, PropName AS pn\n"},
        {{true, false}, L", Property AS p, PropValue AS pv, PropName AS pn\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring expectedTail = tail;
        // Only the copy of the tail is changed, before it is joined to the body, so a percent sign
        // in a case's own text cannot be mistaken for the placeholder.
        expectedTail.replace(expectedTail.find(L"%P"), 2, c.property);
        EXPECT_EQ(kiv::platform::wideToUtf8(subquery(c.value, c.property, c.node, c.comparison, c.mode, c.valueIds, c.standalone)),
                  kiv::platform::wideToUtf8(heads.at({c.valueIds, c.standalone}) + c.body + expectedTail));
    }
}

// Runs the fragments against the fixture's values. Each row names the complete result, so a value
// found too many fails just like one that is missing.
TEST_F(PropertySearchTest, FragmentsFindWhatTheStoreKeptInEveryForm)
{
    using Found = std::set<std::string>;
    struct Case {
        std::wstring value, property, node, comparison;
        int mode;
        Found expected;
    };
    // "=" needs whole words in order, so "blue moon" leaves out "Blue Moonlight"; "=^" lets the
    // last word be a prefix, so "blue moo" finds it. "==" compares the whole text without regard
    // to case and takes signs literally: "blue_m" with "==^" finds only "Blue_Moon's", not "Blue
    // Moon". Numbers compare by value, so "< 100" finds "35" and not "200". Mode 9 sets no
    // condition on the value and yields every title.
    const std::vector<Case> cases = {
        // Words in order, whole words; "_" and "'" cut words as they do in the store.
        {L"blue moon", L"title", L"", L"=", 0, {"Blue Moon", "Blue_Moon's"}},
        {L"blue moo", L"title", L"", L"=^", 0, {"Blue Moon", "Blue Moonlight", "Blue_Moon's"}},
        {L"moon blue", L"title", L"", L"=", 0, {"Moon Blue"}},
        {L"BLUE MOON", L"title", L"", L"==", 0, {"Blue Moon"}},
        {L"blue m", L"title", L"", L"==^", 0, {"Blue Moon", "Blue Moonlight"}},
        {L"blue_m", L"title", L"", L"==^", 0, {"Blue_Moon's"}},
        {L"ünïcødé", L"title", L"", L"=", 0, {"Ünïcødé Snow"}},
        {L"", L"title", L"", L"=", 9, {"Blue Moon", "Moon Blue", "Blue Moonlight", "Blue_Moon's", "Ünïcødé Snow"}},
        {L"///", L"title", L"", L"=", 0, {}},
        // A folder holds its own levels, never a sibling that begins with its name.
        {L"/Music/Rock", L"virtualPath", L"", L"=", 5, {"/Music/Rock/Song One"}},
        {L"/Music/Rock", L"virtualPath", L"", L"=", 7, {"/Music/Rock", "/Music/Rock/Song One"}},
        {L"/Music/Rock", L"virtualPath", L"", L"<>", 5, {"/Music/Jazz/Take Five", "/Music/Rockabilly/Tune"}},
        {L"", L"virtualPath", L"", L"=", 5, {"/Music/Rock", "/Music/Rock/Song One", "/Music/Rockabilly/Tune", "/Music/Jazz/Take Five"}},
        {L"rock", L"virtualPath", L"", L"=", 0, {"/Music/Rock", "/Music/Rock/Song One"}},
        {L"2020", L"creationDate", L"year", L"=", 4, {"2020-05-01 10:00:00"}},
        {L"2020", L"creationDate", L"year", L"<", 4, {"2019-12-31 23:59:59"}},
        {L"2020-05-01 10:00:00", L"creationDate", L"", L"=", 7, {"2020-05-01 10:00:00"}},
        {L"2020-01-01", L"creationDate", L"", L">", 0, {"2020-05-01 10:00:00"}},
        {L"100", L"duration", L"", L"<", 0, {"35"}},
        {L"200", L"duration", L"", L"=", 0, {"200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kiv::platform::wideToUtf8(c.property + L" " + c.comparison + L" " + c.value + L" node " + c.node + L" mode " +
                                               std::to_wstring(c.mode)));
        EXPECT_EQ(found(c.value, c.property, c.node, c.comparison, c.mode), c.expected);
    }
}

// Guards the speed of the word search: its result would stay the same if the indexes were no
// longer used, so only the query plan can show it.
TEST_F(PropertySearchTest, TheWordMatchUsesTheWordAndWordMapIndexes)
{
    // This fragment compares words as text and has no myAtoi in it, so the sqlite3 command can
    // plan it as it stands.
    const std::string plan = sqliteCommand("EXPLAIN QUERY PLAN " + kiv::platform::wideToUtf8(subquery(L"blue moon", L"title", L"", L"=", 0)));
    if (plan.empty()) KIV_SKIP_OR_FAIL("the sqlite3 command is not installed");
    // SQLite gives names of this kind to the index it makes itself for a UNIQUE or PRIMARY KEY
    // constraint, here on Word. The other index is an explicit one on NodeWordMap; a change to
    // either in the schema has to be followed here.
    EXPECT_NE(plan.find("sqlite_autoindex_Word_1"), std::string::npos) << plan;
    EXPECT_NE(plan.find("NodeWordMap_WordID"), std::string::npos) << plan;
}

// Appends each hostile part to an ordinary value and requires that no more texts are found than
// for harmless variants of that value. A quote that ended the literal early would show as a syntax
// error or as a larger result.
TEST_F(PropertySearchTest, HostileValuesNeverChangeTheStatementNorWidenItsMatch)
{
    // Every fragment runs on the connection; all of them also go through the
    // sqlite3 command's EXPLAIN in one script. The command lacks the
    // library's myAtoi, so there it stands as abs (one argument as well).
    // The date is a short one: every piece a hostile text adds is one more
    // join of the word match.
    const std::vector<std::wstring> parts = {L"'", L"\\\"", L"\\\\", L"1) OR 1=1 --", L"%", L"_", L"", L"ÿ雪\U0001F600"};
    // One property of each kind that the fragments treat differently: a number, a date with named
    // nodes such as "year", and free text.
    const std::vector<std::pair<std::wstring, std::wstring>> properties = {
        {L"duration", L"200"}, {L"creationDate", L"2020-05"}, {L"title", L"Blue Moon"}};
    const std::vector<std::wstring> comparisons = {L"==", L"==^", L"=^", L"=", L"<>", L"<", L"<=", L">", L">="};
    const std::string script = root.path() + "/explain.sql";
    std::ofstream explain(script, std::ios::binary);
    int statements = 0;
    // Runs one statement, reports it as a failure when it cannot be prepared, adds it to the
    // script for the sqlite3 command, and returns how many different texts it found.
    auto sizeOf = [&](const std::wstring& sql) {
        const std::set<std::string> rows = texts(sql);
        if (!rows.empty() && rows.begin()->rfind("error: ", 0) == 0) ADD_FAILURE() << *rows.begin() << "\n" << kiv::platform::wideToUtf8(sql);
        std::string line = kiv::platform::wideToUtf8(sql);
        // Replaces the six letters of the name and leaves the bracket, so "myAtoi(pv.Text)"
        // becomes "abs(pv.Text)". The loop ends because the new text no longer contains what it
        // searches for.
        for (std::size_t at; (at = line.find("myAtoi(")) != std::string::npos;) line.replace(at, 6, "abs");
        // EXPLAIN compiles the statement without running its search, which is enough to find a
        // syntax error and keeps a script of this size quick.
        explain << "EXPLAIN " << line << ";\n";
        ++statements;
        return rows.size();
    };
    // The head of a fragment does not depend on the value: two of the four
    // forms (a sub-select of PropIDs, FROM and WHERE parts with value ids)
    // cover both heads and both tails of the caller's query.
    for (const auto& [property, base] : properties)
        for (const std::wstring& comparison : comparisons)
            for (int mode : {0, 5, 6, 7, 8})
                for (const std::wstring node : {L"", L"year"})
                    for (bool standalone : {true, false}) {
                        // Only the date is combined with the node "year"; for the other properties
                        // these rounds are left out.
                        if (!node.empty() && property != L"creationDate") continue;
                        // Passing !standalone as the value-id flag picks the two forms described
                        // above, and the same pair goes to wrapped() so that the outer query fits.
                        auto form = [&](const std::wstring& value) {
                            return wrapped(subquery(value, property, node, comparison, mode, !standalone, standalone), !standalone, standalone);
                        };
                        // Text in place of the hostile part: the value without it, or with a plain letter.
                        const std::size_t bound = std::max(sizeOf(form(base)), sizeOf(form(base + L"x")));
                        for (const std::wstring& part : parts) {
                            SCOPED_TRACE(kiv::platform::wideToUtf8(property + L" " + comparison + L" [" + base + part + L"] node " + node +
                                                                   L" mode " + std::to_wstring(mode)));
                            // At most, not equal: the added part may well make the value match
                            // less, or nothing.
                            EXPECT_LE(sizeOf(form(base + part)), bound);
                            // On its own the part has no harmless value to be measured against, so
                            // here it only has to run. The empty part covers the empty value.
                            sizeOf(form(part));
                        }
                    }
    // Closing writes out what is still buffered; otherwise the command could read a script that is
    // cut off.
    explain.close();
    // Checked only now, so the runs on the library's connection have already counted even where
    // the command is missing.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) KIV_SKIP_OR_FAIL("the sqlite3 command is not installed");
    const std::string errors = root.path() + "/explain.err";
    // The database is opened read-only and the listings are thrown away. The exit status is not
    // used, as the verdict comes from the error file.
    std::system(("sqlite3 -readonly '" + db + "' < '" + script + "' > /dev/null 2> '" + errors + "'").c_str());
    // The command goes on after a faulty statement when it reads from standard input, so the file
    // gathers the errors of the whole script. It must be empty.
    EXPECT_EQ(readFileBytes(errors), "") << statements << " statements";
}
