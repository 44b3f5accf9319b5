#include "PlaylistXml.h"

#include "kiv/platform/Text.h"

#include <strings.h>

namespace playlistxml {

bool parse(const std::wstring& text, TiXmlDocument& document)
{
    const std::string utf8 = kiv::platform::wideToUtf8(text);
    // The bytes were decoded already: the document is UTF-8 whatever it declares.
    document.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

bool named(const TiXmlNode* node, const char* name)
{
    return node && node->Value() && ::strcasecmp(node->Value(), name) == 0;
}

const TiXmlElement* child(const TiXmlNode* parent, const char* name, bool noCase)
{
    if (!parent) return nullptr;
    for (const TiXmlElement* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (noCase ? named(e, name) : std::string(e->Value()) == name) return e;
    }
    return nullptr;
}

std::wstring attribute(const TiXmlElement* element, const char* name, bool& present)
{
    present = false;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
        if (::strcasecmp(a->Name(), name) == 0) {
            present = true;
            return wide(a->Value());
        }
    }
    return std::wstring();
}

std::wstring firstText(const TiXmlNode* node)
{
    const TiXmlNode* first = node ? node->FirstChild() : nullptr;
    return first && first->ToText() ? wide(first->Value()) : std::wstring();
}

std::wstring wide(const char* utf8) { return utf8 ? kiv::platform::utf8ToWide(utf8) : std::wstring(); }

} // namespace playlistxml
