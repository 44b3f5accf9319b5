/*
 * Turns a search criteria string into a tree of search nodes. parse() first refuses input that is
 * too long or too deeply nested, then matches the rest against a recursive xpressive grammar. The
 * grammar's semantic actions work like a postfix calculator: values are pushed on a node stack,
 * and an operator pops two nodes and pushes one that joins them. A valid string leaves exactly one
 * node, the root. The grammar is shared between callers, while the stack and text buffer belong to
 * one parse.
 */
#include "kiv/dms/UpnpSearchGrammarRules.h"

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <boost/xpressive/regex_actions.hpp>
#include <boost/xpressive/xpressive_static.hpp>

#include <vector>

namespace {

namespace xp = boost::xpressive;
using Iterator = std::wstring::const_iterator;
using Regex = xp::basic_regex<Iterator>;
using NodeStack = std::vector<UpnpSearchNodePtr>;

// One overload for each kind of text the actions pass: a captured match, the unescaped buffer and
// an operator literal.
std::wstring textOf(const xp::sub_match<Iterator>& match) { return match.str(); }
std::wstring textOf(const std::wstring& text) { return text; }
std::wstring textOf(const wchar_t* text) { return text; }

struct push_val_impl {
    typedef void result_type;
    template <typename Text>
    void operator()(NodeStack& stack, const Text& text) const
    {
        stack.push_back(boost::make_shared<UpnpSearchNodeValue>(textOf(text)));
    }
};

struct push_op_impl {
    typedef void result_type;
    template <typename Text>
    void operator()(NodeStack& stack, const Text& op, bool logical) const
    {
        // The right operand was pushed last, so it comes off first. A missing operand stays a null
        // pointer in the new node.
        UpnpSearchNodePtr right, left;
        if (!stack.empty()) {
            right = stack.back();
            stack.pop_back();
        }
        if (!stack.empty()) {
            left = stack.back();
            stack.pop_back();
        }
        if (logical) stack.push_back(boost::make_shared<UpnpSearchNodeLogicalOp>(textOf(op), left, right));
        else stack.push_back(boost::make_shared<UpnpSearchNodeBinaryOp>(textOf(op), left, right));
    }
};

struct push_all_impl {
    typedef void result_type;
    void operator()(NodeStack& stack) const { stack.push_back(boost::make_shared<UpnpSearchNodeAll>()); }
};

struct str_append_impl {
    typedef void result_type;
    void operator()(std::wstring& text, const xp::sub_match<Iterator>& match) const { text += match.str(); }
    void operator()(std::wstring& text, wchar_t c) const { text += c; }
};

struct str_clear_impl {
    typedef void result_type;
    void operator()(std::wstring& text) const { text.clear(); }
};

// Lazy function objects: xpressive queues such actions and runs them once the match has succeeded,
// so alternatives given up on the way leave no nodes behind.
const xp::function<push_val_impl>::type push_val = {{}};
const xp::function<push_op_impl>::type push_op = {{}};
const xp::function<push_all_impl>::type push_all = {{}};
const xp::function<str_append_impl>::type str_append = {{}};
const xp::function<str_clear_impl>::type str_clear = {{}};

/// Refuses, by a plain scan, what would recurse too deeply in the matcher.
bool withinLimits(const std::wstring& criteria)
{
    if (criteria.size() > UpnpSearchGrammarRules::kMaxLength) return false;
    int depth = 0;
    for (wchar_t c : criteria) {
        // Only an opening parenthesis raises the depth, as the comparison comes first. A depth of
        // exactly kMaxDepth still passes.
        if (c == L'(' && ++depth > UpnpSearchGrammarRules::kMaxDepth) return false;
        if (c == L')') --depth;
    }
    return true;
}

// Weak, so the grammar lives only as long as a caller holds it and is built anew on the next
// request.
boost::weak_ptr<UpnpSearchGrammarRules> g_instance;

} // namespace

// The rules are built from the smallest up, because a rule has to be assigned before another one
// embeds it. Only searchExp is used earlier than that, and so by reference.
struct UpnpSearchGrammarRules::Rules {
    Regex word, property, escapedText, wChar, quotedVal, boolVal, existsOp, stringOp, relOp, binOp, relExp, group,
        primary, andExp, orExp, searchExp, searchCrit;
    xp::placeholder<NodeStack> nodeStack;
    xp::placeholder<std::wstring> pendingText;

