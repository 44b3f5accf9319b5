#pragma once
// The scanner of the search language over the UTF-8 bytes of one query.

#if !defined(yyFlexLexerOnce)
#include <FlexLexer.h>
#endif

#include "APIparser.hpp"

#include <istream>

namespace kivsearch {

class APILexer : public yyFlexLexer {
public:
    /// A scanner of in; it reads nothing before the first next().
    explicit APILexer(std::istream& in) : yyFlexLexer(&in, nullptr) {}
    /// The next token; END at the end of the input.
    APIparser::symbol_type next();
};

} // namespace kivsearch
