#pragma once
// Hand-written XML: escaping of character data and attribute values, and the
// text of one argument element of a UPnP action document.

#include <upnp/ixml.h>

#include <stdexcept>
#include <string>

class IXmlUtils {
public:
    /// The error of getDocumentNodeValue: its message text only.
    class Exception : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    /// text with &, <, >, ' and " replaced by their entities; characters
    /// that XML 1.0 does not allow, and ill-formed UTF-8, as U+FFFD
    /// (kiv/foundation/XmlText.h); every other character unchanged.
    static std::string escape(const std::string& text);
    /// escape(text) appended to out, without a string of its own.
    static void appendEscaped(std::string& out, const std::string& text);
    /// The text of the document's only element named tagName (any depth);
    /// empty when that element has no child. Throws Exception when there is
    /// not exactly one such element or its first child is not text.
    static std::string getDocumentNodeValue(IXML_Document* document, const std::string& tagName);
};
