/* The tokens of the search language. Every byte from 0x80 up is a word
   character, so UTF-8 text needs no quotes. At equal length the rule listed
   first wins. */
%option c++ noyywrap nounput noinput batch 8bit nodefault never-interactive
%option yyclass="kivsearch::APILexer"

%{
#include "APILexer.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#undef YY_DECL
#define YY_DECL kivsearch::APIparser::symbol_type kivsearch::APILexer::next()

using Parser = kivsearch::APIparser;

namespace {

/// The content of a quoted token: without its opening quote and without the
/// closing one (a quote after an even number of backslashes), when present.
std::string quotedValue(const char* text, std::size_t length)
{
    std::string value(text + 1, length - 1);
    if (!value.empty() && value.back() == '"') {
        std::size_t backslashes = 0;
        for (std::size_t i = value.size() - 1; i > 0 && value[i - 1] == '\\'; --i) ++backslashes;
        if (backslashes % 2 == 0) value.pop_back();
    }
    return value;
}

} // namespace
%}

WORDCHAR   [^\t\n !"&()<=>^]
SPACE      [ \t\n\f]

%%

"q="                  { return Parser::make_TK_QUERY_START(YYText()); }
"=="                  { return Parser::make_TK_DOUBLE_EQUAL("=="); }
"==^"                 { return Parser::make_TK_DOUBLE_EQUAL_CARET("==^"); }
"=^"                  { return Parser::make_TK_EQUAL_CARET("=^"); }
"=~"                  { return Parser::make_TK_EQUAL_TILDE("=~"); }
"="                   { return Parser::make_TK_EQUAL("="); }
"!="                  { return Parser::make_TK_NOT_EQUAL("<>"); }
"<="                  { return Parser::make_TK_LESS_EQUAL("<="); }
"<"                   { return Parser::make_TK_LESS("<"); }
">="                  { return Parser::make_TK_GREATER_EQUAL(">="); }
">"                   { return Parser::make_TK_GREATER(">"); }
","                   { return Parser::make_TK_COMMA(YYText()); }
"&"                   { return Parser::make_TK_AND("AND"); }
"OR"                  { return Parser::make_TK_OR("OR"); }
"AND"                 { return Parser::make_TK_AND("AND"); }
"("{SPACE}*           { return Parser::make_TK_OPEN(YYText()); }
{SPACE}*")"           { return Parser::make_TK_CLOSE(YYText()); }
[ \t\f]               { return Parser::make_TK_BLANK(YYText()); }
\n                    { }
[0-9]+                { return Parser::make_TK_NUMBER(YYText()); }
\"([^"\\]|\\(.|\n))*\\?\"? { return Parser::make_TK_QUOTED(quotedValue(YYText(), YYLeng())); }
({WORDCHAR}|\\\")+    { return Parser::make_TK_WORD(YYText()); }
.                     {
                          logWarn(L"*** Parsing : Unexpected token %ls",
                                  kiv::platform::utf8ToWide(std::string(YYText(), YYLeng())).c_str());
                      }
<<EOF>>               { return Parser::make_END(); }

%%
