// The statement texts of the expression compiler, and the reshaping of the
// tree before it compiles.

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"

#include "SearchTreeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The function returns a value, which rules out gtest's ASSERT macros: a failed parse is only
// recorded, and the caller goes on with whatever the tree then holds.
std::unique_ptr<CBinaryTree> parsedTree(const std::wstring& query)
{
    CKivSearchAPI api;
    std::unique_ptr<CBinaryTree> tree;
    EXPECT_EQ(api.parse(tree, query), 0) << testing::PrintToString(query);
    return tree;
}

// Parses, merges, then compiles, in that order. Without the merge, year>=1990 AND year<2000 would
// reach the compiler as an AND over two leaves instead of one leaf with two value groups.
std::wstring sqlOf(const std::wstring& query, const std::vector<int64_t>& shareUsers = {})
{
    // An empty query never reaches the parser. The null tree stands for no condition, so
    // mergeConditions and getOptQuery both have to accept null.
    std::unique_ptr<CBinaryTree> tree = query.empty() ? nullptr : parsedTree(query);
    CBinaryTree::mergeConditions(tree.get());
    std::wstring sql;
    EXPECT_EQ(CBinaryTree::getOptQuery(tree.get(), nullptr, sql, shareUsers, L"", L"", 0, L""), 0);
    return sql;
}

} // namespace

