/*
 * Decides whether a browse grouped only by virtualPath, without share users, can be answered from
 * a container: the query must be an AND of mediaType and a property that has one.
 */
#include "kiv/search/CKivSearchAPI.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/store/CContainer.h"
#include "kiv/foundation/StringCompareNoCase.h"

bool CKivSearchAPI::searchInContainers(const CBinaryTree* tree, AutoReleaseConnection* holder,
                                       const std::vector<SortRule>& groupBy, std::list<int64_t> shareUserIds)
{
    if (!shareUserIds.empty() || groupBy.empty())
        return false;
    for (const SortRule& entry : groupBy)
        if (entry.name != L"virtualPath")
            return false;
    if (!tree || !equalsNoCase(tree->m_operator, L"AND") || !tree->m_left || !tree->m_right ||
        tree->m_left->m_properties.empty() || tree->m_right->m_properties.empty())
        return false;
    // Either side may be the mediaType one. Unlike the operator, these names must match in case.
    const std::wstring& left = tree->m_left->m_properties.front();
    const std::wstring& right = tree->m_right->m_properties.front();
    return (left == L"mediaType" && CContainer::Find(right, holder)) ||
           (right == L"mediaType" && CContainer::Find(left, holder));
}
