// The Windows Media metafiles (.asx, .wax, .wmx, .wvx).
#include "kiv/indexing/PlaylistParsers.h"

#include "PlaylistXml.h"

namespace {

/// "[[h:]m:]s[.f]" in hundredths of a second (f: the first two fraction
/// digits); empty when the text is no such time.
std::wstring hundredths(const std::wstring& value)
{
    const std::wstring text = trimPlaylistText(value);
    long long parts[3] = {0, 0, 0};
    int count = 0;
    long long fraction = 0;
    std::size_t i = 0;
    bool digits = false;
    long long current = 0;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            // Refuses another digit above this bound, so a part stays below about ten billion and
            // the sum in hundredths fits a long long.
            if (current > 1000000000LL) return std::wstring();
            current = current * 10 + (c - L'0');
            digits = true;
        } else if (c == L':') {
            // A colon needs digits before it, so 1::2 is refused. The limit of two colons also
            // keeps count inside parts.
            if (!digits || count == 2) return std::wstring();
            parts[count++] = current;
            current = 0;
            digits = false;
        } else if (c == L'.') {
            break;
        } else {
            return std::wstring();
        }
    }
    // Refuses texts without digits in the last place, such as 1: or .5.
    if (!digits) return std::wstring();
    parts[count++] = current;
    // i still stands on the dot if there was one. The scale runs 10, 1, 0, so .257 gives 25; later
    // digits add nothing but must still be digits.
    if (i < text.size()) {
        int scale = 10;
        for (++i; i < text.size(); ++i) {
            if (text[i] < L'0' || text[i] > L'9') return std::wstring();
            if (scale > 0) fraction += (text[i] - L'0') * scale;
            scale /= 10;
        }
    }
    // 1:02:03.5 gives 1, then 62, then 3723 seconds, and with the fraction of 50 the result is
    // 372350.
    long long seconds = 0;
    for (int k = 0; k < count; ++k) seconds = seconds * 60 + parts[k];
    return std::to_wstring(seconds * 100 + fraction);
}

} // namespace

void parseASX(const std::wstring& text, PlaylistEntries& entries)
{
    using namespace playlistxml;
    TiXmlDocument document;
    // Text that cannot be parsed leaves entries as they were.
    if (!parse(text, document)) return;
    const TiXmlNode* asx = nullptr;
    for (const TiXmlNode* node = document.FirstChild(); node && !asx; node = node->NextSibling())
        if (node->ToElement() && named(node, "asx")) asx = node;
    if (!asx) return;
    for (const TiXmlElement* item = asx->FirstChildElement(); item; item = item->NextSiblingElement()) {
        if (!named(item, "entry")) continue;
        PlaylistEntry entry;
        bool present = false;
        // An href on the entry itself serves as the path until a ref supplies one.
        entry.path = attribute(item, "href", present);
        for (const TiXmlElement* field = item->FirstChildElement(); field; field = field->NextSiblingElement()) {
            if (named(field, "ref")) {
                const std::wstring href = attribute(field, "href", present);
                // Each ref with an href replaces the one before, so the last one counts.
                if (present) entry.path = href;
            } else if (named(field, "author")) {
                entry.artist = firstText(field);
            } else if (named(field, "title")) {
                entry.title = firstText(field);
            } else if (named(field, "duration")) {
                // A time that hundredths refuses leaves the duration empty; the entry is still
                // kept.
                entry.duration = hundredths(attribute(field, "value", present));
            }
        }
        // Trimmed before the test below, so an entry whose path is only blanks is dropped.
        entry.path = trimPlaylistText(entry.path);
        entry.title = trimPlaylistText(entry.title);
        entry.artist = trimPlaylistText(entry.artist);
        if (!entry.path.empty()) entries.push_back(entry);
    }
}
