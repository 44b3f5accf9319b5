/*
 * Holds the expression tree of a search: leaves compare property names with values, and AND/OR
 * nodes join two subtrees. Values enter a condition through addValue, which unescapes them and
 * records the longest word count. mergeConditions then folds sibling conditions on the same
 * properties into one node, working from the bottom up. After an AND merge, the parallel lists
 * m_valueOperators and m_valueGroups hold one entry per value; while they are empty, the node's
 * single operator and group 0 stand for every value. The field-list parser at the end is
 * independent of the tree.
 */
#include "kiv/search/CBinaryTree.h"

#include "kiv/store/PropertyKinds.h"
#include "kiv/store/TextCuts.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <algorithm>
#include <vector>

namespace {

// Tells a joining node from a condition by its operator alone, so a node that takeLeft has
// rewritten counts as a condition from then on.
bool isInner(const CBinaryTree& node)
{
    return equalsNoCase(node.m_operator, L"AND") || equalsNoCase(node.m_operator, L"OR");
}

bool holdsName(const std::list<std::wstring>& names, const std::wstring& name)
{
    for (const std::wstring& candidate : names)
        if (equalsNoCase(candidate, name)) return true;
    return false;
}

// Order and letter case of the names do not matter: {Artist, Album} equals {album, artist}.
bool sameNames(const std::list<std::wstring>& left, const std::list<std::wstring>& right)
{
    if (left.size() != right.size()) return false;
    for (const std::wstring& name : right)
        if (!holdsName(left, name)) return false;
    return true;
}

/// Backslash-quote pairs become quotes, then double backslashes one backslash.
std::wstring unescapeBackslashes(std::wstring text)
{
    CStdStr<wchar_t> out(text);
    out.ReplaceString(L"\\\"", L"\"");
    out.ReplaceString(L"\\\\", L"\\");
    return out;
}

/// The comparison of each value of a condition, in value order.
std::list<std::wstring> comparisonsOf(const CBinaryTree& node)
{
    // A condition that no AND merge has touched has no list of its own, so its operator is
    // repeated: "=" with three values gives three "=".
    if (!node.m_valueOperators.empty()) return node.m_valueOperators;
    return std::list<std::wstring>(node.m_values.size(), node.m_operator);
}

/// The group of each value of a condition, in value order.
std::vector<int32_t> groupsOf(const CBinaryTree& node)
{
    if (!node.m_valueGroups.empty()) return node.m_valueGroups;
    return std::vector<int32_t>(node.m_values.size(), 0);
}

/// The node becomes the condition of its left child, extended by values of
/// its right one; both children leave the expression.
void takeLeft(CBinaryTree& node)
{
    // left refers to memory owned by node.m_left, so everything is copied before the resets. The
    // per-value operators and groups are not carried over: the OR merge demands that the children
    // have no operator list, and the AND merge sets both lists afterwards.
    CBinaryTree& left = *node.m_left;
    node.m_operator = left.m_operator;
    node.m_properties = left.m_properties;
    node.m_values = left.m_values;
    node.m_maxWordCount = left.m_maxWordCount;
    node.m_left.reset();
    node.m_right.reset();
}

/// Appends values that went through the add step already (unescaping them
/// twice would change them).
void appendAdded(CBinaryTree& to, const CBinaryTree& from)
{
    to.m_values.insert(to.m_values.end(), from.m_values.begin(), from.m_values.end());
    to.m_maxWordCount = std::max(to.m_maxWordCount, from.m_maxWordCount);
}

} // namespace

CBinaryTree::CBinaryTree(const std::wstring& op, std::unique_ptr<CBinaryTree> left, std::unique_ptr<CBinaryTree> right)
    : m_operator(op), m_left(std::move(left)), m_right(std::move(right))
{
}

CBinaryTree::~CBinaryTree()
{
    // A long AND/OR chain would otherwise be destroyed by one nested call per node.
    std::vector<std::unique_ptr<CBinaryTree>> pending;
    if (m_left) pending.push_back(std::move(m_left));
    if (m_right) pending.push_back(std::move(m_right));
    while (!pending.empty()) {
        std::unique_ptr<CBinaryTree> node = std::move(pending.back());
        pending.pop_back();
        // The children are moved out before node goes out of scope, so its own destructor finds
        // nothing left to descend into.
        if (node->m_left) pending.push_back(std::move(node->m_left));
        if (node->m_right) pending.push_back(std::move(node->m_right));
    }
}

void CBinaryTree::addValue(const std::wstring& value)
{
    // A value that is empty after unescaping adds nothing. One that yields no words is still
    // stored but leaves m_maxWordCount as it was; while that is 0, getOptSubQuery writes no text
    // for the condition unless it is on mediaType.
    const std::wstring plain = unescapeBackslashes(value);
    if (plain.empty()) return;
    TextPieces words;
    splitIntoWords(plain, words);
    m_maxWordCount = std::max(m_maxWordCount, static_cast<int32_t>(words.size()));
    m_values.push_back(plain);
}