TEST(ExpressionSql, StatementsOfTheWorkedExamples)
{
    struct Case {
        const wchar_t* query;
        std::vector<int64_t> users;
        const wchar_t* sql;
    };
    // The texts are compared whole, so every blank and line break counts. A quote in a value is
    // doubled, it's becoming 'it''s'. A playlist is named by its MediumIdStr, so mS finds its row
    // and pmS leads from there to the members. For users 7 and 9 the media shared directly are
    // united with those in a shared playlist; UNION keeps one row for a medium found both ways.
    const Case cases[] = {
        {L"kivMediumId=(a , b)", {}, L"\nSELECT m.MediumID AS DBMediumID\nFROM Mediums AS m\nWHERE m.MediumIdStr IN ( 'a'  ,  'b'  )\n"},
        {L"kivMediumId!=\"it's\"", {}, L"\nSELECT m.MediumID AS DBMediumID\nFROM Mediums AS m\nWHERE m.MediumIdStr NOT IN ( 'it''s'  )\n"},
        {L"playlist=P1", {},
         L"\nSELECT m.MediumID AS DBMediumID\nFROM Mediums AS m, PlaylistMap AS pmS, Mediums AS mS\nWHERE mS.MediumIdStr IN ( "
         L"'P1'  )\nAND pmS.PlaylistId=mS.MediumID AND m.MediumID=pmS.MediumID "},
        {L"", {}, L"\nSELECT m.MediumID AS DBMediumID\nFROM Mediums AS m\n"},
        {L"", {7, 9},
         L"SELECT m.MediumID AS DBMediumID FROM Mediums AS m WHERE m.MediumID IN (\n\nSELECT m.MediumID AS DBMediumID\nFROM "
         L"Mediums AS m\n, ShareMap AS sm\nWHERE sm.MediumIDStr=m.MediumIDStr AND ( ShareUserID=7 OR  ShareUserID=9 ) "
         L"\n\nUNION\n\nSELECT m.MediumID AS DBMediumID\nFROM Mediums AS m\n, ShareMap AS sm, PlaylistMap AS pm, Mediums "
         L"as m2\nWHERE pm.MediumID=m.MediumID AND m2.MediumID=pm.PlaylistID AND sm.MediumIDStr=m2.MediumIDStr AND ( "
         L"ShareUserID=7 OR  ShareUserID=9 )\n\n)\n"},
        {L"a=\"\"", {}, L"SELECT m.MediumID AS DBMediumID FROM Mediums AS m\n"},
        {L"shareAccessCounts>2", {},
         L"SELECT m.MediumID AS DBMediumID FROM Mediums AS m WHERE m.MediumID IN (\n\nSELECT m.MediumID AS DBMediumID\nFROM "
         L"Mediums AS m\n, ShareMap AS sm\n\nWHERE\n(\n\t( myAtoi(sm.AccessCount) > 2)\n)\nAND sm.MediumIDStr=m.MediumIDStr "
         L"\nUNION\n\nSELECT m.MediumID AS DBMediumID\nFROM Mediums AS m\n, ShareMap AS sm\n, PlaylistMap AS pm, Mediums as "
         L"m2\nWHERE\n(\n\t( myAtoi(sm.AccessCount) > 2)\n)\n AND sm.MediumIDStr=m2.MediumIDStr AND pm.MediumID=m.MediumID "
         L"AND m2.MediumID=pm.PlaylistID \n\n)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sqlOf(c.query, c.users), c.sql) << testing::PrintToString(std::wstring(c.query));
}

// Only fragments are compared here, so the rest of a statement may change freely. The absent list
// matters as much as the parts: it shows which of several possible forms the compiler must not
// have chosen.
TEST(ExpressionSql, StatementsHoldTheirParts)
{
    struct Case {
        const wchar_t* query;
        std::vector<const wchar_t*> parts;
        std::vector<const wchar_t*> absent;
    };
    // An AND with a plain left side becomes b for the right side and a for the left, tied by
    // EXISTS on DBMediumID, which gives the same media as an INTERSECT. One value cannot be both
    // rock and live, hence two selects over one property. A number comparison with text that is no
    // number uses 0, so width>abc compiles to > 0. Quotes are doubled in property names too, while
    // %s%n passes through unchanged.
    const Case cases[] = {
        // The combined form although there is one value.
        {L"mediaType=audio", {L"FROM Property AS p, MediumPropMap AS mpm, Mediums AS m\nWHERE p.PropID IN (\nSELECT p.PropID\n",
                              L"AND m.Available!=0\n"}, {}},
        {L"artist=x OR artist=y", {L"FROM Medium_artist AS m\nWHERE m.PropValueID IN (\nSELECT p.PropValueID", L" UNION SELECT p.PropValueID"},
         {L"INTERSECT"}},
        {L"genre=x", {L"FROM Medium_genre AS m\n\n, Property AS p", L" AND m.PropValueID=pv.PropvalueID\n"}, {L"Available"}},
        // Ranges and two values of one property intersect on the media.
        // The left one is asked only for the media of the right one.
        {L"year>=1990 AND year<2000",
         {L"FROM Medium_year AS m", L"\nSELECT b.DBMediumID FROM (\n", L") AS a WHERE a.DBMediumID=b.DBMediumID)"},
         {L" UNION ", L"INTERSECT"}},
        {L"tags=rock AND tags=live", {L"( w0.Text = 'live')\n", L"\n) AS b WHERE EXISTS (SELECT 1 FROM (\n"},
         {L" UNION ", L"INTERSECT"}},
        {L"a=1 AND (b=2 OR c=3)",
         {L"\nSELECT b.DBMediumID FROM (\nSELECT m.MediumID AS DBMediumID FROM Mediums AS m WHERE m.MediumID IN (\n",
          L"\n UNION \n", L"\n) AS b WHERE EXISTS (SELECT 1 FROM (\n"},
         {L"INTERSECT"}},
        // A compound on the left, or a share search, keeps the intersection.
        {L"(a=1 OR b=2) AND c=3", {L"\n INTERSECT \n", L"\n UNION \n"}, {L"b.DBMediumID"}},
        {L"a=1 OR (b=2 AND c=3)", {L"\n UNION \nSELECT m.MediumID AS DBMediumID FROM Mediums AS m WHERE m.MediumID IN (\n", L"\n INTERSECT \n"}, {}},
        {L"shareEmails=\"o'b@x\"", {L"( su.ContactEmail = 'o''b@x')"}, {L"'o'b"}},
        {L"width>abc", {L"( myAtoi(pv.Text) > 0)"}, {L"abc"}},
        {L"artist=\"__kiv_wW_!!_INVALID_VALUE_!!_Ww_kiv__\"", {L"WHERE m.PropValueID IN (\nSELECT -1) \n"}, {L"__kiv"}},
        {L"title=(x , \"__kiv_wW_!!_INVALID_VALUE_!!_Ww_kiv__\")", {L" UNION SELECT -1 "}, {}},
        {L"pro'p%s%n=x", {L"pn.Text = 'pro''p%s%n'"}, {}},
    };
    for (const Case& c : cases) {
        const std::wstring sql = sqlOf(c.query);
        for (const wchar_t* part : c.parts)
            EXPECT_NE(sql.find(part), std::wstring::npos) << testing::PrintToString(std::wstring(c.query)) << " lacks "
                                                         << testing::PrintToString(std::wstring(part)) << "\n"
                                                         << testing::PrintToString(sql);
        for (const wchar_t* part : c.absent)
            EXPECT_EQ(sql.find(part), std::wstring::npos) << testing::PrintToString(std::wstring(c.query)) << " holds "
                                                         << testing::PrintToString(std::wstring(part));
    }
}

TEST(ExpressionSql, SortedPropertiesInShareSearchesReadTheMediumRow)
{
    // Here m names Medium_artist, not Mediums. The share condition compares MediumIDStr, so it has
    // to go through the joined row mm, and a comparison through m must not appear.
    const std::wstring sql = sqlOf(L"artist=x", {3});
    EXPECT_NE(sql.find(L"FROM Medium_artist AS m JOIN Mediums AS mm ON mm.MediumID=m.mediumId\n"), std::wstring::npos);
    EXPECT_NE(sql.find(L"AND sm.MediumIDStr=mm.MediumIDStr AND ( ShareUserID=3 )\n"), std::wstring::npos);
    EXPECT_EQ(sql.find(L"sm.MediumIDStr=m.MediumIDStr"), std::wstring::npos);
}

// Merging pools the values of conditions on one property in a single leaf, ignoring the case of
// the name. Values of one group are alternatives, and the groups must all hold: tags=a AND (tags=b
// OR tags=c) gives the values a, b, c with the groups 0, 1, 1, which reads as a AND (b OR c).
TEST(ExpressionTree, MergeUnitesOrValuesAndGroupsAndSides)
{
    struct Case {
        const wchar_t* query;
        const wchar_t* tree;
        // One comparison per value, filled for merged ANDs. The tree text year>=[1990|2000] shows
        // just one operator; the < that belongs to 2000 is found here.
        const wchar_t* operators;
        const wchar_t* groups;
    };
    const Case cases[] = {
        {L"artist=x OR artist=y", L"artist=[x|y]", L"", L""},
        {L"artist=x OR ARTIST=y OR artist=z", L"artist=[x|y|z]", L"", L""},
        {L"year>=1990 AND year<2000", L"year>=[1990|2000]", L">=,<", L"0,1"},
        {L"tags=a AND tags=b", L"tags=[a|b]", L"=,=", L"0,1"},
        {L"tags=a AND (tags=b OR tags=c)", L"tags=[a|b|c]", L"=,=,=", L"0,1,1"},
        {L"year=1 AND year>=2 AND year<3", L"year=[1|2|3]", L"=,>=,<", L"0,1,2"},
        // Different comparisons or names, and ORs over AND groups, stay apart.
        {L"artist=x OR artist!=y", L"OR(artist=[x],artist<>[y])", L"", L""},
        {L"artist=x OR title=y", L"OR(artist=[x],title=[y])", L"", L""},
        {L"(tags=a AND tags=b) OR tags=c", L"OR(tags=[a|b],tags=[c])", L"", L""},
        {L"artist=x AND title=y", L"AND(artist=[x],title=[y])", L"", L""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CBinaryTree> tree = parsedTree(c.query);
        // The merge works in place: the root object stays and can turn from an operator node into
        // a leaf, so the tree pointer remains valid.
        CBinaryTree::mergeConditions(tree.get());
        EXPECT_EQ(treeText(tree.get()), c.tree) << testing::PrintToString(std::wstring(c.query));
        std::wstring operators, groups;
        // Only the root's lists are read. For (tags=a AND tags=b) OR tags=c they are empty,
        // because the groups belong to the left child.
        for (const std::wstring& op : tree->m_valueOperators) operators += (operators.empty() ? L"" : L",") + op;
        for (int32_t g : tree->m_valueGroups) groups += (groups.empty() ? L"" : L",") + std::to_wstring(g);
        EXPECT_EQ(operators, c.operators) << testing::PrintToString(std::wstring(c.query));
        EXPECT_EQ(groups, c.groups) << testing::PrintToString(std::wstring(c.query));
    }
    // A merged OR stays inside the database's compound limit.
    std::wstring many = L"a = (1";
    for (int i = 2; i <= 150; ++i) many += L" , " + std::to_wstring(i);
    many += L")";
    // Each side holds the values 1 to 150. One leaf would have to take 300, so the two sides stay
    // apart under their OR.
    std::unique_ptr<CBinaryTree> tree = parsedTree(many + L" OR " + many);
    CBinaryTree::mergeConditions(tree.get());
    EXPECT_EQ(tree->m_operator, L"OR");
}

TEST(ExpressionTree, ValuesWordsAndExtraction)
{
    std::unique_ptr<CBinaryTree> tree = parsedTree(L"title=\"one two three\" OR title=x");
    EXPECT_EQ(tree->m_left->m_maxWordCount, 3);
    // On a leaf getValues returns the property names, not the compared values; on an operator node
    // such as the root it returns nothing.
    EXPECT_EQ(tree->m_left->getValues(), std::list<std::wstring>{L"title"});
    EXPECT_TRUE(tree->getValues().empty());

    tree = parsedTree(L"playlist=P1 AND playlist!=P2");
    EXPECT_EQ(tree->extractPropertyValues(L"PLAYLIST", false), std::list<std::wstring>{L"P1"});
    EXPECT_NE(tree->m_left, nullptr);
    // The call with false above only read the tree; with true the leaf whose values were taken is
    // also removed from its parent. P2 is not collected and its leaf stays, because its comparison
    // is !=.
    EXPECT_EQ(tree->extractPropertyValues(L"playlist", true), std::list<std::wstring>{L"P1"});
    EXPECT_EQ(tree->m_left, nullptr);
    EXPECT_NE(tree->m_right, nullptr);
    // The remaining child stands for the node.
    std::wstring sql;
    tree->getSubselect(sql, {}, L"", L"", 0, L"");
    EXPECT_NE(sql.find(L"NOT IN ( 'P2'  )"), std::wstring::npos);
    tree->m_right.reset();
    sql.clear();
    tree->getSubselect(sql, {}, L"", L"", 0, L"");
    EXPECT_TRUE(sql.empty());

    tree = parsedTree(L"mediaType = (audio , video)");
    EXPECT_EQ(tree->extractPropertyValues(L"mediatype", true), (std::list<std::wstring>{L"audio", L"video"}));
}

TEST(ExpressionTree, FieldLists)
{
    std::vector<SortRule> fields;
    // Commas and blanks both separate names, and the empty entry between two commas is dropped.
    // The number after each colon below is the flag value given to that name.
    EXPECT_EQ(CBinaryTree::getFieldList(nullptr, L"artist, creationDate.year,,playlist virtualPath .x", fields), 0);
    std::wstring text;
    for (const SortRule& f : fields) text += f.name + L":" + std::to_wstring(f.flags) + L" ";
    EXPECT_EQ(text, L"artist:0 creationDate.year:4 playlist:2 virtualPath:5 .x:0 ");
    EXPECT_EQ(CBinaryTree::parseFieldList(L"mediaType", false).front().flags, 0);
    EXPECT_TRUE(CBinaryTree::parseFieldList(L"", true).empty());
    EXPECT_EQ(CBinaryTree::parseFieldList(L"a b c d e f g h i j k l", true).size(), 10u);
}

TEST(ExpressionSql, AnAndOfShareSearchesKeepsTheIntersection)
{
    // Each side of a share search is a union of the direct and the playlist
    // shares: nothing there to ask medium by medium.
    const std::wstring sql = sqlOf(L"a=1 AND b=2", {3});
    // An AND with a plain left side would otherwise take the EXISTS form; the share user is what
    // brings the INTERSECT back.
    EXPECT_NE(sql.find(L"\n INTERSECT \n"), std::wstring::npos) << testing::PrintToString(sql);
    EXPECT_EQ(sql.find(L"b.DBMediumID"), std::wstring::npos);
}
