// The format parsers of CPlaylistScraper: pure text work, kept apart from
// the network so that they can be built and fuzzed alone.
#include "kiv/kivstreamer/CPlaylistScraper.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CStdStr.h"
#include "kiv/foundation/StringCompareNoCase.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Changes bytes one for one, so a position found in the lowered copy is valid in the original
// text. The parsers rely on this: they search the copy and cut from the original, which keeps the
// case of URLs.
std::string lower(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool equalsIgnoringCase(const char* a, const char* b) { return a && b && stringCompareNoCase(a, b) == 0; }

std::string stripLineBreaks(const std::string& text)
{
    // Only CR and LF go, and only at the two ends; blanks stay. "\r\nabc\r" gives "abc", and a
    // text of nothing but line breaks gives an empty string.
    const auto first = text.find_first_not_of("\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of("\r\n") - first + 1);
}

/// A "/>" after the first character ends an attribute value; empty values are skipped.
void addAttribute(CPlaylistScraper::EntryList& list, const char* value)
{
    if (!value) return;
    std::string text(value);
    const auto close = text.find("/>");
    if (close != std::string::npos && close > 0) text.resize(close);
    if (!text.empty()) CPlaylistScraper::addEntry(list, text);
}

/// The values of every attribute of element named name (ignoring case).
void addAttributes(CPlaylistScraper::EntryList& list, const TiXmlElement* element, const char* name)
{
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
        if (equalsIgnoringCase(a->Name(), name)) addAttribute(list, a->Value());
}

const TiXmlElement* firstChild(const TiXmlNode* parent, const char* name)
{
    for (const TiXmlElement* e = parent->FirstChildElement(); e; e = e->NextSiblingElement())
        if (equalsIgnoringCase(e->Value(), name)) return e;
    return nullptr;
}

// Accepts null, so callers can pass FirstChildElement() of an empty element directly.
bool isParOrSeq(const TiXmlElement* e)
{
    return e && (equalsIgnoringCase(e->Value(), "par") || equalsIgnoringCase(e->Value(), "seq"));
}

/// Entries after each tag (found in search, taken from text) up to the next
/// quotation mark or "/>"; tags at the very first character do not count.
void addQuoted(CPlaylistScraper::EntryList& list, const std::string& text, const std::string& search,
               const std::vector<std::string>& tags)
{
    // search must be as long as text, because positions pass from one to the other. With search
    // and text both x<audio src="a.mp3"/> and the 12-character tag <audio src=", pos is 1, start
    // 13 and end 18, which gives a.mp3.
    std::size_t from = 0;
    for (;;) {
        std::size_t pos = std::string::npos;
        std::size_t length = 0;
        // The tag that occurs earliest wins, so entries keep document order even when different
        // tags alternate. npos is the largest size_t, so a tag that is not found never passes the
        // comparison.
        for (const std::string& tag : tags) {
            const auto at = search.find(tag, from);
            if (at < pos) {
                pos = at;
                length = tag.size();
            }
        }
        if (pos == std::string::npos || pos == 0) return;
        const std::size_t start = pos + length;
        std::size_t end = text.find('"', start);
        if (end == std::string::npos) end = text.find("/>", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) CPlaylistScraper::addEntry(list, text.substr(start, end - start));
        // end is never before start, which lies behind the tag, so each round moves forward and
        // the loop ends.
        from = end;
    }
}

// Judges the whole list: entries that the caller had put in before also give 0.
int byList(const CPlaylistScraper::EntryList& list) { return list.empty() ? 2 : 0; }

/// In a document read as UTF-8 (a byte-order mark, or a declaration naming
/// UTF-8 or no encoding) the XML reader steps over a multi-byte sequence by
/// its lead byte, and over the terminator when the text ends inside one; it
/// then went on parsing whatever lay behind the buffer. Four more zero bytes
/// stop it there, and change nothing for any other text.
void parseXml(TiXmlDocument& doc, const std::string& text)
{
    std::string padded;
    padded.reserve(text.size() + 4);
    padded.append(text).append(4, '\0');
    doc.Parse(padded.c_str());
}

} // namespace

void CPlaylistScraper::addEntry(EntryList& list, const std::string& entry)
{
    CStdStr<wchar_t> wide;
    wide.AssignNarrowString(entry);
    // The search runs over the converted text, and a repeated entry keeps its first place.
    if (std::find(list.begin(), list.end(), wide) == list.end()) list.push_back(wide);
}

int CPlaylistScraper::parsePlsText(const std::string& text, EntryList& list)
{
    logDebug(L"entering pls format scraping");
    const std::string search = lower(text);
    if (search.find("[playlist]") == std::string::npos) return -1;
    std::size_t pos = search.find("file1=");
    // Keys must be numbered without a gap and in rising order, as each search starts behind the
    // previous key: with File1, File2 and File4, the last is not read. An empty value is skipped
    // but does not end the count.
    for (int n = 2; pos != std::string::npos; ++n) {
        const std::size_t start = text.find('=', pos) + 1;
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string value = stripLineBreaks(text.substr(start, end - start));
        if (!value.empty()) addEntry(list, value);
        char key[32];
        std::snprintf(key, sizeof key, "file%d=", n);
        pos = search.find(key, start);
    }
    // A playlist without entries also gives 0 here; parsePlsOrBasicText ignores this result and
    // goes by the list.
    return 0;
}

int CPlaylistScraper::parseBasicText(const std::string& text, EntryList& list)
{
    logDebug(L"entering basic format scraping");
    const auto scheme = text.find("://");
    if (text.find_first_of("\r\n") == std::string::npos && scheme != std::string::npos && scheme > 0)
        addEntry(list, text);
    static const char* const kSchemes[] = {"rtsp://", "pnm://",  "http://", "https://", "mms://",
                                           "mmsu://", "mmst://", "mmsh://", "rtmp://"};
    std::size_t start = 0;
    // The last line sets start to size + 1, which ends the loop; an empty text gets one round with
    // an empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = stripLineBreaks(text.substr(start, end - start));
        start = end + 1;
        if (line.compare(0, 8, "--stop--") == 0) continue;
        // The scheme must open the line, in lower case; a leading blank is enough to rule the line
        // out. A line shorter than the scheme simply compares unequal.
        for (const char* s : kSchemes)
            if (line.compare(0, std::char_traits<char>::length(s), s) == 0) {
                addEntry(list, line);
                break;
            }
    }
    return 0;
}

