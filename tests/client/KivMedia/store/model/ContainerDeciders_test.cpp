#include "PropertyTestSupport.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/search/CKivSearchAPI.h"
#include "kiv/store/CContainer.h"
#include "kiv/store/CMediumProperty.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tree = std::unique_ptr<CBinaryTree>;

Tree condition(const std::wstring& property, std::list<std::wstring> values, const std::wstring& op = L"=")
{
    Tree node = std::make_unique<CBinaryTree>(op, nullptr, nullptr);
    if (!property.empty())
        node->m_properties.push_back(property);
    node->m_values = std::move(values);
    return node;
}

Tree join(const std::wstring& op, Tree left, Tree right)
{
    return std::make_unique<CBinaryTree>(op, std::move(left), std::move(right));
}

Tree typeAnd(Tree other) { return join(L"AND", condition(L"mediaType", {L"audio.file"}), std::move(other)); }

std::vector<SortRule> groups(std::initializer_list<const wchar_t*> names)
{
    std::vector<SortRule> out;
    for (const wchar_t* name : names)
        out.push_back(SortRule{name, 0});
    return out;
}

class ContainerDecidersTest : public PropertyTest {
protected:
    void SetUp() override
    {
        PropertyTest::SetUp();
        for (const auto& [id, value, name] : {std::tuple<int64_t, const wchar_t*, const wchar_t*>{1, L"/Music/Rock", L"virtualPath"},
                                              {2, L"Eagles", L"artist"}}) {
            medium(id);
            CMediumProperty property(value, name, holder.get());
            ASSERT_EQ(property.addToDB(), 0);
            CContainer container(holder.get(), property, CPropValue(holder.get(), std::wstring(L"audio.file")));
            int64_t mediumId = id;
            ASSERT_EQ(container.addToDB(&mediumId), 0);
            ASSERT_EQ(container.addMedium(&mediumId), 0);
        }
    }
};

TEST_F(ContainerDecidersTest, UngroupedRequestsNeedAnAndOfTheMediaTypeAndAContainerProperty)
{
    struct Case {
        const char* what;
        Tree tree;
        bool expected;
        const wchar_t* property;
    };
    std::vector<Case> cases;
    cases.push_back({"type and path", typeAnd(condition(L"virtualPath", {L"/Music"})), true, L"virtualPath"});
    cases.push_back({"path and type", join(L"and", condition(L"virtualPath", {L"/Music"}),
                                           condition(L"mediaType", {L"audio.file"})),
                     true, L"virtualPath"});
    cases.push_back({"path without values", typeAnd(condition(L"virtualPath", {})), false, L""});
    cases.push_back({"type and artist", typeAnd(condition(L"artist", {L"Eagles"})), true, L"artist"});
    cases.push_back({"no containers of title", typeAnd(condition(L"title", {L"x"})), false, L""});
    // The containers hold whole values: a text inside them is looked for in the values.
    cases.push_back({"type and a part of an artist", typeAnd(condition(L"artist", {L"agle"}, L"=~")), false, L""});
    Tree merged = condition(L"artist", {L"Eagles", L"agle"});
    merged->m_valueOperators = {L"=", L"=~"};
    cases.push_back({"a part among merged values", typeAnd(std::move(merged)), false, L""});
    cases.push_back({"name with another case", typeAnd(condition(L"virtualpath", {L"/Music"})), false, L""});
    cases.push_back({"OR root", join(L"OR", condition(L"mediaType", {L"audio.file"}), condition(L"virtualPath", {L"/M"})),
                     false, L""});
    cases.push_back({"missing child", join(L"AND", condition(L"mediaType", {L"audio.file"}), nullptr), false, L""});
    cases.push_back({"empty property list", typeAnd(condition(L"", {L"x"})), false, L""});
    cases.push_back({"a single condition", condition(L"virtualPath", {L"/Music"}), false, L""});
    cases.push_back({"no tree", nullptr, false, L""});
    for (Case& c : cases) {
        std::wstring property;
        EXPECT_EQ(CBinaryTree::findMatchingContainer(c.tree.get(), holder.get(), L"", {}, property), c.expected)
            << c.what;
        EXPECT_EQ(property, c.property) << c.what;
    }
}

