/*
 * Turns the XML description of a widget into browse containers, each stored with the menu path it
 * is to hang under. The constructor runs parse, which checks the header attributes and then hands
 * each top-level category to parseCategory; that method calls itself for nested menus and ends at
 * content entries with a URL. Errors are logged and not thrown, so a description that cannot be
 * used leaves a Zumlet without categories. The id and settings URL must be read before the
 * categories, which depend on both.
 */
#include "kiv/dms/Zumlet.h"

#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/UpnpBrowseObjectStatic.h"
#include "kiv/dms/UpnpBrowseZumletContent.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"

#include <upnp/ixml.h>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The document is allocated by the ixml library, so it has to be released by the library's own
// function and not by delete.
struct DocumentFree {
    void operator()(IXML_Document* document) const { ixmlDocument_free(document); }
};

/// The attribute's value; false when absent.
bool attribute(IXML_Node* node, const char* name, std::wstring& value)
{
    // The text belongs to the document and is converted into the caller's string, which therefore
    // outlives it. When the attribute is absent, value keeps what it held.
    const char* text = ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(node), name);
    if (!text) return false;
    value = utf8ToWide(text);
    return true;
}

bool isElement(IXML_Node* node, const char* name)
{
    return ixmlNode_getNodeType(node) == eELEMENT_NODE && std::strcmp(ixmlNode_getNodeName(node), name) == 0;
}

// Makes a short id from a category path: a hash of 255 gives "c/ff". The path contains the
// widget's id and all titles down to the entry, so renaming any of them changes the text that is
// hashed.
std::string contentId(const std::wstring& path)
{
    char text[24];
    std::snprintf(text, sizeof text, "c/%x", hashText16(path));
    return text;
}

} // namespace

Zumlet::Zumlet(const std::wstring& xml)
{
    parse(xml);
}

void Zumlet::parse(const std::wstring& xml)
{
    IXML_Document* parsed = nullptr;
    const std::string utf8 = wideToUtf8(xml);
    const int rc = ixmlParseBufferEx(utf8.c_str(), &parsed);
    // Owned before the result is checked, so every return below frees the document.
    std::unique_ptr<IXML_Document, DocumentFree> document(parsed);
    if (rc != IXML_SUCCESS || !document) {
        logError(L"Failed to parse zumlet xml: %d", rc);
        return;
    }
    IXML_Node* root = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(document.get()));
    std::wstring version;
    if (!root || !attribute(root, "apiVersion", version)) {
        logError(L"Failed to parse zumlet api version");
        return;
    }
    // Compared as text, so "1" or "1.00" is refused. Nothing has been stored in the members up to
    // here.
    if (version != L"1.0") {
        logError(L"Unsupported zumlet api version: %ls", version.c_str());
        return;
    }
    // Read straight into the member so that the messages below can name the widget; it stays set
    // even if parse gives up afterwards.
    if (!attribute(root, "name", name)) {
        logError(L"Failed to parse zumlet name");
        return;
    }
    std::wstring value;
    if (!attribute(root, "id", value)) {
        logError(L"Failed to parse zumlet id for '%ls'", name.c_str());
        return;
    }
    id = value;
    if (!attribute(root, "settingsUrl", value)) {
        logError(L"Failed to parse zumlet settingsUrl for '%ls'", name.c_str());
        return;
    }
    settingsUrl = value;
    for (IXML_Node* child = ixmlNode_getFirstChild(root); child; child = ixmlNode_getNextSibling(child)) {
        if (ixmlNode_getNodeType(child) != eELEMENT_NODE) continue;
        if (!isElement(child, "kivCategory")) {
            if (isDebugLogEnabled()) logDebug(L"Unknown zumlet node '%s'", ixmlNode_getNodeName(child));
            continue;
        }
        // Fresh for each category, so one without a parentMenu does not inherit that of the
        // category before it.
        std::wstring parentMenu;
        const auto category = parseCategory(child, L"o/" + id, parentMenu);
        // A top-level category without a menu to hang under has no place.
        if (category && !parentMenu.empty()) categories.emplace(parentMenu, category);
    }
}

