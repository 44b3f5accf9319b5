/*
 * Turns a folder path into an identifier that starts with "F*" and back again, swapping four
 * common characters for others and writing characters that would clash as '%' with two hex digits.
 * Both directions share needsEscape(), so a change there alters what is written and what is
 * accepted.
 */
#include "kiv/foundation/FolderId.h"

namespace {

constexpr wchar_t kEscape = L'%';

/// Characters that the plain replacement cannot carry: the replacement
/// characters themselves, the escape, and the escaped bytes of non-UTF-8 names.
bool needsEscape(wchar_t c)
{
    return c == kEscape || c == L'|' || c == L'*' || c == L'>' || c == L'<' || (c >= 0xDC80 && c <= 0xDCFF);
}

wchar_t hexDigit(unsigned v) { return static_cast<wchar_t>(v < 10 ? L'0' + v : L'A' + (v - 10)); }

int hexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1; // lower case is never written, so it is not read either
}

bool hasDotDotComponent(const std::wstring& path)
{
    // Only whole components count, so "a/../b" is caught while "a..b" and "..." pass.
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        if (end - start == 2 && path[start] == L'.' && path[start + 1] == L'.') return true;
        start = end + 1;
    }
    return false;
}

} // namespace

CStdStr<wchar_t> pathToMediumId(const CStdStr<wchar_t>& path)
{
    // For example "/my dir/a.b" becomes "F*|my*dir|a>b".
    std::wstring id = L"F*";
    id.reserve(path.size() + 2);
    for (const wchar_t c : path) {
        if (needsEscape(c)) {
            // The low byte is enough: '%' becomes "%25" and 0xDCE9 becomes "%E9". The decoder
            // tells the two groups apart by the top bit.
            const unsigned byte = static_cast<unsigned>(c) & 0xFF;
            id += kEscape;
            id += hexDigit(byte >> 4);
            id += hexDigit(byte & 0xF);
        } else if (c == L'/') {
            id += L'|';
        } else if (c == L' ') {
            id += L'*';
        } else if (c == L'.') {
            id += L'>';
        } else if (c == L'+') {
            id += L'<';
        } else {
            id += c;
        }
    }
    return id;
}

bool mediumIdToPath(const CStdStr<wchar_t>& id, CStdStr<wchar_t>& path)
{
    // path is assigned only at the very end, so a refused identifier leaves the caller's value
    // untouched.
    if (id.size() < 2 || id[0] != L'F' || id[1] != L'*') return false;
    std::wstring out;
    out.reserve(id.size() - 2);
    for (std::size_t i = 2; i < id.size(); ++i) {
        const wchar_t c = id[i];
        switch (c) {
        case L'|': out += L'/'; break;
        case L'*': out += L' '; break;
        case L'>': out += L'.'; break;
        case L'<': out += L'+'; break;
        case kEscape: {
            // Both digits must lie inside the identifier, so one that ends in "%2" is refused.
            if (i + 2 >= id.size()) return false;
            const int high = hexValue(id[i + 1]);
            const int low = hexValue(id[i + 2]);
            if (high < 0 || low < 0) return false;
            const unsigned byte = static_cast<unsigned>(high * 16 + low);
            // 0xE9 turns back into 0xDCE9 and 0x25 into '%'. "%41" is refused below, because 'A'
            // is written plainly.
            const wchar_t decoded = static_cast<wchar_t>(byte >= 0x80 ? 0xDC00 + byte : byte);
            // Only the escapes that pathToMediumId writes, so one path has one identifier.
            if (!needsEscape(decoded)) return false;
            out += decoded;
            i += 2;
            break;
        }
        default:
            out += c;
        }
    }
    // This has to look at the decoded text: "F*>>|x" shows its "../x" only after the replacement.
    if (out.find(L'\0') != std::wstring::npos || hasDotDotComponent(out)) return false;
    path = out;
    return true;
}
