#pragma once
// The system's string class over char (UTF-8) and wchar_t (code points):
// the standard string plus conversion between the two, assignment and
// appending that are safe for text lying inside the string itself,
// printf-style formatting, string resources, and search, cut and trim.
// Lengths and positions are in units of the character type; "not found" is -1.

#include "kiv/foundation/StringResources.h"
#include "kiv/platform/Format.h"
#include "kiv/platform/Text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cwctype>
#include <string>
#include <type_traits>

template <typename CT>
class CStdStr : public std::basic_string<CT> {
    static_assert(std::is_same_v<CT, char> || std::is_same_v<CT, wchar_t>, "CStdStr is over char or wchar_t");

public:
    using Base = std::basic_string<CT>;
    using Other = std::conditional_t<std::is_same_v<CT, char>, wchar_t, char>;

    CStdStr() = default;
    CStdStr(const Base& s) : Base(s) {}
    CStdStr(Base&& s) : Base(std::move(s)) {}
    CStdStr(const CT* s, std::size_t n) : Base(s, n) {}
    CStdStr(std::size_t n, CT c) : Base(n, c) {}
    /// Null gives an empty string; a value of at most 0xFFFF is a resource id.
    CStdStr(const CT* s) { AssignOrLoad(s); }
    /// The other character type: UTF-8 encoding or decoding.
    CStdStr(const Other* s) { AssignOtherOrLoad(s); }
    CStdStr(const std::basic_string<Other>& s) { AssignOther(s); }

    /// Narrow from a wide C string: null gives empty, a resource id loads the narrow resource.
    static CStdStr CStdStr_fromWideCString(const wchar_t* s)
    {
        static_assert(std::is_same_v<CT, char>);
        CStdStr r;
        r.AssignOtherOrLoad(s);
        return r;
    }
    /// Wide from a narrow string.
    static CStdStr CStdStr_fromNarrow(const std::string& s)
    {
        static_assert(std::is_same_v<CT, wchar_t>);
        return CStdStr(s);
    }

    // --- assignment -------------------------------------------------------
    /// Null clears; a pointer into the own text assigns the tail that starts there.
    CStdStr& AssignCString(const CT* s)
    {
        if (!s) {
            this->clear();
        } else if (s >= this->data() && s <= this->data() + this->size()) {
            this->erase(0, static_cast<std::size_t>(s - this->data()));
        } else {
            Base::assign(s);
        }
        return *this;
    }
    CStdStr& AssignString(const Base& s)
    {
        if (s.data() != this->data())
            Base::assign(s);
        return *this;
    }
    CStdStr& AssignWideCString(const wchar_t* s)
    {
        static_assert(std::is_same_v<CT, char>);
        if (!s || !*s) this->clear();
        else Base::assign(kiv::platform::wideToUtf8(std::wstring(s)));
        return *this;
    }
    CStdStr& AssignWideString(const std::wstring& s)
    {
        static_assert(std::is_same_v<CT, char>);
        if (s.empty()) this->clear();
        else Base::assign(kiv::platform::wideToUtf8(s));
        return *this;
    }
    CStdStr& AssignNarrowString(const std::string& s)
    {
        static_assert(std::is_same_v<CT, wchar_t>);
        if (s.empty()) this->clear();
        else Base::assign(kiv::platform::utf8ToWide(s));
        return *this;
    }
    CStdStr& AssignNarrowCString(const char* s)
    {
        static_assert(std::is_same_v<CT, wchar_t>);
        if (!s || !*s) this->clear();
        else Base::assign(kiv::platform::utf8ToWide(std::string(s)));
        return *this;
    }

    CStdStr& operator=(const CT* s) { return AssignCString(s); }
    CStdStr& operator=(const Base& s) { return AssignString(s); }
    CStdStr& operator=(const CStdStr& s) { return AssignString(s); }
    CStdStr& operator=(CStdStr&& s) noexcept
    {
        Base::operator=(std::move(s));
        return *this;
    }
    CStdStr(const CStdStr&) = default;
    CStdStr(CStdStr&&) noexcept = default;
    CStdStr& operator=(const Other* s)
    {
        if constexpr (std::is_same_v<CT, char>) return AssignWideCString(s);
        else return AssignNarrowCString(s);
    }
    CStdStr& operator=(const std::basic_string<Other>& s) { return AssignOther(s); }
    CStdStr& operator=(CT c)
    {
        Base::assign(1, c);
        return *this;
    }