TEST_F(ContainerDecidersTest, GroupedRequestsNeedContainersOfTheGroupAndPlainConditions)
{
    struct Case {
        const char* what;
        Tree tree;
        const wchar_t* groupBy;
        bool expected;
    };
    std::vector<Case> cases;
    cases.push_back({"type and artist", typeAnd(condition(L"artist", {L"Eagles"})), L"artist", true});
    cases.push_back({"type and type", typeAnd(condition(L"mediaType", {L"video.file"})), L"artist", true});
    cases.push_back({"type and title", typeAnd(condition(L"title", {L"x"})), L"artist", false});
    cases.push_back({"a prefix comparison", typeAnd(condition(L"artist", {L"E"}, L"=^")), L"artist", false});
    cases.push_back({"a part of the value", typeAnd(condition(L"artist", {L"agle"}, L"=~")), L"artist", false});
    cases.push_back({"a part of the value alone", condition(L"artist", {L"agle"}, L"=~"), L"artist", false});
    cases.push_back({"a single condition", condition(L"artist", {L"Eagles"}), L"artist", true});
    cases.push_back({"an inequality", condition(L"artist", {L"Eagles"}, L"<>"), L"artist", false});
    cases.push_back({"OR root", join(L"OR", condition(L"artist", {L"a"}), condition(L"artist", {L"b"})), L"artist", false});
    cases.push_back({"missing child", join(L"AND", condition(L"artist", {L"a"}), nullptr), L"artist", false});
    cases.push_back({"no tree, a group text", nullptr, L"artist", true});
    cases.push_back({"no tree, no group text", nullptr, L"", false});
    for (Case& c : cases) {
        std::wstring property;
        EXPECT_EQ(CBinaryTree::findMatchingContainer(c.tree.get(), holder.get(), c.groupBy, groups({L"artist"}),
                                                     property),
                  c.expected)
            << c.what;
        EXPECT_EQ(property, L"artist") << c.what;
    }
    // A group without containers never matches.
    std::wstring property;
    Tree tree = typeAnd(condition(L"title", {L"x"}));
    EXPECT_FALSE(CBinaryTree::findMatchingContainer(tree.get(), holder.get(), L"title", groups({L"title"}), property));
}

TEST_F(ContainerDecidersTest, VirtualFolderBrowse)
{
    struct Case {
        const char* what;
        Tree tree;
        std::vector<SortRule> groupBy;
        std::list<int64_t> shareUsers;
        bool expected;
    };
    std::vector<Case> cases;
    cases.push_back({"type and path", typeAnd(condition(L"virtualPath", {L"/Music"})), groups({L"virtualPath"}), {}, true});
    cases.push_back({"two path levels", join(L"AND", condition(L"virtualPath", {}), condition(L"mediaType", {L"a"})),
                     groups({L"virtualPath", L"virtualPath"}), {}, true});
    cases.push_back({"shared with users", typeAnd(condition(L"virtualPath", {L"/Music"})), groups({L"virtualPath"}), {5},
                     false});
    cases.push_back({"no group", typeAnd(condition(L"virtualPath", {L"/Music"})), {}, {}, false});
    cases.push_back({"grouped by artist too", typeAnd(condition(L"virtualPath", {L"/Music"})),
                     groups({L"virtualPath", L"artist"}), {}, false});
    cases.push_back({"group name in another case", typeAnd(condition(L"virtualPath", {L"/Music"})),
                     groups({L"virtualpath"}), {}, false});
    cases.push_back({"OR root", join(L"OR", condition(L"mediaType", {L"a"}), condition(L"virtualPath", {L"/M"})),
                     groups({L"virtualPath"}), {}, false});
    cases.push_back({"missing child", join(L"AND", nullptr, condition(L"virtualPath", {L"/M"})), groups({L"virtualPath"}),
                     {}, false});
    cases.push_back({"empty property list", typeAnd(condition(L"", {})), groups({L"virtualPath"}), {}, false});
    cases.push_back({"no containers of title", typeAnd(condition(L"title", {L"x"})), groups({L"virtualPath"}), {}, false});
    cases.push_back({"no tree", nullptr, groups({L"virtualPath"}), {}, false});
    for (Case& c : cases)
        EXPECT_EQ(CKivSearchAPI::searchInContainers(c.tree.get(), holder.get(), c.groupBy, c.shareUsers), c.expected)
            << c.what;
}

} // namespace
