#include "kiv/indexing/FileRecord.h"

#include "kiv/store/TextCuts.h"

#include <set>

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
    // A picture often carries the same keyword in several of its blocks:
    // each becomes one tag.
    std::set<std::wstring> present;
    for (int number = 1; number <= count; ++number)
        present.insert(value(tagName(number)));
    for (const std::wstring& token : tokens)
        if (token.size() > 1 && present.insert(token).second)
            properties[tagName(++count)] = token;
    return count;
}