int CPlaylistScraper::parseM3uText(const std::string& text, EntryList& list)
{
    const std::string search = lower(text);
    if (search.find("#extm3u") == std::string::npos) {
        return parsePlsOrBasicText(text, list);
    }
    std::size_t pos = search.find("#extinf:");
    // With the header but no #EXTINF the answer is 2, even if the text has bare URL lines: only
    // the line after an #EXTINF is read.
    if (pos == std::string::npos) return 2;
    while (pos != std::string::npos) {
        const std::size_t lineEnd = text.find('\n', pos);
        if (lineEnd == std::string::npos) break;
        std::size_t end = text.find('\n', lineEnd + 1);
        if (end == std::string::npos) end = text.size();
        // For "#EXTM3U\n#EXTINF:10,A\na.mp3\n", pos is 8, lineEnd 20 and end 26, so 5 characters
        // from 21 are cut: "a.mp3".
        const std::string entry = stripLineBreaks(text.substr(lineEnd + 1, end - lineEnd - 1));
        if (!entry.empty()) addEntry(list, entry);
        pos = search.find("#extinf:", lineEnd + 1);
    }
    return byList(list);
}

int CPlaylistScraper::parseAsxText(const std::string& text, EntryList& list)
{
    TiXmlDocument doc;
    parseXml(doc, text);
    // The root element decides the form: with an asx element the entries are read from the tree,
    // without one the text is tried as INI and then as plain lines.
    const TiXmlElement* asx = firstChild(&doc, "asx");
    if (asx) {
        for (const TiXmlElement* entry = asx->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
            if (!equalsIgnoringCase(entry->Value(), "entry")) continue;
            addAttributes(list, entry, "href");
            for (const TiXmlElement* ref = entry->FirstChildElement(); ref; ref = ref->NextSiblingElement())
                if (equalsIgnoringCase(ref->Value(), "ref")) addAttributes(list, ref, "href");
        }
    } else {
        // The INI form. Its section and keys are written in any case in the
        // wild ("[Reference]", "Ref1="), so they are looked for ignoring case.
        const std::string search = lower(text);
        if (search.find("[reference]") != std::string::npos) {
            std::size_t pos = search.find("ref1=");
            for (int n = 2; pos != std::string::npos; ++n) {
                const std::size_t start = text.find('=', pos) + 1;
                std::size_t end = text.find('\n', start);
                if (end == std::string::npos) end = text.size();
                const std::string value = stripLineBreaks(text.substr(start, end - start));
                if (!value.empty()) addEntry(list, value);
                char key[32];
                std::snprintf(key, sizeof key, "ref%d=", n);
                // The search goes on behind the whole value, so a "ref2=" inside the first URL's
                // query is not taken for the next key.
                pos = search.find(key, end);
            }
        } else if (list.empty()) {
            parseBasicText(text, list);
        }
        return byList(list);
    }
    if (list.empty()) {
        // An asx element that gave no entry is searched as raw text, for one of two spellings of
        // the tag. text serves as its own search text, so here the case must match exactly.
        const bool tight = text.find("<ref href=\"") != std::string::npos;
        addQuoted(list, text, text, {tight ? "<ref href=\"" : "<ref href = \""});
    }
    return byList(list);
}

