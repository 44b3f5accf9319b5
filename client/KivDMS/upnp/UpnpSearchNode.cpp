#include "kiv/dms/UpnpSearchNode.h"

#include "kiv/platform/Text.h"

#include <cwchar>
#include <stdexcept>
#include <vector>

namespace {

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

/// The upnp:class values the translation knows, each standing for every
/// class below it.
const wchar_t* const kClassFamilies[] = {
    L"object.item.audioItem",
    L"object.item.videoItem",
    L"object.item.imageItem",
    L"object.container.playlistContainer",
    L"object.container.genre.musicGenre",
    L"object.container.person.musicArtist",
    L"object.container.album.musicAlbum",
};

[[noreturn]] void unsupportedCriteria(const std::wstring& property, const std::wstring& op)
{
    throw std::runtime_error(kiv::platform::wideToUtf8(L"Unsupported criteria '..." + property + L" " + op + L"...'"));
}

/// The value as a quoted string of the library's search language: the
/// backslashes doubled first, then every quote escaped, so no value can end
/// the string early.
std::wstring quoted(const std::wstring& value)
{
    std::wstring text(1, L'"');
    for (wchar_t c : value) {
        if (c == L'\\') text += L"\\\\";
        else if (c == L'"') text += L"\\\"";
        else text += c;
    }
    return text + L'"';
}

const std::wstring& valueOf(const UpnpSearchNodePtr& node)
{
    static const std::wstring none;
    const auto* value = dynamic_cast<const UpnpSearchNodeValue*>(node.get());
    return value ? value->value() : none;
}

/// The library field of a text property the criteria may name; null for
/// any other. A work's creator is, for the library, its artist.
const wchar_t* libraryFieldOf(const std::wstring& property)
{
    return property == L"upnp:artist"  ? L"artist"
           : property == L"dc:creator" ? L"artist"
           : property == L"dc:title"   ? L"title"
           : property == L"upnp:album" ? L"album"
           : property == L"upnp:genre" ? L"genre"
                                       : nullptr;
}

/// Conditions on a text property that the library's language has no form
/// for: no negation, and no test of a value's presence.
bool checkedHere(const std::wstring& property, const std::wstring& op)
{
    return libraryFieldOf(property) && (op == L"doesNotContain" || op == L"exists");
}

/// The library compares without case only in ASCII (SQLite's NOCASE and
/// LIKE); a check made here folds the same letters, so that a condition
/// means the same on either side.
wchar_t foldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool equalsFolded(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

bool containsFolded(const std::wstring& text, const std::wstring& part)
{
    if (part.size() > text.size()) return false;
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at) {
        std::size_t i = 0;
        while (i < part.size() && foldAscii(text[at + i]) == foldAscii(part[i])) ++i;
        if (i == part.size()) return true;
    }
    return false;
}

} // namespace

void UpnpSearchNode::toMediaQuery(UpnpSearchQuery&) const
{
    throw std::runtime_error("Unsupported criteria: a value alone");
}

bool UpnpSearchNode::matches(const UpnpSearchSubject&) const { return true; }

bool UpnpSearchNode::holdsFor(const UpnpSearchSubject& subject) const { return matches(subject); }

std::wstring UpnpSearchNodeValue::dump(const std::wstring& prefix) const
{
    return prefix + m_value + L"\n";
}

std::wstring UpnpSearchNodeAll::dump(const std::wstring& prefix) const
{
    return prefix + L"*\n";
}

void UpnpSearchNodeAll::toMediaQuery(UpnpSearchQuery& query) const
{
    query.q = L"true";
}

std::wstring UpnpSearchNodeOp::dump(const std::wstring& prefix) const
{
    const std::wstring inner = prefix + L"  | ";
    return (m_left ? m_left->dump(inner) : std::wstring()) + dumpOperator(prefix) +
           (m_right ? m_right->dump(inner) : std::wstring());
}

std::wstring UpnpSearchNodeOp::dumpOperator(const std::wstring& prefix) const
{
    return prefix + L"  |-" + m_op + L"\n";
}

std::wstring UpnpSearchNodeBinaryOp::dumpOperator(const std::wstring& prefix) const
{
    return prefix + L"  |+" + m_op + L"\n";
}

void UpnpSearchNodeLogicalOp::toMediaQuery(UpnpSearchQuery& query) const
{
    if (!m_left || !m_right) throw std::runtime_error("Unsupported criteria: an operand is missing");
    UpnpSearchQuery left = query;
    m_left->toMediaQuery(left);
    UpnpSearchQuery right = left;
    m_right->toMediaQuery(right);
    const std::wstring& l = left.q;
    const std::wstring& r = right.q;
    if (m_op == L"or") {
        if (l == L"true" || r == L"true") query.q = L"true";
        else if (l == L"false") query.q = r;
        else if (r == L"false") query.q = l;
        else query.q = L"(" + l + L" OR " + r + L")";
    } else {
        // The library's language intersects conditions joined by a blank.
        if (l == L"false" || r == L"false") query.q = L"false";
        else if (l == L"true") query.q = r;
        else if (r == L"true") query.q = l;
        else query.q = L"(" + l + L" " + r + L")";
    }
    query.groupBy = right.groupBy;
    query.childClassOverride = right.childClassOverride;
}

