// The search language: which queries it accepts and the trees they give.

#include "kiv/search/CKivSearchAPI.h"

#include "kiv/search/CBinaryTree.h"

#include "SearchTreeText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// The tree text of a query, or "ERROR" when parse refuses it.
std::wstring parsed(const std::wstring& query)
{
    CKivSearchAPI api;
    std::unique_ptr<CBinaryTree> tree;
    const int32_t result = api.parse(tree, query);
    // A refusal must leave the caller without a tree. One that comes back beside an error gets its
    // own text, which no table expects, so it fails the test.
    if (result != 0) return tree ? L"ERROR WITH TREE" : L"ERROR";
    return treeText(tree.get());
}

std::wstring repeated(const std::wstring& text, int n)
{
    std::wstring out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

} // namespace

TEST(SearchLanguage, QueriesGiveTheirTrees)
{
    struct Case {
        const wchar_t* query;
        const wchar_t* tree;
    };
    // The expected text writes a leaf as name, operator and its values in brackets, split by |,
    // and a join as AND or OR with its two sides. Neither operator binds tighter than the other: a
    // chain nests to the right in reading order, so a=1 AND b=2 OR c=3 is AND(a, OR(b, c)), and
    // only parentheses group otherwise. A blank stands for AND.
    const Case cases[] = {
        {L"mediaType=audio", L"mediaType=[audio]"},
        {L"title=foo artist=bar", L"AND(title=[foo],artist=[bar])"},
        {L"title=foo AND artist=bar", L"AND(title=[foo],artist=[bar])"},
        {L"title=foo & artist=bar", L"AND(title=[foo],artist=[bar])"},
        {L"a=1 OR b=2", L"OR(a=[1],b=[2])"},
        {L"a=1\tb=2", L"AND(a=[1],b=[2])"},
        {L"mediaType = (audio , video)", L"mediaType=[audio|video]"},
        {L"a=1 AND b=2 OR c=3", L"AND(a=[1],OR(b=[2],c=[3]))"},
        {L"a=1 OR b=2 AND c=3", L"OR(a=[1],AND(b=[2],c=[3]))"},
        {L"(a=1 OR b=2) AND c=3", L"AND(OR(a=[1],b=[2]),c=[3])"},
        {L"a=1 AND (b=2 OR c=3)", L"AND(a=[1],OR(b=[2],c=[3]))"},
        {L"((a=1))", L"a=[1]"},
        {L"( a=1 )", L"a=[1]"},
        {L"a = 1", L"a=[1]"},
        {L"a!=1", L"a<>[1]"},
        {L"a==x a=^x a==^x a<1 a<=1 a>1 a>=1", L"AND(a==[x],AND(a=^[x],AND(a==^[x],AND(a<[1],AND(a<=[1],"
                                               L"AND(a>[1],a>=[1]))))))"},
        {L"a=~x a =~ \"y z\" a=~(x , y)", L"AND(a=~[x],AND(a=~[y z],a=~[x|y]))"},
        {L"ANDY=1", L"ANDY=[1]"},
        {L"a=and", L"a=[and]"},
        {L"a=or b=OR1", L"AND(a=[or],b=[OR1])"},
        {L"year>=2000 & year<2005", L"AND(year>=[2000],year<[2005])"},
        {L"a^=1", L"a=[1]"},
        {L"title,artist=x", L"title,artist=[x]"},
        {L"path=/home/me/a.b-c'd", L"path=[/home/me/a.b-c'd]"},
        {L"artist=Bj\u00f6rk", L"artist=[Bj\u00f6rk]"},
        {L"a=\"two words\"", L"a=[two words]"},
        {L"a=\" x \"", L"a=[ x ]"},
        {L"a = (\" x \" , y)", L"a=[x|y]"},
        {L"a=\"x\\\"y\"", L"a=[x\"y]"},
        {L"a=x\\\"y", L"a=[x\"y]"},
        {L"a=\"back\\\\slash\"", L"a=[back\\slash]"},
        {L"a=\"q=1\"", L"a=[q=1]"},
        {L"a=\"\"", L"a=[]"},
        {L"a=\"open", L"a=[open]"},
        {L"kivMediumId=\"__kiv_wW_!!_INVALID_VALUE_!!_Ww_kiv__\"", L"kivMediumId=[__kiv_wW_!!_INVALID_VALUE_!!_Ww_kiv__]"},
        {L"  a=1  ", L"a=[1]"},
        {L"a=1\n", L"a=[1]"},
        // Refused.
        {L"a<>1", L"ERROR"},
        {L"a=1&b=2", L"ERROR"},
        {L"mediaType=(audio, video)", L"ERROR"},
        {L"a  =1", L"ERROR"},
        {L"a=  1", L"ERROR"},
        {L"a=1  b=2", L"ERROR"},
        {L"AND=1", L"ERROR"},
        {L"a=AND", L"ERROR"},
        {L"a=q=x", L"ERROR"},
        {L"(a=1", L"ERROR"},
        {L"a=1)", L"ERROR"},
        {L"a=(1 , 2", L"ERROR"},
        {L"a=x\"y", L"ERROR"},
        {L"a", L"ERROR"},
        {L"=1", L"ERROR"},
        {L"a=1 AND", L"ERROR"},
        {L"a=1 OR  b=2", L"ERROR"},
    };
    // The refused queries show how strict blanks are: one may stand around an operator, two may
    // not, and a list takes its commas only with a blank on both sides. A bare AND in capitals is
    // neither a name nor a value, while the values and, or and OR1 are accepted.
    for (const Case& c : cases) EXPECT_EQ(parsed(c.query), c.tree) << testing::PrintToString(std::wstring(c.query));
}

