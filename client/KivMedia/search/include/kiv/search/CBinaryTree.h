#pragma once
// One node of a parsed search expression: "AND"/"OR" with two owned
// operands, or a condition (a comparison, its property names and values).

#include "kiv/store/SortRule.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class AutoReleaseConnection;

class CBinaryTree {
public:
    /// A node with the operator text and the given operands (owned; null in a leaf).
    CBinaryTree(const std::wstring& op, std::unique_ptr<CBinaryTree> left, std::unique_ptr<CBinaryTree> right);
    /// Destroys both sub-trees, walking them without recursion.
    virtual ~CBinaryTree();
    CBinaryTree(const CBinaryTree&) = delete;
    CBinaryTree& operator=(const CBinaryTree&) = delete;

    /// True when this node names property (without ASCII case; an empty name
    /// never matches) with a comparison other than "=^", "==^", "=~" and "<>";
    /// otherwise, with recursive, when the left or else the right child does.
    bool matchContainerConditions(const std::wstring& property, bool recursive) const;

    /// True when the containers answer the request: grouped by a property
    /// with containers and conditioned only on it or the media type, or not
    /// grouped and an "AND" of the media type and a property with containers
    /// (a "virtualPath" side needs values). property then names it. Never
    /// for a tree with a "=~" condition: the containers hold whole values.
    static bool findMatchingContainer(const CBinaryTree* tree, AutoReleaseConnection* holder, std::wstring groupBy,
                                      const std::vector<SortRule>& groupByEntries, std::wstring& property);

    /// The add step of a value: unescaped (backslash-quote to quote, then
    /// double backslash to one), dropped when empty, else appended and its
    /// index word count folded into m_maxWordCount.
    void addValue(const std::wstring& value);
    /// A copy of the node's property names (empty for "AND" and "OR").
    std::list<std::wstring> getValues() const;
    /// The node's own values when its properties hold name (without ASCII
    /// case); else the values of its direct children that compare with "="
    /// on name, left first; with remove, those children are destroyed.
    std::list<std::wstring> extractPropertyValues(const std::wstring& name, bool remove);
    /// Folds conditions on the same properties into one condition with
    /// several values: an OR of equal comparisons unites the values (at most
    /// kMaxMergedValues); an AND keeps each side's values as a group of its
    /// own (m_valueGroups), and the groups intersect on the media.
    static void mergeConditions(CBinaryTree* node);

    /// The SQL statement of the sub-tree (rows: column DBMediumID). A share
    /// search (shareUserIds not empty) counts only media shared with one of
    /// the users, directly or through a shared playlist. limit 0: none.
    /// browseProperty: the browsed property, "__kiv_BROWSE_TOTAL_kiv__" or
    /// empty. Returns 0.
    int32_t getSubselect(std::wstring& sqlOut, const std::vector<int64_t>& shareUserIds,
                         const std::wstring& parentOperator, const std::wstring& groupBy, uint32_t limit,
                         const std::wstring& browseProperty) const;
    /// The statement of a search without conditions. Returns 0.
    static int32_t getAllMediaQuery(AutoReleaseConnection* holder, std::wstring& sqlOut,
                                    const std::vector<int64_t>& shareUserIds, uint32_t limit);
    /// The statement of a whole tree (null: no condition). Returns 0.
    static int32_t getOptQuery(const CBinaryTree* root, AutoReleaseConnection* holder, std::wstring& sqlOut,
                               const std::vector<int64_t>& shareUserIds, const std::wstring& parentOperator,
                               const std::wstring& groupBy, uint32_t limit, const std::wstring& browseProperty);

    /// The field list of a comma- or blank-separated text (at most 10
    /// entries): kind 4 for a name with a "." after its first character, 5
    /// for a hierarchical property when allowHierarchical, 2 for
    /// "playlist", else 0.
    static std::vector<SortRule> parseFieldList(const std::wstring& text, bool allowHierarchical);
    /// out becomes the field list of text, hierarchical kinds allowed; the
    /// tree is not used. Returns 0.
    static int32_t getFieldList(const CBinaryTree* tree, const std::wstring& text, std::vector<SortRule>& out);

    /// A merged OR keeps at most this many values, under the database's 500
    /// members of one compound statement.
    static constexpr std::size_t kMaxMergedValues = 200;

    // --- container browsing ---
    /// Appends the conditions the tree puts on a container (over c, pv and
    /// pvMT). 0 when a value condition was written, 1 when none was (a media
    /// type condition alone gives 1), E_FAIL for a condition without
    /// values or properties. Values reach the SQL as quoted literals only.
    int32_t getOptSubQuery(std::wstring& text, const std::wstring& groupBy, bool withValues) const;
    /// The sub-select of the ids of the containers that match the tree, named
    /// by the first group field (or name without fields). 0, or 1 with
    /// nothing written when the tree gives no value condition.
    int32_t getContainerIdQuery(std::wstring& text, const std::wstring& groupBy, const std::wstring& name,
                                const std::vector<SortRule>& groupFields) const;
    /// The grouped container query: rows (name, value, count), one per child
    /// container with its distinct media, one ('kivMediumID', id, 1) per
    /// medium directly in the matching containers; with idsOnly the media's
    /// DBMediumID only. Returns 0.
    int32_t getGroupQuery(std::wstring& text, const std::vector<int64_t>& shareUserIds, const std::wstring& groupBy,
                          const std::vector<SortRule>& groupFields, const std::vector<SortRule>& sortRules,
                          const std::wstring& containerProperty, uint32_t limit, bool idsOnly) const;
    /// The grouped container query of every group level in one statement:
    /// columns type, count<i>, value<i>; type 0 rows are groups of level k
    /// (values 0..k, count k, deeper columns NULL), type 1 rows the media
    /// directly in the matching containers (value0 their id); ordered by
    /// type, then the values without case, so each group's row comes
    /// before the rows of its children. With idsOnly the media's
    /// DBMediumID only. Returns 0.
    int32_t getMultiGroupQuery(std::wstring& text, const std::vector<int64_t>& shareUserIds,
                               const std::wstring& groupBy, const std::vector<SortRule>& groupFields,
                               const std::vector<SortRule>& sortRules, const std::wstring& containerProperty,
                               uint32_t limit, bool idsOnly) const;

    /// "AND", "OR", or the comparison of a condition.
    std::wstring m_operator;
    /// The property names of a condition (empty in inner nodes).
    std::list<std::wstring> m_properties;
    /// The values of a condition.
    std::list<std::wstring> m_values;
    /// The largest number of index words in one of m_values.
    int32_t m_maxWordCount{0};
    /// The left operand of an inner node; null in a leaf.
    std::unique_ptr<CBinaryTree> m_left;
    /// The right operand of an inner node; null in a leaf.
    std::unique_ptr<CBinaryTree> m_right;
    /// After an AND merge: the comparison of each value, in value order.
    std::list<std::wstring> m_valueOperators;
    /// After an AND merge: the group of each value, in value order; values
    /// of one group unite, groups intersect. Empty: one group.
    std::vector<int32_t> m_valueGroups;

private:
    std::wstring leafSubselect(const std::vector<int64_t>& shareUserIds, const std::wstring& groupBy, uint32_t limit,
                               const std::wstring& browseProperty) const;
    std::wstring shareSubselect(const std::wstring& property, const std::vector<int64_t>& shareUserIds,
                                uint32_t limit) const;
    std::wstring combinedValues(const std::wstring& property, const std::wstring& sub, int32_t mode,
                                bool valueIds) const;
    /// The comparison of value index.
    std::wstring comparisonOf(std::size_t index) const;
};
