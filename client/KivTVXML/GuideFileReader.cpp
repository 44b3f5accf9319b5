/*
 * Reads guide data from disk: XMLTV documents, which are checked and parsed, and two line-based
 * text formats. loadGuide has to succeed before channels may walk the root element, since channels
 * does not test its argument for null. Nothing is cached, so a call that takes a path opens its
 * file again. The escaping pair lets callers match names that may be stored in plain or in
 * XML-escaped form.
 */
#include "kiv/tvxml/GuideFileReader.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/platform/Text.h"

#include <tinyxml.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace kiv::tvxml {

namespace {

// For escaping, the ampersand must come first: later in the list it would turn a fresh "&lt;" into
// "&amp;lt;".
const std::pair<const wchar_t*, const wchar_t*> kEntities[] = {
    {L"&", L"&amp;"}, {L"<", L"&lt;"}, {L">", L"&gt;"}, {L"'", L"&apos;"}, {L"\"", L"&quot;"}};

std::wstring replaced(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    // The search resumes behind the inserted text; otherwise "&" replaced by "&amp;" would find
    // its own ampersand again and never end.
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::string GuideFileReader::readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened and an empty one look the same to callers.
    if (!in)
        return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool GuideFileReader::loadGuide(const std::string& path, TiXmlDocument& document)
{
    std::string text = readFile(path);
    // The XML reader steps over a multi-byte sequence by its lead byte and
    // reads past the end of a cut one: it gets the well-formed UTF-8 part
    // only (the rest of such a file is malformed anyway).
    text.resize(platform::utf8ValidPrefix(text.data(), text.size()));
    if (text.empty())
        return false;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error() || !document.RootElement()) {
        logDebug(L"KivTVXML: %s does not parse: %s", path.c_str(), document.ErrorDesc());
        return false;
    }
    return true;
}

std::vector<GuideFileChannel> GuideFileReader::channels(const TiXmlElement* tv)
{
    std::vector<GuideFileChannel> out;
    for (const TiXmlElement* c = tv->FirstChildElement("channel"); c; c = c->NextSiblingElement("channel")) {
        const char* id = c->Attribute("id");
        if (!id)
            continue;
        GuideFileChannel channel{id, {}};
        // An empty display-name keeps its place as an empty text, so the order of names stays that
        // of the file.
        for (const TiXmlElement* n = c->FirstChildElement("display-name"); n; n = n->NextSiblingElement("display-name"))
            channel.names.push_back(n->GetText() ? platform::utf8ToWide(n->GetText()) : std::wstring());
        out.push_back(std::move(channel));
    }
    return out;
}

std::vector<std::pair<std::wstring, std::wstring>> GuideFileReader::channelMap(const std::string& path)
{
    std::vector<std::pair<std::wstring, std::wstring>> map;
    std::istringstream in(readFile(path));
    std::string key, medium;
    auto trimmed = [](std::string line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        return line;
    };
    // An entry is two lines, the key and then its medium; a key on the last line without a partner
    // is dropped.
    while (std::getline(in, key) && std::getline(in, medium))
        map.emplace_back(platform::utf8ToWide(trimmed(key)), platform::utf8ToWide(trimmed(medium)));
    return map;
}

// Adds to keys without clearing it, and returns false only when the file does not open; an empty
// file gives true and no keys.
bool GuideFileReader::configuredKeys(const std::string& path, std::set<std::wstring>& keys)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        std::wstring entry = platform::utf8ToWide(line);
        entry.erase(std::remove_if(entry.begin(), entry.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }),
                    entry.end());
        const std::size_t first = entry.find_first_not_of(L" \t");
        const std::size_t last = entry.find_last_not_of(L" \t");
        if (first == std::wstring::npos)
            continue;
        entry = entry.substr(first, last - first + 1);
        // The key ends at the last blank, as call signs may contain blanks: "7.1 WABC 11534" gives
        // "7.1 WABC". Trimming comes first so that a trailing blank is not taken for that
        // separator. A line without a blank adds nothing.
        const std::size_t blank = entry.rfind(L' ');
        if (blank != std::wstring::npos)
            keys.insert(entry.substr(0, blank));
    }
    return true;
}

std::wstring GuideFileReader::escaped(const std::wstring& text)
{
    std::wstring out = text;
    for (const auto& [character, entity] : kEntities)
        out = replaced(out, character, entity);
    return out;
}

std::wstring GuideFileReader::unescaped(const std::wstring& text)
{
    std::wstring out = text;
    for (const auto& [character, entity] : kEntities)
        out = replaced(out, entity, character);
    return out;
}

} // namespace kiv::tvxml
