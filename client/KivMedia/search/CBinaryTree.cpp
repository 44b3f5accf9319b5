#include "kiv/search/CBinaryTree.h"

namespace {

bool equalsNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x + 32);
        if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y + 32);
        if (x != y) return false;
    }
    return true;
}

} // namespace

CBinaryTree::CBinaryTree(const std::wstring& op, std::unique_ptr<CBinaryTree> left, std::unique_ptr<CBinaryTree> right)
    : m_operator(op), m_left(std::move(left)), m_right(std::move(right))
{
}

CBinaryTree::~CBinaryTree() = default;

bool CBinaryTree::matchContainerConditions(const std::wstring& property, bool recursive) const
{
    if (!property.empty() && m_operator != L"=^" && m_operator != L"==^" && m_operator != L"<>") {
        for (const std::wstring& name : m_properties)
            if (equalsNoCase(name, property)) return true;
    }
    if (!recursive) return false;
    return (m_left && m_left->matchContainerConditions(property, true)) ||
           (m_right && m_right->matchContainerConditions(property, true));
}
