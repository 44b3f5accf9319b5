// The Windows Media Player playlist.
#include "kiv/indexing/PlaylistParsers.h"

#include "PlaylistXml.h"

#include "kiv/foundation/CBBLog.h"

void parseWPL(const std::wstring& text, const std::wstring& playlist, PlaylistEntries& entries)
{
    using namespace playlistxml;
    TiXmlDocument document;
    const bool parsed = parse(text, document);
    const TiXmlElement* seq = parsed ? child(child(child(&document, "smil", false), "body", false), "seq", false)
                                     : nullptr;
    if (!seq) {
        logWarn(L"[PlaylistMediaHandler::processWPL] : Corrupted playlist : \n%ls", playlist.c_str());
        return;
    }
    const TiXmlElement* item = seq->FirstChildElement();
    if (named(item, "smartPlaylist")) {
        logInfo(L"[PlaylistMediaHandler::processWPL] : Windows Media Player internal file, content will not be "
                L"retrieved : \n%ls",
                playlist.c_str());
        return;
    }
    for (; item && named(item, "media"); item = item->NextSiblingElement()) {
        PlaylistEntry entry;
        bool present = false;
        entry.path = trimPlaylistText(attribute(item, "src", present));
        entries.push_back(entry);
    }
}
