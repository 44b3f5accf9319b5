// The XML shareable playlist.
#include "kiv/indexing/PlaylistParsers.h"

#include "PlaylistXml.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// A location with its %XX escapes decoded. A "file:" address stays as it is:
/// the medium manager decodes it once, as a URL, into a local path.
std::wstring decodeLocation(const std::wstring& location)
{
    if (location.compare(0, 5, L"file:") == 0) return location;
    const std::string in = kiv::platform::wideToUtf8(location);
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const int high = in[i] == '%' && i + 2 < in.size() ? hexDigit(in[i + 1]) : -1;
        const int low = high >= 0 ? hexDigit(in[i + 2]) : -1;
        if (low >= 0) {
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return kiv::platform::utf8ToWide(out);
}

} // namespace

void parseXSPF(const std::wstring& text, const std::wstring& playlist, PlaylistEntries& entries)
{
    using namespace playlistxml;
    TiXmlDocument document;
    const TiXmlElement* root = parse(text, document) ? child(&document, "playlist", false) : nullptr;
    if (!root) {
        logInfo(L"[PlaylistMediaHandler::processXSPF] : not a playlist : \n%ls", playlist.c_str());
        return;
    }
    const TiXmlElement* list = child(root, "trackList", false);
    if (!list) {
        logInfo(L"[PlaylistMediaHandler::processXSPF]: playlist empty : \n%ls", playlist.c_str());
        return;
    }
    for (const TiXmlElement* track = child(list, "track", false); track; track = track->NextSiblingElement()) {
        PlaylistEntry entry;
        for (const TiXmlElement* field = track->FirstChildElement(); field; field = field->NextSiblingElement()) {
            if (named(field, "title"))
                entry.title = trimPlaylistText(firstText(field));
            else if (named(field, "creator"))
                entry.artist = trimPlaylistText(firstText(field));
            else if (named(field, "location"))
                entry.path = trimPlaylistText(decodeLocation(trimPlaylistText(firstText(field))));
            else if (named(field, "duration"))
                entry.duration = trimPlaylistText(firstText(field));
        }
        entries.push_back(entry);
    }
}