// Builds the container for one category element and, for a menu, everything below it. Null means
// there is nothing to show, and callers simply leave the category out. parentMenu is written only
// when the element has that attribute.
boost::shared_ptr<UpnpBrowseObject> Zumlet::parseCategory(IXML_Node* element, const std::wstring& parentPath,
                                                          std::wstring& parentMenu)
{
    std::wstring title, type;
    if (!attribute(element, "title", title)) {
        logError(L"Failed to parse category title in '%ls'", parentPath.c_str());
        return nullptr;
    }
    // Titles are joined into the path that ids are made from: widget "w1" with menu "News" gives
    // "o/w1/News". Siblings with the same title would share a path and so an id.
    const std::wstring path = parentPath + L"/" + title;
    if (!attribute(element, "type", type)) {
        logError(L"Failed to parse category type for category '%ls'", path.c_str());
        return nullptr;
    }
    std::wstring menu;
    if (attribute(element, "parentMenu", menu)) parentMenu = menu;

    if (type == L"menu") {
        auto container = boost::make_shared<UpnpBrowseObjectStatic>(wideToUtf8(path), wideToUtf8(title), 0);
        for (IXML_Node* child = ixmlNode_getFirstChild(element); child; child = ixmlNode_getNextSibling(child)) {
            if (ixmlNode_getNodeType(child) != eELEMENT_NODE) continue;
            if (!isElement(child, "kivCategory")) {
                if (isDebugLogEnabled()) logDebug(L"Unknown subcategory node '%s'", ixmlNode_getNodeName(child));
                continue;
            }
            // A nested category hangs under the menu around it, so a parentMenu of its own has no
            // effect.
            std::wstring ignored;
            if (const auto sub = parseCategory(child, path, ignored)) container->addChild(sub);
        }
        // Empty menus are dropped from the inside out: a menu whose only submenu turned out empty
        // disappears too.
        if (container->getChildCount() == 0) return nullptr;
        return container;
    }
    if (type == L"zumletContent") {
        IXML_Node* child = ixmlNode_getFirstChild(element);
        // Blanks between the tags are no content.
        while (child && ixmlNode_getNodeType(child) == eTEXT_NODE) {
            const char* text = ixmlNode_getNodeValue(child);
            // The two lengths are equal only for text made up of blanks. Other text ends the loop
            // and is then refused below, because it is not a url element.
            if (text && std::strspn(text, " \t\r\n") != std::strlen(text)) break;
            child = ixmlNode_getNextSibling(child);
        }
        if (!child) {
            logError(L"Failed to get child for category '%ls'", path.c_str());
            return nullptr;
        }
        if (!isElement(child, "url")) {
            if (isDebugLogEnabled())
                logDebug(L"Unknown child node '%s' for category '%ls'", ixmlNode_getNodeName(child), path.c_str());
            return nullptr;
        }
        IXML_Node* text = ixmlNode_getFirstChild(child);
        // Only the first node inside the url element is looked at, and it must be plain text.
        const char* value = text && ixmlNode_getNodeType(text) == eTEXT_NODE ? ixmlNode_getNodeValue(text) : nullptr;
        if (!value || !*value) {
            if (isDebugLogEnabled()) logDebug(L"Empty url for category '%ls'", path.c_str());
            return nullptr;
        }
        const std::wstring url = utf8ToWide(value);
        // An entry that leads to the widget's settings page is left out of the browse tree.
        if (url == settingsUrl) return nullptr;
        // Unlike a menu, which uses its path as id, a content entry gets the hashed form.
        auto container = boost::make_shared<UpnpBrowseZumletContent>(contentId(path), wideToUtf8(title));
        container->setZumletId(id);
        container->setUrl(url);
        return container;
    }
    if (isDebugLogEnabled()) logDebug(L"Unknown type '%ls' for category '%ls'", type.c_str(), path.c_str());
    return nullptr;
}