int CPlaylistScraper::parseSmilText(const std::string& text, EntryList& list)
{
    TiXmlDocument doc;
    parseXml(doc, text);
    const TiXmlElement* smil = firstChild(&doc, "smil");
    const TiXmlElement* body = smil ? firstChild(smil, "body") : nullptr;
    if (!body || !body->FirstChildElement()) return -1;
    const TiXmlElement* element = body;
    // Goes down one level if the body opens with par or seq. The walk below then also covers the
    // siblings of that container: a seq with one audio followed by a par with one video gives
    // both.
    if (isParOrSeq(body->FirstChildElement())) element = body->FirstChildElement();
    // A container whose own first child is again par or seq is not walked; its media can only come
    // from the text search below.
    if (!isParOrSeq(element->FirstChildElement())) {
        for (const TiXmlElement* e = element; e; e = e->NextSiblingElement())
            for (const TiXmlElement* media = e->FirstChildElement(); media; media = media->NextSiblingElement())
                if (equalsIgnoringCase(media->Value(), "audio") || equalsIgnoringCase(media->Value(), "video")) {
                    addAttributes(list, media, "href");
                    addAttributes(list, media, "src");
                }
    }
    if (list.empty()) {
        const std::string search = lower(text);
        if (search.find("<audio src=\"") == std::string::npos && search.find("<video src=\"") == std::string::npos)
            return -1;
        addQuoted(list, text, search, {"<audio src=\"", "<video src=\""});
    }
    // Reached with an empty list when the tags were there but held no usable value.
    if (list.empty()) parseBasicText(text, list);
    return byList(list);
}

int CPlaylistScraper::parseQtlText(const std::string& text, EntryList& list)
{
    TiXmlDocument doc;
    parseXml(doc, text);
    bool embedSeen = false;
    const TiXmlNode* node = doc.FirstChild();
    // The processing instruction is a top-level node whose value holds its text, so it is found by
    // a substring, in lower case only. Value() is guarded because a std::string cannot be built
    // from null.
    while (node && std::string(node->Value() ? node->Value() : "").find("?quicktime") == std::string::npos)
        node = node->NextSibling();
    // Only embed elements behind that instruction count; without the instruction the loop does not
    // run and the plain text rules apply.
    for (node = node ? node->NextSibling() : nullptr; node; node = node->NextSibling()) {
        const TiXmlElement* e = node->ToElement();
        if (!e || !equalsIgnoringCase(e->Value(), "embed")) continue;
        embedSeen = true;
        addAttributes(list, e, "src");
    }
    // An embed without a usable src gives 2 and does not fall back to the plain text.
    if (!embedSeen && list.empty()) parseBasicText(text, list);
    return byList(list);
}

int CPlaylistScraper::parsePlsOrBasicText(const std::string& text, EntryList& list)
{
    if (lower(text).find("[playlist]") != std::string::npos)
        parsePlsText(text, list);
    else
        parseBasicText(text, list);
    return byList(list);
}
