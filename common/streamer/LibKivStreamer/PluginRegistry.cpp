/*
 * Finds streamer plugins on disk and orders them by preference. findPluginLibraries() goes through
 * the entries of the plugins folder, has loadPluginDescription() turn each plugin.xml into
 * records, and keeps those of the wanted type. rankPluginLibraries() and rankPluginGroups() then
 * reorder such lists by the rank each record reads from the registry. The lists hold raw pointers:
 * the caller owns the records, and a ranked list shares them with the list it was made from.
 */
#include "kiv/streamer/PluginRegistry.h"

#include "kiv/streamer/InputPluginLibrary.h"
#include "kiv/streamer/OutputPluginLibrary.h"
#include "kiv/streamer/TranscoderPluginLibrary.h"

#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/CFileTools.h"
#include "kiv/foundation/CRegistry.h"
#include "kiv/foundation/StringCompareNoCase.h"
#include "kiv/foundation/Utf8.h"
#include "kiv/platform/Process.h"
#include "kiv/platform/Text.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace kiv::streamer {

namespace {

using platform::fileNameToWide;
using platform::wideToFileName;

const wchar_t* const kStreamerKey = L"Software\\Dorvane\\Kiv\\KivStreamer";

// The folder set by setPluginsFolder(), empty while there is none. A static inside the function is
// built on first use, so it does not depend on the order in which other globals are initialised.
std::wstring& pluginsFolderOverride()
{
    static std::wstring folder;
    return folder;
}

/// Elements nested deeper than this make the file unreadable: the XML
/// reader descends recursively, and no description needs more than a few.
constexpr int kMaxElementDepth = 64;

/// Whether the elements of text nest no deeper than kMaxElementDepth;
/// comments, CDATA, declarations and quoted attribute values are skipped.
bool nestingFits(const std::string& text)
{
    int depth = 0;
    std::size_t at = 0;
    // Moves at behind the next end marker, or to the end of the text if the marker is missing, so
    // that the scan always ends.
    auto skipPast = [&](const char* end) {
        const std::size_t found = text.find(end, at);
        at = found == std::string::npos ? text.size() : found + std::strlen(end);
    };
    while ((at = text.find('<', at)) != std::string::npos) {
        // Comments and CDATA must be tested before the plain "<!" case: they start the same way
        // but may contain a '>' that does not close them.
        if (text.compare(at, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(at, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(at, 2, "<?") == 0 || text.compare(at, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(at, 2, "</") == 0) {
            --depth;
            skipPast(">");
        } else {
            // Inside quotes a '>' belongs to the attribute value, and the other kind of quote does
            // not end it, so the open quote character is remembered.
            char quote = 0;
            std::size_t i = at + 1;
            for (; i < text.size(); ++i) {
                const char c = text[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // A self-closing tag such as <a/> opens no level. A tag cut off by the end of the text
            // counts as opened.
            if (i >= text.size() || text[i - 1] != '/')
                ++depth;
            // 64 open elements pass, the 65th is refused.
            if (depth > kMaxElementDepth)
                return false;
            at = i < text.size() ? i + 1 : text.size();
        }
    }
    return true;
}

/// The file's bytes; false when it cannot be read or is too large.
bool readDescription(const std::string& path, std::string& text)
{
    // The "e" asks for close-on-exec, so child processes do not inherit the file.
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        return false;
    char buffer[16384];
    std::size_t n;
    bool fits = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Tested before appending, so text never grows past the limit; a file of exactly the limit
        // still passes. The bytes are added to what text already holds, so callers pass an empty
        // string.
        if (text.size() + n > kMaxPluginDescriptionBytes) {
            fits = false;
            break;
        }
        text.append(buffer, n);
    }
    // fread() returns 0 both at the end of the file and on an error; only ferror() tells them
    // apart, and it must be asked before the file is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return fits && !failed;
}

// An absent attribute and an empty one both give an empty string; present tells them apart, so
// that callers can keep a field's default when the attribute is absent.
std::wstring attribute(const TiXmlElement* element, const char* name, bool& present)
{
    const char* value = element->Attribute(name);
    present = value != nullptr;
    return value ? utf8ToWide(value) : std::wstring();
}

/// The texts of element's child elements that have text, in file order.
std::list<std::wstring> entries(const TiXmlElement* element)
{
    std::list<std::wstring> list;
    for (const TiXmlElement* entry = element->FirstChildElement(); entry; entry = entry->NextSiblingElement()) {
        // GetText() gives null when the element does not begin with text, so empty entries and
        // entries with nested elements first are left out.
        const char* text = entry->GetText();
        if (text && *text)
            list.push_back(utf8ToWide(text));
    }
    return list;
}

// Fills the lists of set from the children of element. The table ties each element name to the
// list it fills through a pointer to member, so a new kind of list needs one more row. Names match
// in any case, unknown ones are ignored, and a list given twice keeps the entries of the last one.
void readCapabilities(const TiXmlElement* element, CapabilitySet& set)
{
    const std::pair<const char*, std::list<std::wstring> CapabilitySet::*> lists[] = {
        {"protocols", &CapabilitySet::protocols},           {"formats", &CapabilitySet::formats},
        {"audioCodecs", &CapabilitySet::audioCodecs},       {"videoCodecs", &CapabilitySet::videoCodecs},
        {"rawVideoFormats", &CapabilitySet::rawVideoFormats}, {"rawAudioFormats", &CapabilitySet::rawAudioFormats},
    };
    for (const TiXmlElement* list = element->FirstChildElement(); list; list = list->NextSiblingElement())
        for (const auto& [name, member] : lists)
            if (stringCompareNoCase(list->Value(), name) == 0)
                set.*member = entries(list);
}

// A new record of the class that fits type, matched in any case, or null for an unknown or empty
// type. The caller owns it.
PluginLibrary* newRecord(const std::string& type, const std::wstring& folder)
{
    if (stringCompareNoCase(type.c_str(), "Input") == 0)
        return new InputPluginLibrary(folder);
    if (stringCompareNoCase(type.c_str(), "Output") == 0)
        return new OutputPluginLibrary(folder);
    if (stringCompareNoCase(type.c_str(), "Transcoder") == 0)
        return new TranscoderPluginLibrary(folder);
    return nullptr;
}

} // namespace

// Null counts as an empty path, which removes the override, so findPluginLibraries() goes back to
// the Plugins folder of the working directory.
void setPluginsFolder(const char* folder) { pluginsFolderOverride() = utf8ToWide(folder ? folder : ""); }

// A non-empty registry value wins; otherwise it is the folder of the running program. An empty
// result means that neither is known.
std::wstring getStreamerWorkingDirectory()
{
    std::wstring folder;
    if (registryGetString(kStreamerKey, L"KSCWorkingDirectory", folder) && !folder.empty())
        return folder;
    const std::string program = platform::executablePath();
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return std::wstring();
    // "/opt/kiv/streamer" gives "/opt/kiv". For "/streamer" the part before the slash is empty,
    // which would read as unknown, so the root is named outright.
    return fileNameToWide(slash == 0 ? "/" : program.substr(0, slash));
}

// One record for each child of the root element with a known type. The list is empty when the file
// is missing, too large, nested too deeply or malformed. The caller owns the records.
PluginLibraryList loadPluginDescription(const std::wstring& folder)
{
    PluginLibraryList result;
    std::string text;
    // The nesting has to be checked before the parse, since the parse itself is what recurses.
    if (!readDescription(wideToFileName(folder) + "/plugin.xml", text) || !nestingFits(text))
        return result;
    // The XML reader steps over a multi-byte sequence by its lead byte and
    // can run past the end of a cut one: it gets the well-formed part only
    // (the rest of such a file is malformed anyway).
    text.resize(kiv::platform::utf8ValidPrefix(text.data(), text.size()));
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    // One syntax error rejects the whole file, even if some elements before it were read.
    const TiXmlElement* root = document.Error() ? nullptr : document.RootElement();
    if (!root)
        return result;
    for (const TiXmlElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement()) {
        const char* typeText = element->Attribute("type");
        const std::string type = typeText ? typeText : "";
        // Held by a unique_ptr until it is complete; release() below hands it to the list.
        std::unique_ptr<PluginLibrary> record(newRecord(type, folder));
        if (!record) {
            logWarn(L"Invalid plugin type %ls", utf8ToWide(type).c_str());
            // An unknown type costs only this element; the ones after it are still read.
            continue;
        }
        bool present = false;
        std::wstring value = attribute(element, "name", present);
        if (present)
            record->name = value;
        value = attribute(element, "file", present);
        // The description names the library relative to its own folder. Without the attribute
        // libraryPath stays as the constructor left it.
        if (present)
            record->libraryPath = folder + L"/" + value;
        value = attribute(element, "version", present);
        if (present)
            record->version = value;
        for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
            const std::string name = child->Value();
            // These names must match exactly, case included, unlike the plugin type and the names
            // of the capability lists.
            if (name == "extraCapabilities") {
                // Entries are appended, so several extraCapabilities elements add up.
                for (std::wstring& entry : entries(child))
                    record->extraCapabilities.push_back(std::move(entry));
            } else if (name == "inputCapabilities") {
                readCapabilities(child, record->inputCapabilities);
            } else if (name == "outputCapabilities") {
                readCapabilities(child, record->outputCapabilities);
            }
        }
        result.push_back(record.release());
    }
    return result;
}

// Records of the given type from the override folder or, without one, from Plugins in the working
// directory. The caller owns them; the list is empty if no folder is known.
PluginLibraryList findPluginLibraries(int type)
{
    PluginLibraryList result;
    std::wstring pluginsFolder = pluginsFolderOverride();
    if (pluginsFolder.empty()) {
        const std::wstring working = getStreamerWorkingDirectory();
        if (working.empty())
            return result;
        pluginsFolder = working + L"/Plugins";
    }
    // The listing is sorted by name: folder order is the last ranking
    // criterion and must not change from run to run.
    std::vector<CFileTools*> items;
    CFileTools::listFolder(CFileTools(CStdStr<wchar_t>(pluginsFolder)), items, false, true, false, false, {}, false);
    for (CFileTools* item : items) {
        // One folder may describe plugins of several types. The list holds plain pointers, so a
        // record of another type has to be deleted here or it would leak.
        for (PluginLibrary* record : loadPluginDescription(item->getPath())) {
            if (record->type == type)
                result.push_back(record);
            else
                delete record;
        }
        delete item;
    }
    return result;
}

// Records with a positive rank come first, the lowest first; the rest follow in the order they
// came in. Ranks 3, 0, 1, 3 for A, B, C, D give C, A, B, D: D finds rank 3 taken by A and joins
// the unranked ones.
PluginLibraryList rankPluginLibraries(const PluginLibraryList& libraries)
{
    std::map<int, PluginLibrary*> ranked;
    PluginLibraryList unranked;
    for (PluginLibrary* record : libraries) {
        const int rank = record->readRegistryRank();
        // The order of the two tests matters: a rank of zero or less must not enter the map, where
        // it would sort before the real ranks.
        if (rank <= 0 || !ranked.emplace(rank, record).second)
            unranked.push_back(record);
    }
    PluginLibraryList result;
    for (const auto& entry : ranked)
        result.push_back(entry.second);
    result.splice(result.end(), unranked);
    return result;
}

// Ranks count only within a group: a record of rank 5 in first still comes before one of rank 1 in
// second.
PluginLibraryList rankPluginGroups(const PluginLibraryList& first, const PluginLibraryList& second)
{
    PluginLibraryList result = rankPluginLibraries(first);
    result.splice(result.end(), rankPluginLibraries(second));
    return result;
}

} // namespace kiv::streamer
