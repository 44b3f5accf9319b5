#include "kiv/store/TextCuts.h"

#include "kiv/store/PropertyKinds.h"

#include <QChar>

namespace {

constexpr const wchar_t* kWordSeparators = L"/\\~`!@#$%^&*()_-+={}[]|:;\"'<,>? \t\n\f";
constexpr const wchar_t* kWordTrimSet = L"/\\~`!@#$%^&*()_-+={}[]|:;\"'<,>.? \n\t\f";
constexpr const wchar_t* kWordStripSet = L"/\\~`!@#$%^&*()_-+={}[]|:;\"'<,>.?";

/// Appends every token of text at separators.
void appendTokens(const CStdStr<wchar_t>& text, const wchar_t* separators, TextPieces& pieces)
{
    int pos = 0;
    for (;;) {
        CStdStr<wchar_t> token = text.Tokenize(separators, pos);
        if (pos < 0) break;
        pieces.push_back(std::move(token));
    }
}

} // namespace

CStdStr<wchar_t> toLowerFixed(CStdStr<wchar_t> text)
{
    for (wchar_t& c : text) {
        const auto code = static_cast<uint>(c);
        // Only real code points have a mapping; escaped file-name bytes stay.
        if (code <= 0x10FFFF && !QChar::isSurrogate(code)) c = static_cast<wchar_t>(QChar::toLower(code));
    }
    return text;
}

CStdStr<wchar_t> trimWordPunctuation(CStdStr<wchar_t> word)
{
    if (word.empty()) return word;
    word.TrimChar(kWordTrimSet);
    return word;
}

CStdStr<wchar_t> stripWordPunctuation(CStdStr<wchar_t> word)
{
    TextPieces parts;
    appendTokens(word, kWordStripSet, parts);
    CStdStr<wchar_t> out;
    for (const std::wstring& part : parts) out += part;
    return out;
}

bool splitIntoWords(CStdStr<wchar_t> text, TextPieces& words)
{
    if (text.empty()) return true;
    text.TrimLeft();
    text.TrimRight();
    text = toLowerFixed(std::move(text));
    int pos = 0;
    for (;;) {
        CStdStr<wchar_t> token = text.Tokenize(kWordSeparators, pos);
        if (pos < 0) break;
        if (!stripWordPunctuation(trimWordPunctuation(token)).empty()) words.push_back(std::move(token));
    }
    return true;
}

bool splitToLowerTokens(CStdStr<wchar_t> text, TextPieces& pieces, const wchar_t* separators)
{
    if (text.empty()) return true;
    text.TrimLeft();
    text.TrimRight();
    text = toLowerFixed(std::move(text));
    int pos = 0;
    for (;;) {
        CStdStr<wchar_t> token = text.Tokenize(separators, pos);
        if (pos < 0) break;
        token.TrimLeft();
        token.TrimRight();
        pieces.push_back(std::move(token));
    }
    return true;
}

bool splitFieldsBySeparators(CStdStr<wchar_t> text, TextPieces& pieces)
{
    appendTokens(text, L":/ -", pieces);
    return true;
}

bool splitMediaType(CStdStr<wchar_t> text, TextPieces& pieces)
{
    appendTokens(text, L".", pieces);
    return true;
}

bool splitAtPathSeparators(CStdStr<wchar_t> text, TextPieces& pieces)
{
    appendTokens(text, L"/\\:", pieces);
    return true;
}

bool splitPathLevels(CStdStr<wchar_t> text, TextPieces& pieces)
{
    if (text.empty()) return true;
    // "Found" means at a position above 0, as for the file name's cut.
    auto cutAfterLast = [&text](wchar_t c) {
        const std::size_t at = text.rfind(c);
        if (at == std::wstring::npos || at == 0) return std::wstring();
        std::wstring after = text.substr(at + 1);
        text.erase(at);
        return after;
    };
    // The last '.' is taken from the whole path, as the stored form has it.
    const std::wstring extension = cutAfterLast(L'.');
    const std::wstring baseName = cutAfterLast(L'/');
    const std::wstring parent = cutAfterLast(L'/');
    appendTokens(text, L"/", pieces);
    for (const std::wstring* piece : {&parent, &baseName, &extension})
        if (!piece->empty()) pieces.push_back(*piece);
    return true;
}

bool splitVirtualPath(CStdStr<wchar_t> text, TextPieces& pieces)
{
    if (text.empty()) return true;
    std::size_t p = text.find(L'/');
    if (p == std::wstring::npos) p = 0;
    const std::size_t q = text.find(L'/', p + 1);
    if (q != std::wstring::npos && q >= 1) {
        pieces.push_back(text.substr(0, q));
        appendTokens(CStdStr<wchar_t>(text.substr(q + 1)), L"/", pieces);
    } else {
        pieces.push_back(text);
    }
    return true;
}

bool splitFileName(CStdStr<wchar_t> text, TextPieces& pieces)
{
    if (text.empty()) return true;
    const std::size_t dot = text.rfind(L'.');
    std::wstring base = text, extension;
    if (dot != std::wstring::npos && dot > 0) {
        base = text.substr(0, dot);
        extension = text.substr(dot + 1);
    }
    if (!base.empty()) pieces.push_back(base);
    if (!extension.empty()) pieces.push_back(extension);
    return true;
}

const wchar_t* levelSeparatorsOf(CStdStr<wchar_t> name)
{
    name = toLowerFixed(std::move(name));
    if (isDateProperty(name)) return L":/ -";
    if (name == L"filename" || name == L"mediatype") return L".";
    if (name == L"path" || name == L"virtualpath") return L"/";
    return L"/\\:";
}

bool normalizePropertyValue(CStdStr<wchar_t> name, CStdStr<wchar_t> value, TextPieces& pieces)
{
    if (value.empty() || name.empty()) return false;
    name = toLowerFixed(std::move(name));
    if (isDateProperty(name)) return splitFieldsBySeparators(value, pieces);
    if (name == L"filename") return splitFileName(value, pieces);
    if (name == L"path") return splitPathLevels(value, pieces);
    if (name == L"virtualpath") return splitVirtualPath(value, pieces);
    if (name == L"mediatype") return splitMediaType(value, pieces);
    return splitAtPathSeparators(value, pieces);
}
