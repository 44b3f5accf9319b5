#pragma once
// What the XML playlist readers share: the document of a playlist's text and
// the name and text helpers of its nodes.

#include <tinyxml.h>

#include <string>

namespace playlistxml {

/// Parses text (as UTF-8); false when it is no well-formed document.
bool parse(const std::wstring& text, TiXmlDocument& document);
/// The node's name equals name, without regard to ASCII case.
bool named(const TiXmlNode* node, const char* name);
/// The first child element of parent named name (ASCII case ignored when noCase).
const TiXmlElement* child(const TiXmlNode* parent, const char* name, bool noCase);
/// The attribute's value, its name compared without ASCII case; empty when absent.
std::wstring attribute(const TiXmlElement* element, const char* name, bool& present);
/// The text of the node's first child; empty when that is no text.
std::wstring firstText(const TiXmlNode* node);
/// UTF-8 of the document to wide text.
std::wstring wide(const char* utf8);

} // namespace playlistxml