bool UpnpSearchNodeLogicalOp::needsLocalCheck() const
{
    return (m_left && m_left->needsLocalCheck()) || (m_right && m_right->needsLocalCheck());
}

bool UpnpSearchNodeLogicalOp::matches(const UpnpSearchSubject& subject) const
{
    if (!m_left || !m_right) return false;
    if (m_op == L"or") return m_left->matches(subject) || m_right->matches(subject);
    return m_left->matches(subject) && m_right->matches(subject);
}

bool UpnpSearchNodeLogicalOp::holdsFor(const UpnpSearchSubject& subject) const
{
    if (!needsLocalCheck()) return true;
    if (!m_left || !m_right) return false;
    // Both sides of an "and" narrowed the query; an "or" with a side checked
    // here widened it to every object, so all of it is checked here.
    if (m_op == L"and") return m_left->holdsFor(subject) && m_right->holdsFor(subject);
    return matches(subject);
}

void UpnpSearchNodeBinaryOp::toMediaQuery(UpnpSearchQuery& query) const
{
    const std::wstring& p = valueOf(m_left);
    const std::wstring& v = valueOf(m_right);
    if (p == L"upnp:class") {
        if (m_op != L"=" && m_op != L"derivedfrom") unsupportedCriteria(p, m_op);
        const struct {
            const wchar_t* prefix;
            const wchar_t* query; // null: unchanged
            const wchar_t* groupBy; // null: unchanged
            int32_t browseKind;
        } classes[] = {
            {L"object.item.audioItem", L"mediaType=audio", nullptr, 0},
            {L"object.item.videoItem", L"(mediaType=video OR mediaType=tv)", nullptr, 0},
            {L"object.item.imageItem", L"mediaType=photo", nullptr, 0},
            {L"object.container.playlistContainer", nullptr, L"playlist", BrowseByPlaylist},
            {L"object.container.genre.musicGenre", L"mediaType=audio", L"genre", BrowseByGenre},
            {L"object.container.person.musicArtist", L"mediaType=audio", L"artist", BrowseByArtist},
            {L"object.container.album.musicAlbum", L"mediaType=audio", L"album", BrowseByAlbum},
        };
        for (const auto& c : classes) {
            if (!startsWith(v, c.prefix)) continue;
            if (c.query) query.q = c.query;
            if (c.groupBy) {
                query.groupBy = c.groupBy;
                query.childClassOverride = c.browseKind;
            }
            return;
        }
        throw std::runtime_error(kiv::platform::wideToUtf8(L"Unsupported upnp:class value '" + v + L"'"));
    }
    const wchar_t* field = libraryFieldOf(p);
    if (field && checkedHere(p, m_op)) {
        if (m_op == L"exists" && v != L"true" && v != L"false") unsupportedCriteria(p, m_op);
        // Every object may fulfil it: the answer is checked here.
        query.q = L"true";
        return;
    }
    if (field) {
        if (m_op == L"=") query.q = std::wstring(field) + L"==" + quoted(v);
        // Any part of the value, without case: the library's word match
        // ("=") would find "Track 01" neither by "rack" nor by "Track 0".
        else if (m_op == L"contains") query.q = std::wstring(field) + L"=~" + quoted(v);
        else unsupportedCriteria(p, m_op);
        return;
    }
    if (p == L"@refID") {
        if (m_op != L"exists") unsupportedCriteria(p, m_op);
        query.q = v == L"false" ? L"true" : L"false";
        return;
    }
    throw std::runtime_error(kiv::platform::wideToUtf8(L"Unsupported criteria property '" + p + L"'"));
}

bool UpnpSearchNodeBinaryOp::needsLocalCheck() const { return checkedHere(valueOf(m_left), m_op); }

bool UpnpSearchNodeBinaryOp::holdsFor(const UpnpSearchSubject& subject) const
{
    return !needsLocalCheck() || matches(subject);
}

bool UpnpSearchNodeBinaryOp::matches(const UpnpSearchSubject& subject) const
{
    const std::wstring& p = valueOf(m_left);
    const std::wstring& v = valueOf(m_right);
    if (p == L"upnp:class") {
        // As the query says it: the class family that the value names.
        for (const wchar_t* family : kClassFamilies)
            if (startsWith(v, family)) return startsWith(subject.upnpClass(), family);
        return false;
    }
    if (p == L"@refID") return v == L"false"; // no object here refers to another
    if (!libraryFieldOf(p)) return false;
    const std::vector<std::wstring> values = subject.valuesOf(p);
    bool present = false, equal = false, contained = false;
    for (const std::wstring& value : values) {
        if (value.empty()) continue;
        present = true;
        equal = equal || equalsFolded(value, v);
        contained = contained || containsFolded(value, v);
    }
    if (m_op == L"exists") return present == (v == L"true");
    if (m_op == L"=") return equal;
    if (m_op == L"contains") return contained;
    if (m_op == L"doesNotContain") return !contained;
    return false;
}