TEST(SearchLanguage, EmptyAndBlankQueriesGiveNoTree)
{
    // A blank query is a success with no tree, not an error, so a caller has to test for null
    // before using it.
    for (const wchar_t* query : {L"", L"   ", L"\t \t"}) {
        CKivSearchAPI api;
        std::unique_ptr<CBinaryTree> tree;
        EXPECT_EQ(api.parse(tree, query), 0);
        EXPECT_EQ(tree, nullptr);
    }
}

TEST(SearchLanguage, NoQueryStandsForTheRequestsOwnText)
{
    CKivSearchAPI api;
    // The literal NO_QUERY makes parse read m_query instead of its argument.
    api.m_query = L"genre=jazz";
    std::unique_ptr<CBinaryTree> tree;
    ASSERT_EQ(api.parse(tree, L"NO_QUERY"), 0);
    EXPECT_EQ(treeText(tree.get()), L"genre=[jazz]");
}

TEST(SearchLanguage, QueriesOverTheLimitsAreRefused)
{
    struct Case {
        std::wstring query;
        bool accepted;
    };
    // The pairs close in on the limits: 64 nested parentheses pass and 65 fail, 200 values in a
    // list and 201, 256 conditions and 257. Operators that alternate between AND and OR count
    // apart: six pass and seven fail, with or without parentheses, though 255 blanks pass as plain
    // ANDs.
    const Case cases[] = {
        {L"title=" + std::wstring(8100, L'x'), true},
        {L"title=" + std::wstring(8200, L'x'), false},
        {repeated(L"(", 64) + L"a=1" + repeated(L")", 64), true},
        {repeated(L"(", 65) + L"a=1" + repeated(L")", 65), false},
        {repeated(L"(a=1 AND ", 64) + L"a=1" + repeated(L")", 64), true},
        {repeated(L"(a=1 AND ", 65) + L"a=1" + repeated(L")", 65), false},
        {L"a = (" + repeated(L"1 , ", 199) + L"1)", true},
        {L"a = (" + repeated(L"1 , ", 200) + L"1)", false},
        {repeated(L"a=1 ", 255) + L"a=1", true},
        {repeated(L"a=1 ", 256) + L"a=1", false},
        {repeated(L"(a=1 AND b=1 OR ", 2) + L"(a=1 AND b=1 OR c=1" + repeated(L")", 3), true},
        {repeated(L"(a=1 AND b=1 OR ", 2) + L"(a=1 AND b=1 OR c=1 AND d=1" + repeated(L")", 3), false},
        
        {L"a=1 AND b=1 OR c=1 AND d=1 OR e=1 AND f=1 OR g=1", true},
        {L"a=1 AND b=1 OR c=1 AND d=1 OR e=1 AND f=1 OR g=1 AND h=1", false},
        {L"title=\"" + repeated(L"w ", 20) + L"\"", true},
        {L"title=\"" + repeated(L"w ", 40) + L"\"", false},
        {L"path=" + repeated(L"/p", 40), false},
    };
    // The path of 40 parts has only 85 characters, so it is the number of its parts that is
    // refused, as with the 40 words of the quoted title.
    for (const Case& c : cases) {
        const std::wstring text = parsed(c.query);
        EXPECT_EQ(text != L"ERROR", c.accepted) << testing::PrintToString(c.query.substr(0, 60)) << " " << c.query.size();
        EXPECT_NE(text, L"ERROR WITH TREE");
    }
}

TEST(SearchLanguage, ALongChainIsDestroyedWithoutRecursion)
{
    auto root = std::make_unique<CBinaryTree>(L"=", nullptr, nullptr);
    // Each round puts the old root on the right of a new one, which gives a chain a million levels
    // deep.
    for (int i = 0; i < 1000000; ++i)
        root = std::make_unique<CBinaryTree>(i % 2 ? L"AND" : L"OR",
                                             std::make_unique<CBinaryTree>(L"=", nullptr, nullptr), std::move(root));
    // The whole chain goes here. If each node's destructor ran its child's, a million nested calls
    // would overflow the stack and the process would die before the next line.
    root.reset();
    SUCCEED();
}