    // --- appending --------------------------------------------------------
    /// Null changes nothing; text inside the own buffer is copied first.
    CStdStr& AppendCString(const CT* s)
    {
        if (!s)
            return *this;
        if (s >= this->data() && s <= this->data() + this->size()) {
            const Base copy(s);
            Base::append(copy);
        } else {
            Base::append(s);
        }
        return *this;
    }
    CStdStr& AppendWideString(const std::wstring& s)
    {
        static_assert(std::is_same_v<CT, char>);
        Base::append(kiv::platform::wideToUtf8(s));
        return *this;
    }
    CStdStr& AppendWideCString(const wchar_t* s)
    {
        static_assert(std::is_same_v<CT, char>);
        if (s) Base::append(kiv::platform::wideToUtf8(std::wstring(s)));
        return *this;
    }
    CStdStr& AppendNarrowString(const std::string& s)
    {
        static_assert(std::is_same_v<CT, wchar_t>);
        Base::append(kiv::platform::utf8ToWide(s));
        return *this;
    }

    CStdStr& operator+=(const CT* s) { return AppendCString(s); }
    CStdStr& operator+=(const Base& s)
    {
        Base::append(s); // std::string copes with appending itself
        return *this;
    }
    CStdStr& operator+=(CT c)
    {
        this->push_back(c);
        return *this;
    }
    CStdStr& operator+=(const Other* s)
    {
        if constexpr (std::is_same_v<CT, char>) return AppendWideCString(s);
        else return s ? AppendNarrowString(std::string(s)) : *this;
    }
    CStdStr& operator+=(const std::basic_string<Other>& s)
    {
        if constexpr (std::is_same_v<CT, char>) return AppendWideString(s);
        else return AppendNarrowString(s);
    }

    // --- formatting -------------------------------------------------------
    /// printf-style; wide string arguments are %ls, narrow ones %s.
    void Format(const CT* format, ...)
    {
        va_list ap;
        va_start(ap, format);
        FormatV(format, ap);
        va_end(ap);
    }
    void FormatV(const CT* format, va_list args)
    {
        this->clear();
        AppendFormatV(format, args);
    }
    void AppendFormat(const CT* format, ...)
    {
        va_list ap;
        va_start(ap, format);
        AppendFormatV(format, ap);
        va_end(ap);
    }
    void AppendFormatV(const CT* format, va_list args)
    {
        Base out;
        kiv::platform::appendFormatV(out, format, args);
        Base::append(out);
    }

    // --- resources --------------------------------------------------------
    /// Loads resource id from module (the executable's table when null).
    /// True when the resource text was loaded; else the string is unchanged.
    bool LoadString(unsigned id, const StringResourceTable* module = nullptr)
    {
        const StringResourceTable* table = module ? module : StringResourceTable::executable();
        const std::wstring* text = table ? table->find(id) : nullptr;
        if (!text || text->empty())
            return false;
        std::wstring cut = text->substr(0, text->find(L'\0'));
        if constexpr (std::is_same_v<CT, char>) Base::assign(kiv::platform::wideToUtf8(cut));
        else Base::assign(cut);
        return true;
    }
    /// False for 0 and values above 0xFFFF; otherwise loads that resource and
    /// returns true (also when it is missing).
    bool TryLoad(uintptr_t value)
    {
        if (value == 0 || value > 0xFFFF)
            return false;
        LoadString(static_cast<unsigned>(value));
        return true;
    }

    // --- buffers ----------------------------------------------------------
    /// Grows to at least length units (new ones are 0); a writable pointer.
    CT* GetBuffer(int length)
    {
        if (length > 0 && this->size() < static_cast<std::size_t>(length))
            this->resize(static_cast<std::size_t>(length), CT(0));
        return &(*this)[0];
    }
    /// Sets the length; a negative value cuts at the first 0 unit.
    void ReleaseBuffer(int length = -1)
    {
        if (length < 0) {
            const std::size_t zero = this->find(CT(0));
            if (zero != Base::npos)
                this->resize(zero);
        } else if (static_cast<std::size_t>(length) <= this->size()) {
            this->resize(static_cast<std::size_t>(length));
        }
    }

