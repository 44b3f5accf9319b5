#pragma once
// One widget's description as the widget runtime publishes it: identity,
// settings page and the categories under which its content appears in the
// players' menus, already made into browse containers and keyed by the
// fixed menu each belongs under. Read once, read-only afterwards.

#include <upnp/ixml.h>

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>

class UpnpBrowseObject;

class Zumlet {
public:
    using Categories = std::multimap<std::wstring, boost::shared_ptr<UpnpBrowseObject>>;

    /// Reads the description; a bad one is logged and leaves what was read
    /// before the problem (never throws for bad text).
    explicit Zumlet(const std::wstring& xml);
    virtual ~Zumlet() = default;

    /// Parent menu -> category container, in menu order, then description order.
    Categories getCategories() const { return categories; }

    std::wstring id;
    std::wstring name;
    std::wstring settingsUrl;
    Categories categories;

private:
    void parse(const std::wstring& xml);
    /// The category of element below parentPath; empty when it is left out.
    /// parentMenu receives the element's "parentMenu" when present.
    boost::shared_ptr<UpnpBrowseObject> parseCategory(IXML_Node* element, const std::wstring& parentPath,
                                                      std::wstring& parentMenu);
};