    Rules()
    {
        using namespace boost::xpressive;
        // keep(): a run is never given back piece by piece. Backtracking into
        // the split points of a run made a failing match exponential in the
        // length of a value ("a run, then more runs" has 2^n splits).
        word = keep(+(_w | L'@'));
        // Takes an optional prefix, a name and dotted parts, such as "upnp:class", "dc:title" or
        // "@refID".
        property = (s1 = (!(word >> L':') >> word >> *(L'.' >> word)))[push_val(nodeStack, s1)];
        // Gathers a value piece by piece without its escapes: a\"b appends a, then the quote, then
        // b, and pushes a"b. The nil steps consume nothing, so an empty value is pushed too, and
        // the buffer is cleared for the next one. A backslash before any other character fails the
        // match.
        escapedText = *((s1 = keep(+~(set = L'\\', L'"')))[str_append(pendingText, s1)] |
                        (as_xpr(L'\\') >> L'\\')[str_append(pendingText, L'\\')] |
                        (as_xpr(L'\\') >> L'"')[str_append(pendingText, L'"')]) >>
                      nil[push_val(nodeStack, pendingText)] >> nil[str_clear(pendingText)];
        wChar = (set = L' ', L'\t', L'\n', L'\v', L'\f', L'\r');
        quotedVal = L'"' >> escapedText >> L'"';
        boolVal = (s1 = (as_xpr(L"true") | L"false"))[push_val(nodeStack, s1)];
        existsOp = as_xpr(L"exists");
        stringOp = as_xpr(L"contains") | L"doesNotContain" | L"derivedfrom";
        // The short forms come first without harm: on "<=" the "<" matches, the blank required
        // after it does not, and the matcher goes on to "<=".
        relOp = as_xpr(L"=") | L"!=" | L"<" | L"<=" | L">" | L">=";
        binOp = relOp | stringOp;
        // By now the property and the value have pushed their nodes, so they become left and right
        // of the operator.
        relExp = ((property >> +wChar >> (s1 = binOp) >> +wChar >> quotedVal) |
                  (property >> +wChar >> (s1 = existsOp) >> +wChar >> boolVal))[push_op(nodeStack, s1, false)];
        group = L'(' >> *wChar >> by_ref(searchExp) >> *wChar >> L')';
        primary = relExp | group;
        // Each further operand is joined at once, so chains lean left: "a and b and c" becomes (a
        // and b) and c. As orExp is built of andExp, "a or b and c" becomes a or (b and c).
        andExp = primary >> *((+wChar >> L"and" >> +wChar >> primary)[push_op(nodeStack, L"and", true)]);
        orExp = andExp >> *((+wChar >> L"or" >> +wChar >> andExp)[push_op(nodeStack, L"or", true)]);
        searchExp = orExp;
        // A lone asterisk asks for every object.
        searchCrit = searchExp | as_xpr(L'*')[push_all(nodeStack)];
    }
};

UpnpSearchGrammarRules::UpnpSearchGrammarRules() : m_rules(new Rules) {}

UpnpSearchGrammarRules::~UpnpSearchGrammarRules() = default;

boost::shared_ptr<UpnpSearchGrammarRules> UpnpSearchGrammarRules::instance()
{
    // No lock, by design: two threads may each build a grammar; both work.
    boost::shared_ptr<UpnpSearchGrammarRules> grammar = g_instance.lock();
    if (!grammar) {
        grammar = boost::make_shared<UpnpSearchGrammarRules>();
        g_instance = grammar;
    }
    return grammar;
}

// Returns null for refused or malformed criteria, so callers have to test the result.
UpnpSearchNodePtr UpnpSearchGrammarRules::parse(const std::wstring& criteria) const
{
    if (!withinLimits(criteria)) return UpnpSearchNodePtr();
    NodeStack stack;
    std::wstring pending;
    xp::match_results<Iterator> what;
    // Binds the placeholders to this call's locals by reference; the actions need them during the
    // match, and the shared rules keep nothing of a parse.
    what.let(m_rules->nodeStack = stack).let(m_rules->pendingText = pending);
    if (!xp::regex_match(criteria.begin(), criteria.end(), what, m_rules->searchCrit) || stack.size() != 1)
        return UpnpSearchNodePtr();
    return stack.back();
}