    // --- search and cut ---------------------------------------------------
    int FindString(const CT* s) const
    {
        if (!s)
            return -1;
        return toIndex(this->find(s));
    }
    int FindChar(CT c, int start = 0) const { return toIndex(this->find(c, start < 0 ? 0 : static_cast<std::size_t>(start))); }
    int ReverseFind(CT c) const { return toIndex(this->rfind(c)); }
    /// Inserts c at pos, or appends when pos is past the end; the new length.
    int InsertChar(int pos, CT c)
    {
        if (pos < 0) pos = 0;
        if (static_cast<std::size_t>(pos) >= this->size()) this->push_back(c);
        else this->insert(static_cast<std::size_t>(pos), 1, c);
        return static_cast<int>(this->size());
    }
    CStdStr Left(int n) const
    {
        if (n < 1) return CStdStr();
        return CStdStr(this->substr(0, static_cast<std::size_t>(n)));
    }
    CStdStr Mid(int start, int count) const
    {
        if (start < 0) start = 0;
        if (count < 0) count = 0;
        if (static_cast<std::size_t>(start) >= this->size()) return CStdStr();
        return CStdStr(this->substr(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
    }
    CStdStr Mid(int start) const { return Mid(start, static_cast<int>(this->size())); }
    CStdStr Right(int n) const
    {
        if (n < 1) return CStdStr();
        if (static_cast<std::size_t>(n) >= this->size()) return *this;
        return CStdStr(this->substr(this->size() - static_cast<std::size_t>(n)));
    }

    // --- trim and replace -------------------------------------------------
    CStdStr& TrimChar(CT c)
    {
        TrimRightChar(c);
        const std::size_t first = this->find_first_not_of(c);
        this->erase(0, first == Base::npos ? this->size() : first);
        return *this;
    }
    /// Removes from both ends every character that is in set (null: none).
    CStdStr& TrimChar(const CT* set)
    {
        if (!set || !*set)
            return *this;
        const std::size_t last = this->find_last_not_of(set);
        if (last == Base::npos) {
            this->clear();
            return *this;
        }
        this->erase(last + 1);
        this->erase(0, this->find_first_not_of(set));
        return *this;
    }
    CStdStr& TrimRightChar(CT c)
    {
        const std::size_t last = this->find_last_not_of(c);
        this->erase(last == Base::npos ? 0 : last + 1);
        return *this;
    }
    /// Removes leading white space of the classic locale.
    CStdStr& TrimLeft()
    {
        std::size_t i = 0;
        while (i < this->size() && isClassicSpace((*this)[i])) ++i;
        this->erase(0, i);
        return *this;
    }
    CStdStr& TrimRight()
    {
        std::size_t n = this->size();
        while (n > 0 && isClassicSpace((*this)[n - 1])) --n;
        this->erase(n);
        return *this;
    }
    CStdStr& Trim() { return TrimRight().TrimLeft(); }
    int ReplaceChar(CT from, CT to)
    {
        int count = 0;
        for (CT& c : *this)
            if (c == from) {
                c = to;
                ++count;
            }
        return count;
    }
    /// Removes every occurrence of c; returns how many were removed.
    int Remove(CT c)
    {
        const std::size_t before = this->size();
        this->erase(std::remove(this->begin(), this->end(), c), this->end());
        return static_cast<int>(before - this->size());
    }
    /// Index of the last occurrence of s that starts at or before pos (a
    /// negative pos searches the whole string), or -1; null finds nothing.
    int ReverseFindString(const CT* s, int pos = -1) const
    {
        if (!s)
            return -1;
        return toIndex(this->rfind(s, pos < 0 ? Base::npos : static_cast<std::size_t>(pos)));
    }
    /// Replaces every occurrence of a non-empty text; null replacement removes.
    int ReplaceString(const CT* from, const CT* to)
    {
        if (!from || !*from)
            return 0;
        const Base f(from), t(to ? to : Base().c_str());
        int count = 0;
        std::size_t pos = 0;
        while ((pos = this->find(f, pos)) != Base::npos) {
            this->replace(pos, f.size(), t);
            pos += t.size();
            ++count;
        }
        return count;
    }

    /// From pos, skips the characters of separators and returns the text up to
    /// the next one (or the end), moving pos to that separator. When nothing
    /// but separators is left (or pos is out of range), returns the empty text
    /// and sets pos to -1. Null separators count as none.
    CStdStr Tokenize(const CT* separators, int& pos) const
    {
        if (pos < 0 || static_cast<std::size_t>(pos) >= this->size()) {
            pos = -1;
            return CStdStr();
        }
        const Base set(separators ? separators : Base().c_str());
        const std::size_t start = this->find_first_not_of(set, static_cast<std::size_t>(pos));
        if (start == Base::npos) {
            pos = -1;
            return CStdStr();
        }
        std::size_t end = this->find_first_of(set, start);
        if (end == Base::npos) end = this->size();
        pos = static_cast<int>(end);
        return CStdStr(this->substr(start, end - start));
    }

    // --- case ---------------------------------------------------------------
    CStdStr& MakeLower()
    {
        for (CT& c : *this) c = lower(c);
        return *this;
    }
    CStdStr& MakeUpper()
    {
        for (CT& c : *this) c = upper(c);
        return *this;
    }

    /// Appends a relative path to the held path and resolves "." and ".."
    /// parts ('/'-separated; an absolute relative part replaces the whole).
    CStdStr& CombinePath(const CT* relative);

    /// Resolves the "." and ".." parts of the held path in place ('/'-separated;
    /// ".." above the root of an absolute path stays at the root). Always true.
    bool Canonicalize()
    {
        CombinePath(nullptr);
        return true;
    }

    /// The part of the held path after its last '/'; empty when the path is
    /// empty, has no '/' or ends with one.
    CStdStr GetFileName() const
    {
        const std::size_t slash = this->rfind(CT('/'));
        if (slash == Base::npos || slash + 1 == this->size()) return CStdStr();
        return CStdStr(this->substr(slash + 1));
    }
    /// Cuts the extension of the held path's last part (from its last '.',
    /// unless a blank follows that dot) in place, then cuts at the first
    /// null character.
    void RemoveExtension()
    {
        const std::size_t slash = this->rfind(CT('/'));
        const std::size_t start = slash == Base::npos ? 0 : slash + 1;
        const std::size_t dot = this->rfind(CT('.'));
        if (dot != Base::npos && dot >= start && this->find(CT(' '), dot) == Base::npos) this->erase(dot);
        const std::size_t zero = this->find(CT(0));
        if (zero != Base::npos) this->erase(zero);
    }

    /// True when a file or folder exists at the held path (a dangling link
    /// does not count).
    bool PathExists() const
    {
        static_assert(std::is_same_v<CT, wchar_t>, "PathExists is over wide paths");
        bool kivPathExists(const std::wstring& path); // the file tools
        return kivPathExists(*this);
    }

    /// True when the held path names an existing folder; the text is kept.
    bool IsDirectory() const
    {
        static_assert(std::is_same_v<CT, wchar_t>, "IsDirectory is over wide paths");
        bool kivPathIsDirectory(const std::wstring& path); // the file tools
        return kivPathIsDirectory(*this);
    }

private:
    static int toIndex(std::size_t pos) { return pos == Base::npos ? -1 : static_cast<int>(pos); }
    static bool isClassicSpace(CT c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static CT lower(CT c)
    {
        if constexpr (std::is_same_v<CT, char>) return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        else return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    static CT upper(CT c)
    {
        if constexpr (std::is_same_v<CT, char>) return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        else return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    }
    static bool isResourceId(const void* p) { return p && reinterpret_cast<uintptr_t>(p) <= 0xFFFF; }

    void AssignOrLoad(const CT* s)
    {
        if (isResourceId(s)) LoadString(static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
        else if (s) Base::assign(s);
    }
    void AssignOtherOrLoad(const Other* s)
    {
        if (isResourceId(s)) LoadString(static_cast<unsigned>(reinterpret_cast<uintptr_t>(s)));
        else if (s) AssignOther(std::basic_string<Other>(s));
    }
    CStdStr& AssignOther(const std::basic_string<Other>& s)
    {
        if constexpr (std::is_same_v<CT, char>) return AssignWideString(s);
        else return AssignNarrowString(s);
    }
};

using CStdStrA = CStdStr<char>;
using CStdStrW = CStdStr<wchar_t>;

template <typename CT>
CStdStr<CT>& CStdStr<CT>::CombinePath(const CT* relative)
{
    const Base rel(relative ? relative : Base().c_str());
    Base whole;
    if (!rel.empty() && rel[0] == CT('/')) whole = rel;
    else if (this->empty()) whole = rel;
    else if (rel.empty()) whole = *this;
    else whole = *this + (this->back() == CT('/') ? Base() : Base(1, CT('/'))) + rel;

    const bool absolute = !whole.empty() && whole[0] == CT('/');
    std::basic_string<CT> out;
    std::size_t kept = 0; // parts in out that ".." may remove
    std::size_t pos = 0;
    while (pos <= whole.size()) {
        std::size_t end = whole.find(CT('/'), pos);
        if (end == Base::npos) end = whole.size();
        const Base part = whole.substr(pos, end - pos);
        const bool dot = part.size() == 1 && part[0] == CT('.');
        const bool dotdot = part.size() == 2 && part[0] == CT('.') && part[1] == CT('.');
        if (part.empty() || dot) {
            // skipped
        } else if (dotdot) {
            if (kept > 0) {
                const std::size_t slash = out.rfind(CT('/'));
                out.erase(slash == Base::npos ? 0 : slash);
                --kept;
            } else if (!absolute) {
                if (!out.empty()) out.push_back(CT('/'));
                out += part;
            }
        } else {
            if (!out.empty() || absolute) out.push_back(CT('/'));
            out += part;
            ++kept;
        }
        pos = end + 1;
    }
    if (absolute && out.empty()) out.push_back(CT('/'));
    if (!whole.empty() && whole.back() == CT('/') && !out.empty() && out.back() != CT('/')) out.push_back(CT('/'));
    Base::assign(out);
    return *this;
}