std::list<std::wstring> CBinaryTree::getValues() const { return m_properties; }

// When the node itself names the property, its values are returned whatever its operator is, and
// remove has no effect. Otherwise only the two direct children are looked at, and only those with
// the plain "=" operator; remove then deletes each child that matched.
std::list<std::wstring> CBinaryTree::extractPropertyValues(const std::wstring& name, bool remove)
{
    if (holdsName(m_properties, name)) return m_values;
    std::list<std::wstring> out;
    for (std::unique_ptr<CBinaryTree>* child : {&m_left, &m_right}) {
        if (!*child || (*child)->m_operator != L"=" || !holdsName((*child)->m_properties, name)) continue;
        out.insert(out.end(), (*child)->m_values.begin(), (*child)->m_values.end());
        if (remove) child->reset();
    }
    return out;
}

void CBinaryTree::mergeConditions(CBinaryTree* node)
{
    if (!node || !isInner(*node)) return;
    // Children go first, so that a merged child can merge again here: (a=x OR a=y) OR a=z ends as
    // one "=" condition with three values.
    if (node->m_left && isInner(*node->m_left)) mergeConditions(node->m_left.get());
    if (node->m_right && isInner(*node->m_right)) mergeConditions(node->m_right.get());
    if (!node->m_left || !node->m_right) return;
    CBinaryTree& left = *node->m_left;
    CBinaryTree& right = *node->m_right;

    if (equalsNoCase(node->m_operator, L"OR")) {
        // Only plain conditions unite: a condition that holds AND groups
        // would lose them, and the union stays inside the database's limits.
        if (!equalsNoCase(left.m_operator, right.m_operator) || !sameNames(left.m_properties, right.m_properties) ||
            isInner(left) || !left.m_valueOperators.empty() || !right.m_valueOperators.empty() ||
            left.m_values.size() + right.m_values.size() > kMaxMergedValues)
            return;
        // The values have to be copied before takeLeft, which destroys both children.
        appendAdded(left, right);
        takeLeft(*node);
        return;
    }

    // An AND/OR child that did not merge has no property names from the constructor, so the empty
    // check keeps it out.
    if (left.m_properties.empty() || !sameNames(left.m_properties, right.m_properties)) return;
    // Each side keeps its own comparisons and groups: "a=x AND a=y" asks
    // for media that hold both values.
    std::list<std::wstring> operators = comparisonsOf(left);
    operators.splice(operators.end(), comparisonsOf(right));
    std::vector<int32_t> groups = groupsOf(left);
    // The right side's groups are shifted past the highest left one to stay distinct: left {0,0}
    // and right {0} give offset 1 and the result {0,0,1}.
    const int32_t offset = groups.empty() ? 0 : *std::max_element(groups.begin(), groups.end()) + 1;
    for (int32_t group : groupsOf(right)) groups.push_back(group + offset);
    // Only now may the left values grow: comparisonsOf and groupsOf size their lists by m_values,
    // and an earlier append would give the left side too many entries.
    appendAdded(left, right);
    takeLeft(*node);
    node->m_valueOperators = std::move(operators);
    node->m_valueGroups = std::move(groups);
}

bool CBinaryTree::matchContainerConditions(const std::wstring& property, bool recursive) const
{
    // These four operators never match on the node itself, but a recursive call still searches the
    // children below it.
    if (!property.empty() && m_operator != L"=^" && m_operator != L"==^" && m_operator != L"=~" &&
        m_operator != L"<>") {
        for (const std::wstring& name : m_properties)
            if (equalsNoCase(name, property)) return true;
    }
    if (!recursive) return false;
    return (m_left && m_left->matchContainerConditions(property, true)) ||
           (m_right && m_right->matchContainerConditions(property, true));
}

// Comma and space both separate, and the empty tokens between them are skipped: "artist, album"
// gives two fields, not three. Parsing stops after ten fields and ignores the rest. The flag tests
// run in order, so a dotted name gets 4 even if it is hierarchical, and a leading dot does not
// count as dotted.
std::vector<SortRule> CBinaryTree::parseFieldList(const std::wstring& text, bool allowHierarchical)
{
    std::vector<SortRule> fields;
    std::size_t at = 0;
    while (at < text.size() && fields.size() < 10) {
        const std::size_t end = std::min(text.find_first_of(L", ", at), text.size());
        const std::wstring token = text.substr(at, end - at);
        at = end + 1;
        if (token.empty()) continue;
        SortRule field;
        field.name = token;
        const std::size_t dot = token.find(L'.');
        if (dot != std::wstring::npos && dot > 0)
            field.flags = 4;
        else if (allowHierarchical && isHierarchicalProperty(token))
            field.flags = 5;
        else if (token == L"playlist")
            field.flags = 2;
        fields.push_back(field);
    }
    return fields;
}

// Replaces whatever out held; the result is 0 for any text, including an empty one.
int32_t CBinaryTree::getFieldList(const CBinaryTree*, const std::wstring& text, std::vector<SortRule>& out)
{
    out = parseFieldList(text, true);
    return 0;
}
