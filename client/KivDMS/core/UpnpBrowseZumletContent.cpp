/*
 * Lists the content of a zumlet page, which arrives as XML text from the satellite. Each
 * getChildren() fetches and parses the page again, then swaps the stored list under m_childrenLock
 * and returns a copy. Photos, music and videos become items; groups and actions become containers
 * of this same class with a url of their own, which are fetched only when they are listed or
 * counted themselves. A page that cannot be read leaves an empty list, not the previous one.
 */
#include "kiv/dms/UpnpBrowseZumletContent.h"

#include "kiv/dms/KivDMSSatellite.h"
#include "kiv/dms/SearchQuery.h"
#include "kiv/dms/UpnpBrowseImage.h"
#include "kiv/dms/UpnpBrowseStreamableItem.h"
#include "kiv/foundation/CBBLog.h"
#include "kiv/foundation/Utf8.h"

#include <upnp/ixml.h>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstring>
#include <set>
#include <strings.h>
#include <vector>

namespace {

// Lets unique_ptr own the parsed document, so each early return in readPage() frees it.
struct DocumentFree {
    void operator()(IXML_Document* document) const { ixmlDocument_free(document); }
};

// Null when the attribute is absent. The text belongs to the document and must not be used after
// that is freed.
const char* attribute(IXML_Node* node, const char* name)
{
    return ixmlElement_getAttribute(reinterpret_cast<IXML_Element*>(node), name);
}

/// The node's text; empty when it has none.
std::string textOf(IXML_Node* node)
{
    // Only the first child counts: a field that starts with a nested element reads as empty, even
    // if text follows.
    IXML_Node* child = ixmlNode_getFirstChild(node);
    if (!child || ixmlNode_getNodeType(child) != eTEXT_NODE) return std::string();
    const char* value = ixmlNode_getNodeValue(child);
    return value ? value : std::string();
}

/// The fields read of an entry, by their name in any letter case.
struct Fields {
    // A field the entry does not have stays empty; nothing here marks it as missing.
    std::string mediaType, title, subTitle, duration, thumbnailUrl;

    // "Show" with the subtitle "Part 2" gives "Show - Part 2". For stream items this text is also
    // the key of the id, so changing the format changes their ids.
    std::string fullTitle() const { return subTitle.empty() ? title : title + " - " + subTitle; }
};

/// What kind of page is being read, for the log lines.
struct PageKind {
    const char* name;          // "list" or "stream"
    const char* contentName;   // as in "zumletContent list"
    const char* debugName;     // as in "zumlet content list"
};

// readPage() tells the kinds apart by the address of these objects, so a copy of kList would not
// count as a list.
const PageKind kList{"list", "zumletContent list", "zumlet content list"};
const PageKind kStream{"stream", "zumletContent stream", "zumlet content stream"};

// A child that is no field, or a field without a name, is skipped and the others are still read,
// so one bad child does not lose the entry.
bool readFields(IXML_Node* item, const PageKind& kind, Fields& fields)
{
    for (IXML_Node* child = ixmlNode_getFirstChild(item); child; child = ixmlNode_getNextSibling(child)) {
        if (ixmlNode_getNodeType(child) != eELEMENT_NODE) continue;
        const char* name = ixmlNode_getNodeName(child);
        if (std::strcmp(name, "field") != 0) {
            if (isDebugLogEnabled()) logDebug(L"Unknown %s item child: %s", kind.debugName, name);
            continue;
        }
        const char* fieldName = attribute(child, "name");
        if (!fieldName) {
            logError(L"Failed to get %s item field name", kind.contentName);
            continue;
        }
        const std::string value = textOf(child);
        // A repeated field replaces the earlier value. A field with any other name is ignored
        // without a log line.
        if (strcasecmp(fieldName, "mediaType") == 0) fields.mediaType = value;
        else if (strcasecmp(fieldName, "title") == 0) fields.title = value;
        else if (strcasecmp(fieldName, "subTitle") == 0) fields.subTitle = value;
        else if (strcasecmp(fieldName, "duration") == 0) fields.duration = value;
        else if (strcasecmp(fieldName, "thumbnailUrl") == 0) fields.thumbnailUrl = value;
    }
    return true;
}

/// A photo, music or video item; empty for any other media type.
boost::shared_ptr<UpnpBrowseObject> makeItem(const Fields& fields, const std::string& mediaId,
                                             const std::string& url)
{
    const std::string title = fields.fullTitle();
    // Unlike the field names, the media type is compared with its case: "Photo" matches nothing
    // and gives a null item.
    if (fields.mediaType == "photo") {
        auto photo = boost::make_shared<UpnpBrowseImage>(mediaId, title);
        photo->imageUrl = url;
        return photo;
    }
    // Music and video share the setters below through their base type; a photo has returned
    // already with only its imageUrl set.
    boost::shared_ptr<UpnpBrowseStreamableItem> item;
    if (fields.mediaType == "audio") item = boost::make_shared<UpnpBrowseAudio>(mediaId, title);
    else if (fields.mediaType == "video") item = boost::make_shared<UpnpBrowseVideo>(mediaId, title);
    else return nullptr;
    // The item's own url serves as image id, which getImageSource() uses when the thumbnail URL is
    // empty.
    item->setImageId(utf8ToWide(url));
    item->setThumbnailUrl(fields.thumbnailUrl);
    item->setDuration(fields.duration);
    return item;
}

} // namespace

UpnpBrowseZumletContent::UpnpBrowseZumletContent(const std::string& id, const std::string& title)
    : UpnpBrowseContainer(id, title, 0), m_satellite(KivDMSSatellite::getInstance())
{
}

