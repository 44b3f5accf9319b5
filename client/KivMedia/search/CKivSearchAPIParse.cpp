#include "kiv/search/CKivSearchAPI.h"

#include "APILexer.h"

#include "kiv/search/CBinaryTree.h"
#include "kiv/store/TextCuts.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/platform/Text.h"

#include <sstream>
#include <vector>

namespace {

/// A condition's value joins two tables per piece and two per index word of
/// its pieces, beside nine of its own; the database joins at most 64 tables.
constexpr std::size_t kMaxPiecesAndWords = 24;

/// An AND inside an OR, or an OR inside an AND, becomes a nested sub-select;
/// the database's parser takes about this many of them around the leaves'
/// own sub-selects.
constexpr int kMaxNestedGroups = 5;

bool isKind(const CBinaryTree& node, const wchar_t* kind) { return node.m_operator == kind; }

/// True when the statement of the tree nests at most kMaxNestedGroups groups.
bool nestingFits(const CBinaryTree& root)
{
    struct Step {
        const CBinaryTree* node;
        const CBinaryTree* parent;
        int depth;
    };
    std::vector<Step> pending{{&root, nullptr, 0}};
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        const CBinaryTree& node = *step.node;
        if (!isKind(node, L"AND") && !isKind(node, L"OR")) continue;
        const bool nested = step.parent && step.parent->m_operator != node.m_operator;
        const int depth = step.depth + (nested ? 1 : 0);
        if (depth > kMaxNestedGroups) return false;
        for (const CBinaryTree* child : {node.m_left.get(), node.m_right.get()})
            if (child) pending.push_back({child, &node, depth});
    }
    return true;
}

/// True when every value of every condition stays inside the join limit.
bool valuesFit(const CBinaryTree& root)
{
    std::vector<const CBinaryTree*> pending{&root};
    while (!pending.empty()) {
        const CBinaryTree* node = pending.back();
        pending.pop_back();
        if (node->m_left) pending.push_back(node->m_left.get());
        if (node->m_right) pending.push_back(node->m_right.get());
        const std::wstring property = node->m_properties.empty() ? std::wstring() : node->m_properties.front();
        for (const std::wstring& value : node->m_values) {
            TextPieces pieces;
            normalizePropertyValue(property, value, pieces);
            std::size_t count = pieces.size();
            for (const std::wstring& piece : pieces) {
                TextPieces words;
                splitIntoWords(piece, words);
                count += words.size();
            }
            if (count > kMaxPiecesAndWords) return false;
        }
    }
    return true;
}

} // namespace

int32_t CKivSearchAPI::parse(std::unique_ptr<CBinaryTree>& tree, const std::wstring& query, std::wstring* why) const
{
    CStdStr<wchar_t> text(query == L"NO_QUERY" ? m_query : query);
    // Blanks alone are no query.
    text.Trim();
    if (text.empty()) return 0;
    CStdStr<wchar_t> formed;
    formed.Format(L"q=%ls", text.c_str());
    if (isDebugLogEnabled()) logDebug(L"--- Parsing query : %ls", formed.c_str());

    const std::string bytes = kiv::platform::wideToUtf8(formed);
    kivsearch::ParseState state;
    if (bytes.size() <= kMaxQueryBytes) {
        std::istringstream in(bytes);
        kivsearch::APILexer lexer(in);
        kivsearch::APIparser parser(lexer, state);
        // A tree reduced before a later syntax error is no result.
        if (parser.parse() != 0 || (state.tree && (!valuesFit(*state.tree) || !nestingFits(*state.tree)))) state.tree.reset();
    }
    if (!state.tree) {
        const std::wstring reason = !state.error.empty() ? kiv::platform::utf8ToWide(state.error)
                                                         : std::wstring(L"the query is over the search's limits");
        logWarn(L" CKivSearchAPI::parse ERROR DURING PARSING !!! %ls", reason.c_str());
        if (why) *why = reason;
        return E_FAIL;
    }
    tree = std::move(state.tree);
    return 0;
}
