#pragma once
// A compact text of an expression tree for the search tests: an inner node
// as "AND(left,right)", a condition as "names<op>[value|value]".

#include "kiv/search/CBinaryTree.h"

#include <string>

inline std::wstring treeText(const CBinaryTree* node)
{
    if (!node) return L"-";
    if (node->m_operator == L"AND" || node->m_operator == L"OR")
        return node->m_operator + L"(" + treeText(node->m_left.get()) + L"," + treeText(node->m_right.get()) + L")";
    std::wstring out;
    for (const std::wstring& name : node->m_properties) out += (out.empty() ? L"" : L";") + name;
    out += node->m_operator + L"[";
    bool first = true;
    for (const std::wstring& value : node->m_values) {
        out += (first ? L"" : L"|") + value;
        first = false;
    }
    return out + L"]";
}