// The slash keeps the two parts apart: "a1" with "2" and "a" with "12" would otherwise hash the
// same text. Callers prepend "i/" for items and "c/" for sub-pages, so the two never share an id
// even when their keys are equal.
std::string UpnpBrowseZumletContent::hashId(const std::wstring& zumletId, const std::wstring& key)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", hashText16(zumletId + L"/" + key));
    return text;
}

std::wstring UpnpBrowseZumletContent::fetchContent()
{
    if (!m_satellite) return std::wstring();
    return m_satellite->getZumletContent(m_zumletId, m_url);
}

BrowseResult UpnpBrowseZumletContent::getChildren()
{
    // Must run before the lock is taken: readPage() locks the same mutex when it publishes, and
    // the fetch would otherwise hold up other readers.
    readPage(fetchContent());
    std::lock_guard<std::mutex> guard(m_childrenLock);
    return m_children;
}

// Counting costs as much as listing, since it fetches and parses the whole page and replaces the
// stored list.
int UpnpBrowseZumletContent::getChildCount()
{
    return static_cast<int>(getChildren().children.size());
}

void UpnpBrowseZumletContent::readPage(const std::wstring& text)
{
    BrowseResult page; // replaces the stored list as a whole at the end
    // Its destructor stores the page on every way out of readPage(), so a parse error or an
    // unknown type publishes an empty list. It is declared after page and therefore destroyed
    // before it, while page can still be read.
    struct Publish {
        UpnpBrowseZumletContent& self;
        BrowseResult& page;
        ~Publish()
        {
            std::lock_guard<std::mutex> guard(self.m_childrenLock);
            self.m_children = page;
        }
    } publish{*this, page};

    IXML_Document* parsed = nullptr;
    const std::string utf8 = wideToUtf8(text);
    const int rc = ixmlParseBufferEx(utf8.c_str(), &parsed);
    // Takes ownership before the result is checked, so a document left by a failed parse is freed
    // too.
    std::unique_ptr<IXML_Document, DocumentFree> document(parsed);
    if (rc != IXML_SUCCESS || !document) {
        logError(L"Failed to parse zumletContent xml: %d", rc);
        return;
    }
    IXML_Node* root = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(document.get()));
    const char* type = root ? attribute(root, "type") : nullptr;
    if (!type) {
        logError(L"Failed to parse zumletContent type");
        return;
    }
    const PageKind* kind = nullptr;
    if (std::strcmp(type, "list") == 0) kind = &kList;
    else if (std::strcmp(type, "stream") == 0) kind = &kStream;
    else if (std::strcmp(type, "message") == 0 || std::strcmp(type, "form") == 0) return;
    else {
        if (isDebugLogEnabled()) logDebug(L"Unknown zumletContent type: %s", type);
        return;
    }
    const bool list = kind == &kList;

    std::vector<boost::shared_ptr<UpnpBrowseObject>> pages; // groups and actions, after the items
    std::set<std::string> unknownTypes;
    // Makes a container for a group or an action. It is given the zumlet id and url it needs to
    // fetch its own page later; nothing is fetched here.
    auto subPage = [&](const std::string& title, const std::string& key, const char* url) {
        auto container = boost::make_shared<UpnpBrowseZumletContent>(
            "c/" + hashId(m_zumletId, utf8ToWide(key)), title);
        container->setZumletId(m_zumletId);
        container->setUrl(utf8ToWide(url));
        pages.push_back(container);
    };
    for (IXML_Node* child = ixmlNode_getFirstChild(root); child; child = ixmlNode_getNextSibling(child)) {
        if (ixmlNode_getNodeType(child) != eELEMENT_NODE) continue;
        const char* name = ixmlNode_getNodeName(child);
        // Groups and menus are known in lists only; in a stream page they end up in the debug line
        // for unknown children.
        if (list && std::strcmp(name, "group") == 0) {
            // A group has no id of its own, so its title is the key: two groups with the same
            // title in one zumlet get the same id.
            const char* title = attribute(child, "title");
            const char* url = attribute(child, "url");
            if (!title) logError(L"Failed to get zumletContent list group title");
            else if (!url) logError(L"Failed to get zumletContent list group url");
            else subPage(title, title, url);
            continue;
        }
        if (list && std::strcmp(name, "menu") == 0) continue;
        if (std::strcmp(name, "item") != 0) {
            if (isDebugLogEnabled()) logDebug(L"Unknown %s child: %s", kind->debugName, name);
            continue;
        }
        // Only list items need an id; null is expected for a stream item and is not an error
        // there.
        const char* id = list ? attribute(child, "id") : nullptr;
        const char* url = attribute(child, "url");
        if (list && !id) {
            logError(L"Failed to get zumletContent list item id");
            continue;
        }
        if (!url) {
            logError(L"Failed to get %s item url", kind->contentName);
            continue;
        }
        Fields fields;
        readFields(child, *kind, fields);
        // A list item is known by its id, a stream item by its title.
        const std::string key = list ? id : fields.fullTitle();
        // In a stream page an "action" entry is not a sub-page: it goes on to makeItem(), gives
        // null there and is logged as an unknown media type.
        if (list && fields.mediaType == "action") {
            subPage(fields.fullTitle(), key, url);
            continue;
        }
        const auto item = makeItem(fields, "i/" + hashId(m_zumletId, utf8ToWide(key)), url);
        if (!item) {
            // The insert succeeds only the first time, so a page with fifty items of one unknown
            // type logs one line.
            if (unknownTypes.insert(fields.mediaType).second)
                logInfo(L"Unknown media type: %s", fields.mediaType.c_str());
            continue;
        }
        addChild(item);
        page.children.push_back(item);
    }
    // Sub-pages come last whatever their place in the XML: item A, group G, item B are listed as
    // A, B, G.
    for (const auto& container : pages) {
        addChild(container);
        page.children.push_back(container);
    }
}
