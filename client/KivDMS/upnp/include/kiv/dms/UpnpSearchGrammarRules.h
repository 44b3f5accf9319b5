#pragma once
// The SearchCriteria grammar of the ContentDirectory, built once and shared
// by every Search request (each parse binds its own node stack).

#include "kiv/dms/UpnpSearchNode.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <memory>
#include <string>

class UpnpSearchGrammarRules {
public:
    /// Criteria longer than this, or nesting parentheses deeper than
    /// kMaxDepth, are refused before matching: the matcher and the tree
    /// walks recurse, and the text comes from any host of the network. The
    /// matcher takes a stack frame for each repeated piece (a blank, an
    /// escape, an "and"): at this length the worst text needs about 1.5 MB
    /// of a thread's 8 MB, where four times as long needed most of it.
    static constexpr std::size_t kMaxLength = 2048;
    static constexpr int kMaxDepth = 32;

    UpnpSearchGrammarRules();
    ~UpnpSearchGrammarRules();

    /// The live grammar of the process, built when none is alive.
    static boost::shared_ptr<UpnpSearchGrammarRules> instance();

    /// The tree of criteria, or an empty pointer when the text is not
    /// well-formed criteria (or too long or too deep).
    UpnpSearchNodePtr parse(const std::wstring& criteria) const;

private:
    struct Rules;
    std::unique_ptr<Rules> m_rules;
};
