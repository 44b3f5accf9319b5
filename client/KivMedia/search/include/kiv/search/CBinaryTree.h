#pragma once
// One node of a parsed search expression: "AND"/"OR" with two owned
// operands, or a condition (a comparison, its property names and values).

#include "kiv/search/SortRule.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class AutoReleaseConnection;

class CBinaryTree {
public:
    /// A node with the operator text and the given operands (owned; null in a leaf).
    CBinaryTree(const std::wstring& op, std::unique_ptr<CBinaryTree> left, std::unique_ptr<CBinaryTree> right);
    /// Destroys both sub-trees.
    virtual ~CBinaryTree();
    CBinaryTree(const CBinaryTree&) = delete;
    CBinaryTree& operator=(const CBinaryTree&) = delete;

    /// True when this node names property (without ASCII case; an empty name
    /// never matches) with a comparison other than "=^", "==^" and "<>";
    /// otherwise, with recursive, when the left or else the right child does.
    bool matchContainerConditions(const std::wstring& property, bool recursive) const;

    /// True when the containers answer the request: grouped by a property
    /// with containers and conditioned only on it or the media type, or not
    /// grouped and an "AND" of the media type and a property with containers
    /// (a "virtualPath" side needs values). property then names it.
    static bool findMatchingContainer(const CBinaryTree* tree, AutoReleaseConnection* holder, std::wstring groupBy,
                                      const std::vector<SortRule>& groupByEntries, std::wstring& property);

    /// "AND", "OR", or the comparison of a condition.
    std::wstring m_operator;
    /// The property names of a condition (empty in inner nodes).
    std::list<std::wstring> m_properties;
    /// The values of a condition.
    std::list<std::wstring> m_values;
    /// The left operand of an inner node; null in a leaf.
    std::unique_ptr<CBinaryTree> m_left;
    /// The right operand of an inner node; null in a leaf.
    std::unique_ptr<CBinaryTree> m_right;
};
