// Which expression trees hold a container condition on a property.

#include "kiv/search/CBinaryTree.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<CBinaryTree> leaf(const wchar_t* op, std::list<std::wstring> properties)
{
    auto node = std::make_unique<CBinaryTree>(op, nullptr, nullptr);
    node->m_properties = std::move(properties);
    node->m_values = {L"v"};
    return node;
}

} // namespace

TEST(CBinaryTree, MatchesAConditionOnThePropertyWithoutCase)
{
    struct Case {
        const wchar_t* op;
        const wchar_t* property;
        bool match;
    };
    // The leaf names two properties and the second one matches. Operators with ^ and the <> are no
    // match here, while ranges such as < and >= are.
    const Case cases[] = {
        {L"=", L"artist", true},  {L"==", L"ARTIST", true}, {L"<", L"Artist", true}, {L">=", L"artist", true},
        {L"=^", L"artist", false}, {L"==^", L"artist", false}, {L"<>", L"artist", false},
        {L"=", L"album", false},  {L"=", L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leaf(c.op, {L"genre", L"Artist"})->matchContainerConditions(c.property, false), c.match)
            << c.op << " " << c.property;
    EXPECT_FALSE(leaf(L"=", {L""})->matchContainerConditions(L"", true));
}

TEST(CBinaryTree, RecursesIntoBothChildrenOnlyWhenAsked)
{
    // The left album leaf under the OR has <>, which does not match, so finding album proves that
    // the search goes on into the right child.
    CBinaryTree tree(L"AND", leaf(L"=", {L"mediaType"}),
                     std::make_unique<CBinaryTree>(L"OR", leaf(L"<>", {L"album"}), leaf(L"=", {L"album"})));
    // Without recursion an AND node has only its own properties to look at, and it has none.
    EXPECT_FALSE(tree.matchContainerConditions(L"album", false));
    EXPECT_TRUE(tree.matchContainerConditions(L"album", true));
    EXPECT_TRUE(tree.matchContainerConditions(L"mediatype", true));
    EXPECT_FALSE(tree.matchContainerConditions(L"year", true));

    // A missing child must be skipped, not followed, and a node without children simply gives no
    // match.
    CBinaryTree lopsided(L"OR", nullptr, leaf(L"=", {L"year"}));
    EXPECT_TRUE(lopsided.matchContainerConditions(L"year", true));
    CBinaryTree empty(L"AND", nullptr, nullptr);
    EXPECT_FALSE(empty.matchContainerConditions(L"year", true));
}
