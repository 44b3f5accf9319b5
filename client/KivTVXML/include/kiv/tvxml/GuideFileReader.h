#pragma once
// Reading the grabbers' lineup files, shared by the guide search and the
// TV-setup services: a whole file, a guide document (only its well-formed
// UTF-8 part), its channel elements, and "channelmap.txt"; and the XML
// escaping with which the grabbers write the digital channel keys.

#include <set>
#include <string>
#include <utility>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

namespace kiv::tvxml {

/// A channel element of a guide document: its id and its display names in order.
struct GuideFileChannel {
    std::string id;
    std::vector<std::wstring> names;
};

class GuideFileReader {
public:
    /// The file's bytes; empty when it cannot be read.
    static std::string readFile(const std::string& path);
    /// Parses path into document; false (with a DEBUG line) when missing, empty or malformed.
    static bool loadGuide(const std::string& path, TiXmlDocument& document);
    /// The channel elements of a guide's root, in document order.
    static std::vector<GuideFileChannel> channels(const TiXmlElement* tv);
    /// "channelmap.txt": (channel key, medium path) in file order.
    static std::vector<std::pair<std::wstring, std::wstring>> channelMap(const std::string& path);
    /// The channel keys of "config.txt" (each line's text before its last
    /// blank); false when the file does not exist.
    static bool configuredKeys(const std::string& path, std::set<std::wstring>& keys);
    /// The five XML characters as entities, "&" first.
    static std::wstring escaped(const std::wstring& text);
    /// The reverse of escaped, "&amp;" first.
    static std::wstring unescaped(const std::wstring& text);
};

} // namespace kiv::tvxml
