// Token cutting of the string class: runs of separators give no empty
// tokens, and the end of the text is told by pos -1.

#include "kiv/foundation/CStdStr.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Calls Tokenize until pos turns negative and keeps each token cut before that. A token that runs
// to the end of the text is kept too, since pos is then the text's length and only the next call
// gives -1.
std::vector<std::wstring> allTokens(const CStdStr<wchar_t>& text, const wchar_t* separators)
{
    std::vector<std::wstring> out;
    int pos = 0;
    // The bound stops a Tokenize that never reports the end; the list it leaves then fails the
    // comparison instead of hanging the run.
    for (int guard = 0; guard < 1000; ++guard) {
        const CStdStr<wchar_t> token = text.Tokenize(separators, pos);
        if (pos < 0) {
            EXPECT_TRUE(token.empty());
            break;
        }
        out.push_back(token);
    }
    return out;
}

} // namespace

TEST(CStdStrTokenize, CutsAtEverySeparatorRunAndEndsWithMinusOne)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* separators;
        std::vector<std::wstring> tokens;
    };
    const Case cases[] = {
        {L"title, artist,album", L", ", {L"title", L"artist", L"album"}},
        {L",,a,,b,,", L",", {L"a", L"b"}},
        {L"", L",", {}},
        {L",,,", L",", {}},
        {L"whole", L",", {L"whole"}},
        {L"no separators given", nullptr, {L"no separators given"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allTokens(c.text, c.separators), c.tokens) << testing::PrintToString(std::wstring(c.text));
}

TEST(CStdStrTokenize, MovesThePositionToTheSeparatorAfterTheToken)
{
    const CStdStr<wchar_t> text(L"ab  cd");
    int pos = 0;
    // The first call stops at the space at index 2, the second skips both spaces and ends at the
    // length, 6. The third finds no more tokens.
    EXPECT_EQ(text.Tokenize(L" ", pos), L"ab");
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(text.Tokenize(L" ", pos), L"cd");
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(text.Tokenize(L" ", pos), L"");
    EXPECT_EQ(pos, -1);

    int outside = 99;
    EXPECT_EQ(text.Tokenize(L" ", outside), L"");
    EXPECT_EQ(outside, -1);
    int negative = -5;
    EXPECT_EQ(text.Tokenize(L" ", negative), L"");
    EXPECT_EQ(negative, -1);
}
