// The container decider of the expression tree: it reads the store's
// containers, so it lives beside the store's model rather than in the tree's
// own text-only unit.
#include "kiv/search/CBinaryTree.h"

#include "kiv/store/CContainer.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <vector>

namespace {

bool isAnd(const std::wstring& op) { return equalsNoCase(op, L"AND"); }

/// Whether a condition of the tree looks for a text inside values, walked
/// without recursion (a remote client's query may nest deeply).
bool holdsContains(const CBinaryTree* tree)
{
    std::vector<const CBinaryTree*> pending{tree};
    while (!pending.empty()) {
        const CBinaryTree* node = pending.back();
        pending.pop_back();
        if (!node) continue;
        if (node->m_operator == L"=~") return true;
        for (const std::wstring& op : node->m_valueOperators)
            if (op == L"=~") return true;
        pending.push_back(node->m_left.get());
        pending.push_back(node->m_right.get());
    }
    return false;
}

} // namespace

bool CBinaryTree::findMatchingContainer(const CBinaryTree* tree, AutoReleaseConnection* holder, std::wstring groupBy,
                                        const std::vector<SortRule>& groupByEntries, std::wstring& property)
{
    if (!groupByEntries.empty())
        property = groupByEntries.front().name;
    if (holdsContains(tree))
        return false;
    if (!property.empty()) {
        if (!CContainer::Find(property, holder))
            return false;
        if (!tree)
            return !groupBy.empty();
        if (isAnd(tree->m_operator)) {
            for (const CBinaryTree* child : {tree->m_left.get(), tree->m_right.get()}) {
                if (!child || !(child->matchContainerConditions(property, false) ||
                                child->matchContainerConditions(L"mediaType", false)))
                    return false;
            }
            return true;
        }
        return tree->matchContainerConditions(property, false) || tree->matchContainerConditions(L"mediaType", false);
    }
    if (!tree || !isAnd(tree->m_operator) || !tree->m_left || !tree->m_right || tree->m_left->m_properties.empty() ||
        tree->m_right->m_properties.empty())
        return false;
    const std::wstring left = tree->m_left->m_properties.front();
    const std::wstring right = tree->m_right->m_properties.front();
    if (equalsNoCase(left, L"mediaType") && CContainer::Find(right, holder)) {
        if (equalsNoCase(right, L"virtualPath") && tree->m_right->m_values.empty())
            return false;
        property = right;
        return true;
    }
    if (equalsNoCase(right, L"mediaType") && CContainer::Find(left, holder)) {
        property = left;
        return true;
    }
    return false;
}
