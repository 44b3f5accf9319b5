#include "kiv/dms/UpnpSearchNode.h"

#include "kiv/platform/Text.h"

#include <cwchar>
#include <stdexcept>

namespace {

bool startsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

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

} // namespace

void UpnpSearchNode::toMediaQuery(UpnpSearchQuery&) const
{
    throw std::runtime_error("Unsupported criteria: a value alone");
}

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
    const wchar_t* field = p == L"upnp:artist" ? L"artist"
                           : p == L"dc:title"  ? L"title"
                           : p == L"upnp:album" ? L"album"
                           : p == L"upnp:genre" ? L"genre"
                                                : nullptr;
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
