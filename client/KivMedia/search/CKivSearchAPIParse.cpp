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

int32_t CKivSearchAPI::parse(std::unique_ptr<CBinaryTree>& tree, const std::wstring& query) const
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
        if (parser.parse() != 0 || (state.tree && !valuesFit(*state.tree))) state.tree.reset();
    }
    if (!state.tree) {
        logError(L" CKivSearchAPI::parse ERROR DURING PARSING !!!");
        return E_FAIL;
    }
    tree = std::move(state.tree);
    return 0;
}
