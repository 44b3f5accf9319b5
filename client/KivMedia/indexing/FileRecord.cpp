#include "kiv/indexing/FileRecord.h"

#include "kiv/store/TextCuts.h"

namespace {

// Punctuation that never belongs to a keyword, and white space.
const wchar_t kKeywordSeparators[] = L"/\\~`!@#$%^&*()_-+={}[]|:;\"'<,>? \t\n\f";

std::wstring tagName(int number)
{
    return L"tags" + std::to_wstring(number);
}

} // namespace

int FileRecord::countTags() const
{
    int count = 0;
    while (properties.count(tagName(count + 1)))
        ++count;
    return count;
}

int FileRecord::addKeywordTags(const std::wstring& text, int count)
{
    TextPieces tokens;
    splitToLowerTokens(CStdStr<wchar_t>(text), tokens, kKeywordSeparators);
    for (const std::wstring& token : tokens)
        if (token.size() > 1)
            properties[tagName(++count)] = token;
    return count;
}
